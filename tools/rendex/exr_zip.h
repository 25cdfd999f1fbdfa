// OpenEXR zip and zips scan lines decoded by rendex itself, faster than through the library.
#pragma once
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputPart.h>

namespace pixmo::tools {

// Lines `top` to `last` of `part` (whose header is `header`) into the slices of `fb`, as the
// library's readPixels would place them, channels the file lacks given their slices' fill.
// False, with the slices perhaps half written, for any other kind of part or anything that
// does not add up: the library then reads the lines and reports what it finds.
bool readZipLines(Imf::InputPart& part, const Imf::Header& header, const Imf::FrameBuffer& fb,
                  int top, int last);

}  // namespace pixmo::tools
