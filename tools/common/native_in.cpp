#include "common/native_in.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "imagefile/iff.h"
#include "imagefile/image.h"

namespace pixmo::tools {

namespace {

struct Reading {
  IffFile root{};
  ImageFile image{};
  Raster* raster = nullptr;
  std::string* error = nullptr;
  bool sized = false;
  int images = 0;
};

// Copies decoded rows of the current tile (blue, green, red, alpha per pixel, or host floats
// for depth; rows from the bottom) into the raster, whose rows run from the top; parts outside
// are dropped. The tile arrives a band of rows at a time, so it never exists whole beside the
// picture.
struct Band {
  Reading* reading;
  bool isDepth;
};

void placeBand(void* user, uint32_t firstRow, uint32_t rows, const uint8_t* pixels) {
  const Band& band = *static_cast<Band*>(user);
  const ImageFile& im = band.reading->image;
  Raster& out = *band.reading->raster;
  if (band.isDepth && !out.hasDepth) return;
  const uint32_t x1 = im.tileRect.x1, x2 = im.tileRect.x2;
  const uint32_t w = x2 - x1 + 1;
  for (uint32_t i = 0; i < rows; ++i) {
    const uint32_t y = im.tileRect.y1 + firstRow + i;
    if (y >= out.height) break;
    const uint8_t* src = pixels + size_t(i) * w * 4;
    const uint32_t row = out.height - 1 - y;
    for (uint32_t x = x1; x <= x2 && x < out.width; ++x, src += 4) {
      if (band.isDepth) {
        memcpy(&out.depth[size_t(row) * out.width + x], src, 4);
      } else {
        uint8_t* d = out.row(row) + size_t(x) * 4;
        d[0] = src[2];
        d[1] = src[1];
        d[2] = src[0];
        d[3] = src[3];
      }
    }
  }
}

int onForm(IffFile* level) {
  Reading& r = *static_cast<Reading*>(level->user);
  if (level->groupType == iffId("CIMG") && r.images++ > 0) return IFF_DONE;
  IffFile child;
  if (int e = iffEnterGroup(level, &child)) return e;
  int result = 0;
  for (;;) {
    result = iffParseBlock(&child);
    if (result <= 0) break;
    r.image.block = &child;
    if (result == iffId("TBHD")) {
      result = imgReadHeader(&r.image);
      if (result) break;
      Raster& out = *r.raster;
      const uint32_t flags = r.image.info.flags;
      out.grey = !(flags & IMG_COLOR) && !(flags & IMG_MATTE_ONLY);
      out.hasAlpha = flags & IMG_MATTE;
      out.hasDepth = flags & IMG_ZBUF;
      if (!out.allocate(r.image.info.width, r.image.info.height, *r.error)) return IMG_BAD_SIZE;
      r.sized = true;
    } else if (result == iffId("RGBA") || result == iffId("ZBUF")) {
      if (!r.sized) {
        result = IMG_NO_HEADER;
        break;
      }
      // A tile whose data was damaged decodes to nothing and leaves its rectangle as it was.
      Band band{&r, result == iffId("ZBUF")};
      result = imgReadTileBands(&r.image, placeBand, &band);
      if (result) break;
    }
    result = 0;
  }
  iffLeaveGroup(&child);
  if (level->groupType == iffId("CIMG") && (result == IFF_END || result == 0)) return IFF_DONE;
  return result == IFF_END ? 0 : result;
}

int onGroup(IffFile* level) { return iffParseGroupDefault(level); }

}  // namespace

bool readNative(FILE* stream, const char* name, Raster& raster, std::string& error) {
  auto reading = std::make_unique<Reading>();
  reading->raster = &raster;
  reading->error = &error;
  IffFile& root = reading->root;
  root.stream = stream;
  root.name = name;
  root.onForm = root.onProp = onForm;
  root.onCat = root.onList = onGroup;
  root.user = reading.get();
  int result = iffParseFile(&root);
  imgFreeBuffers(&reading->image);
  if (result == IFF_DONE) result = 0;
  if (result == 0 && !reading->sized) result = IMG_NO_HEADER;
  if (result != 0) {
    if (error.empty()) {
      char text[IFF_ERROR_TEXT_SIZE];
      error = iffErrorText(result, text);
    }
    return false;
  }
  return true;
}

}  // namespace pixmo::tools
