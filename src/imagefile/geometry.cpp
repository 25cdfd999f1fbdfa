// Display geometry of a new image.
#include "imagefile/geometry.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "imagefile/analyser.h"
#include "imagefile/iff.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"

namespace {

struct Screen {
  int64_t width, height;
};

// Asked once per file, so every tile of an image is placed at one shrink.
Screen screen(DisplayGeometry& g, const GeometryHooks& hooks) {
  if (g.screenWidth < 1 || g.screenHeight < 1) {
    int w = 0, h = 0;
    if (!hooks.screenSize || !hooks.screenSize(&w, &h) || w < 1 || h < 1) {
      w = GEOMETRY_FALLBACK_SCREEN_WIDTH;
      h = GEOMETRY_FALLBACK_SCREEN_HEIGHT;
    }
    g.screenWidth = w;
    g.screenHeight = h;
  }
  return {g.screenWidth, g.screenHeight};
}

// New margins: kept for the rest of the parse and handed to the view.
void setMargins(ImageReader* reader, int32_t x, int32_t y) {
  reader->geometryInputs.marginX = x;
  reader->geometryInputs.marginY = y;
  if (reader->geometryHooks.setMargins) reader->geometryHooks.setMargins(x, y);
}

// Smallest s >= start with (size / s) * zoom <= limit. Computed directly rather than by
// stepping: a 32-bit header width on a small screen would take billions of steps.
uint64_t fittingShrink(uint64_t size, uint64_t start, uint64_t zoom, uint64_t limit) {
  const uint64_t most = limit / zoom;  // largest displayed size that fits
  if (size / start <= most) return start;
  return std::max(start, size / (most + 1) + 1);
}

void freeBuffers(ImageReader* reader) {
  imgFreePicture(&reader->picture);
  if (reader->geometryHooks.freeDerivedPicture) reader->geometryHooks.freeDerivedPicture();
}

// A later image in sequence mode, or a re-read frame, that fits into the buffers but whose
// size differs: the picture keeps its centre, so the margins take half the difference.
void resizeInPlace(ImageReader* reader, const ImageSize& size, int64_t zoom) {
  DisplayGeometry& g = reader->geometry;
  const GeometryHooks& hooks = reader->geometryHooks;
  const GeometryInputs& in = reader->geometryInputs;
  int cw = 0, ch = 0;
  const bool window = hooks.clientSize && hooks.clientSize(&cw, &ch);
  g.clearRequest = true;
  const int64_t shrink = std::max<uint32_t>(reader->picture.effectiveShrink, 1);
  const int64_t dx = (int64_t(g.lastImageSize.width) - size.width) * zoom / (2 * shrink);
  const int64_t dy = (int64_t(g.lastImageSize.height) - size.height) * zoom / (2 * shrink);
  setMargins(reader, in.marginX + int32_t(dx), in.marginY + int32_t(dy));
  g.lastImageSize = size;
  reader->picture.displayWidth = std::max<uint32_t>(size.width / shrink, 1);
  reader->picture.displayHeight = std::max<uint32_t>(size.height / shrink, 1);
  if (window) {
    g.pictureWidth = cw - 2 * in.marginX;
    g.pictureHeight = ch - 2 * in.marginY;
  }
}

void fit(ImageReader* reader, const ImageSize& size, int64_t zoom, const Screen& sc) {
  DisplayGeometry& g = reader->geometry;
  const GeometryInputs& in = reader->geometryInputs;
  ImageBuffer& b = reader->picture;
  const uint64_t requested = std::max<int32_t>(in.shrink, 1);

  uint64_t shrink = fittingShrink(size.width, requested, zoom, sc.width);
  shrink = fittingShrink(size.height, shrink, zoom, sc.height);
  const uint32_t fittedW = uint32_t(std::max<uint64_t>(size.width / shrink, 1));
  const uint32_t fittedH = uint32_t(std::max<uint64_t>(size.height / shrink, 1));
  b.effectiveShrink = uint32_t(std::min<uint64_t>(shrink, UINT32_MAX));
  b.displayWidth = g.viewWidth = fittedW;
  b.displayHeight = g.viewHeight = fittedH;

  if (in.fullResolution && !in.demo) {
    // Full resolution at the -s value, scrolled so the part shown is the centre.
    b.effectiveShrink = uint32_t(requested);
    if (reader->geometryHooks.setScroll)
      reader->geometryHooks.setScroll(float((int64_t(size.width) - fittedW) / 2),
                                      float((int64_t(size.height) - fittedH) / 2));
    b.displayWidth = std::max<uint32_t>(size.width / requested, 1);
    b.displayHeight = std::max<uint32_t>(size.height / requested, 1);
    g.viewWidth = int64_t(b.displayWidth) * zoom > GEOMETRY_FULL_VIEW_WIDTH
                      ? uint32_t(GEOMETRY_FULL_VIEW_WIDTH / zoom)
                      : b.displayWidth;
    g.viewHeight = int64_t(b.displayHeight) * zoom > GEOMETRY_FULL_VIEW_HEIGHT
                       ? uint32_t(GEOMETRY_FULL_VIEW_HEIGHT / zoom)
                       : b.displayHeight;
  }
  // Kept in image pixels: that is what the next image's size is compared with.
  g.lastImageSize = size;
}

void title(ImageReader* reader, const ImageSize& size, int64_t zoom, const Screen& sc) {
  DisplayGeometry& g = reader->geometry;
  const ImageBuffer& b = reader->picture;
  const IffFile* level = reader->image.block;
  const char* stream = level && level->name ? level->name : "";
  const bool fromStdin = std::string_view(stream) == "stdin";
  g.titleName = fromStdin && reader->nameSeen ? reader->nameText : std::string(iffBaseName(stream));
  char suffix[96];
  std::snprintf(suffix, sizeof suffix, " - %ux%u - %lld:%u", size.width, size.height,
                static_cast<long long>(zoom), b.effectiveShrink);
  g.titleSuffix = suffix;
  g.titleChanged = true;
  if (reader->geometryInputs.demo) {
    setMargins(reader, int32_t((sc.width - int64_t(b.displayWidth) * zoom) / 2),
               int32_t((sc.height - int64_t(b.displayHeight) * zoom) / 2));
    g.relayoutMark = false;
  }
}

}  // namespace

