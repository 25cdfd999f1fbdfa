// Whole-stream decoding for programs that want a native image as pixels (converters, tests).
#pragma once

#include <cstdio>

#include "imagefile/image.h"

// Parses a native stream and decodes its `wanted`-th CIMG form (1-based) at full size into
// imageBuffer (red, green, blue, alpha per pixel, row 0 at the bottom) and imageReader.info,
// through the same chunk handler the program uses, with nothing printed. The analyser settings
// are restored afterwards. Returns 0, or the error that stopped the parse; IMG_NO_HEADER when
// the stream held no such image. Tiles that decoded to nothing are counted in
// imageReader.damagedTileCount and listed in damagedTiles. `wait` is the end-of-file patience
// for a file still being written (IffFile.wait).
int imgReadImage(FILE* stream, const char* name, int wanted = 1, int wait = 0);
