/*
 * Builds the window's format request and picks, from a list of offered formats, the last one that
 * meets it. Drawing targets and colour mode must match exactly.
 */
#include "display/pixel_format.h"

#include <cstddef>

PixelFormatDesc WindowFormatRequest() {
  PixelFormatDesc r;
  r.doubleBuffer = true;
  r.colorBits = 24;
  r.overlayPlanes = 1;
  return r;
}

namespace {
bool Acceptable(const PixelFormatDesc& r, const PixelFormatDesc& f) {
  if (!f.supportsGL) return false;
  if (f.drawToWindow != r.drawToWindow || f.drawToBitmap != r.drawToBitmap) return false;
  if (r.overlayPlanes > 0 && f.overlayPlanes == 0) return false;
  if (r.underlayPlanes > 0 && f.underlayPlanes == 0) return false;
  if (f.rgba != r.rgba) return false;
  if (r.doubleBuffer && !f.doubleBuffer) return false;
  // Fifteen bits satisfy a larger request too: asking for 24 accepts 16 but refuses 8.
  if (r.colorBits > 0 && !(f.colorBits >= 15 || f.colorBits >= r.colorBits)) return false;
  if (r.depthBits > 0 && f.depthBits == 0) return false;
  return true;
}
}  // namespace

int ChoosePixelFormat(const PixelFormatDesc& request, const std::vector<PixelFormatDesc>& formats) {
  if (request.overlayPlanes == 0 && request.underlayPlanes == 0) return 0;
  int chosen = 0;
  // Later matches replace earlier ones: if formats 1 and 3 fit, the result is 3.
  for (std::size_t i = 0; i < formats.size(); ++i)
    if (Acceptable(request, formats[i])) chosen = static_cast<int>(i) + 1;
  return chosen;
}