void settleGeometry(ImageReader* reader) {
  DisplayGeometry& g = reader->geometry;
  const ImageBuffer& b = reader->picture;
  const ImageSize size{reader->image.info.width, reader->image.info.height};
  const int64_t zoom = std::max<int32_t>(reader->geometryInputs.zoom, 1);
  const bool sequence = reader->geometryInputs.sequenceMode;
  const bool rereading = reader->settings.reloadQuiet;
  const Screen sc = screen(reader->geometry, reader->geometryHooks);

  bool compute;
  if (g.newImageMark && !sequence && !rereading) {
    // The mark stays raised: every tile of this image is fitted the same way.
    g.largestImageSize = size;
    compute = true;
  } else if (g.newImageMark) {
    g.newImageMark = false;
    if (size.width > g.largestImageSize.width || size.height > g.largestImageSize.height) {
      freeBuffers(reader);
      g.relayoutMark = g.clearRequest = true;
      g.largestImageSize = g.lastImageSize = size;
      compute = true;
    } else {
      // The buffer may hold a frame of another size than the last one read here (one taken
      // from the frame cache in between): its display size is set again then too.
      const uint32_t shrink = std::max<uint32_t>(b.effectiveShrink, 1);
      const bool sized = b.displayWidth == std::max<uint32_t>(size.width / shrink, 1) &&
                         b.displayHeight == std::max<uint32_t>(size.height / shrink, 1);
      if (!(size == g.lastImageSize) || !sized) resizeInPlace(reader, size, zoom);
      compute = sequence && !rereading;
    }
  } else {
    compute = sequence && !rereading;
  }

  if (compute) {
    fit(reader, size, zoom, sc);
    title(reader, size, zoom, sc);
  } else if (b.displayWidth == 0 || b.displayHeight == 0) {
    // Nothing settled this image's size yet (no mark was raised): show it whole.
    fit(reader, size, zoom, sc);
  }

  if (b.pixels.empty() && b.depthPlane.empty()) {
    g.windowX = int32_t((sc.width - int64_t(g.viewWidth) * zoom) / 2);
    g.windowY = int32_t((sc.height - int64_t(g.viewHeight) * zoom) / 2);
  }
}

void settleAtShrink(ImageReader* reader) {
  ImageBuffer& b = reader->picture;
  const uint32_t shrink = uint32_t(std::max<int32_t>(reader->geometryInputs.shrink, 1));
  b.effectiveShrink = shrink;
  b.displayWidth = std::max<uint32_t>(reader->image.info.width / shrink, 1);
  b.displayHeight = std::max<uint32_t>(reader->image.info.height / shrink, 1);
}

void geometryNewFile(DisplayGeometry* geometry) {
  geometry->newImageMark = true;
  geometry->relayoutMark = false;
  geometry->screenWidth = geometry->screenHeight = 0;
}

void geometryStillImage(DisplayGeometry* geometry) { geometry->largestImageSize = {}; }
