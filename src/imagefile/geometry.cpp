// Display geometry of a new image.
#include "imagefile/geometry.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "imagefile/analyser.h"
#include "imagefile/iff.h"
#include "imagefile/image.h"

DisplayGeometry displayGeometry;
GeometrySettings geometrySettings;

namespace {

int32_t valueOf(const int32_t* p, int32_t fallback) { return p ? *p : fallback; }
bool on(const int32_t* p) { return p && *p != 0; }

struct Screen {
  int64_t width, height;
};

Screen screen() {
  DisplayGeometry& g = displayGeometry;
  if (g.screenWidth < 1 || g.screenHeight < 1) {
    int w = 0, h = 0;
    if (!geometrySettings.screenSize || !geometrySettings.screenSize(&w, &h) || w < 1 || h < 1) {
      w = GEOMETRY_FALLBACK_SCREEN_WIDTH;
      h = GEOMETRY_FALLBACK_SCREEN_HEIGHT;
    }
    g.screenWidth = w;
    g.screenHeight = h;
  }
  return {g.screenWidth, g.screenHeight};
}

// Smallest s >= start with (size / s) * zoom <= limit. Computed directly rather than by
// stepping: a 32-bit header width on a small screen would take billions of steps.
uint64_t fittingShrink(uint64_t size, uint64_t start, uint64_t zoom, uint64_t limit) {
  const uint64_t most = limit / zoom;  // largest displayed size that fits
  if (size / start <= most) return start;
  return std::max(start, size / (most + 1) + 1);
}

void freeBuffers() {
  imgFreePicture(&imageBuffer);
  if (geometrySettings.freeDerivedPicture) geometrySettings.freeDerivedPicture();
}

// A later image in sequence mode, or a re-read frame, that fits into the buffers but whose
// size differs: the picture keeps its centre, so the margins take half the difference.
void resizeInPlace(const ImageSize& size, int64_t zoom) {
  DisplayGeometry& g = displayGeometry;
  GeometrySettings& s = geometrySettings;
  int cw = 0, ch = 0;
  const bool window = s.clientSize && s.clientSize(&cw, &ch);
  g.clearRequest = true;
  const int64_t shrink = std::max<uint32_t>(imageBuffer.effectiveShrink, 1);
  const int64_t dx = (int64_t(g.lastImageSize.width) - size.width) * zoom / (2 * shrink);
  const int64_t dy = (int64_t(g.lastImageSize.height) - size.height) * zoom / (2 * shrink);
  if (s.marginX) *s.marginX += int32_t(dx);
  if (s.marginY) *s.marginY += int32_t(dy);
  g.lastImageSize = size;
  imageBuffer.displayWidth = std::max<uint32_t>(size.width / shrink, 1);
  imageBuffer.displayHeight = std::max<uint32_t>(size.height / shrink, 1);
  if (window) {
    g.pictureWidth = cw - 2 * valueOf(s.marginX, 0);
    g.pictureHeight = ch - 2 * valueOf(s.marginY, 0);
  }
}

void fit(const ImageSize& size, int64_t zoom, const Screen& sc) {
  DisplayGeometry& g = displayGeometry;
  GeometrySettings& s = geometrySettings;
  ImageBuffer& b = imageBuffer;
  const uint64_t requested = std::max<int32_t>(valueOf(s.shrink, 1), 1);

  uint64_t shrink = fittingShrink(size.width, requested, zoom, sc.width);
  shrink = fittingShrink(size.height, shrink, zoom, sc.height);
  const uint32_t fittedW = uint32_t(std::max<uint64_t>(size.width / shrink, 1));
  const uint32_t fittedH = uint32_t(std::max<uint64_t>(size.height / shrink, 1));
  b.effectiveShrink = uint32_t(std::min<uint64_t>(shrink, UINT32_MAX));
  b.displayWidth = g.viewWidth = fittedW;
  b.displayHeight = g.viewHeight = fittedH;

  if (on(s.fullResolution) && !on(s.demo)) {
    // Full resolution at the -s value, scrolled so the part shown is the centre.
    b.effectiveShrink = uint32_t(requested);
    if (s.scrollX) *s.scrollX = float((int64_t(size.width) - fittedW) / 2);
    if (s.scrollY) *s.scrollY = float((int64_t(size.height) - fittedH) / 2);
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

void title(const ImageSize& size, int64_t zoom, const Screen& sc) {
  DisplayGeometry& g = displayGeometry;
  GeometrySettings& s = geometrySettings;
  const char* stream = s.streamName ? s.streamName() : nullptr;
  if (!stream) stream = "";
  const bool fromStdin = std::string_view(stream) == "stdin";
  g.titleName = fromStdin && imageNameSeen ? imageNameText : std::string(iffBaseName(stream));
  char suffix[96];
  std::snprintf(suffix, sizeof suffix, " - %ux%u - %lld:%u", size.width, size.height,
                static_cast<long long>(zoom), imageBuffer.effectiveShrink);
  g.titleSuffix = suffix;
  g.titleChanged = true;
  if (on(s.demo)) {
    if (s.marginX) *s.marginX = int32_t((sc.width - int64_t(imageBuffer.displayWidth) * zoom) / 2);
    if (s.marginY) *s.marginY = int32_t((sc.height - int64_t(imageBuffer.displayHeight) * zoom) / 2);
    g.relayoutMark = false;
  }
}

}  // namespace

void settleGeometry() {
  DisplayGeometry& g = displayGeometry;
  GeometrySettings& s = geometrySettings;
  const ImageSize size{imageReader.info.width, imageReader.info.height};
  const int64_t zoom = std::max<int32_t>(valueOf(s.zoom, 1), 1);
  const bool sequence = on(s.sequenceMode);
  const bool rereading = analyserSettings.reloadQuiet;
  const Screen sc = screen();

  bool compute;
  if (g.newImageMark && !sequence && !rereading) {
    // The mark stays raised: every tile of this image is fitted the same way.
    g.largestImageSize = size;
    compute = true;
  } else if (g.newImageMark) {
    g.newImageMark = false;
    if (size.width > g.largestImageSize.width || size.height > g.largestImageSize.height) {
      freeBuffers();
      g.relayoutMark = g.clearRequest = true;
      g.largestImageSize = g.lastImageSize = size;
      compute = true;
    } else {
      if (!(size == g.lastImageSize)) resizeInPlace(size, zoom);
      compute = sequence && !rereading;
    }
  } else {
    compute = sequence && !rereading;
  }

  if (compute) {
    fit(size, zoom, sc);
    title(size, zoom, sc);
  } else if (imageBuffer.displayWidth == 0 || imageBuffer.displayHeight == 0) {
    // Nothing settled this image's size yet (no mark was raised): show it whole.
    fit(size, zoom, sc);
  }

  if (imageBuffer.pixels.empty() && imageBuffer.depthPlane.empty()) {
    g.windowX = int32_t((sc.width - int64_t(g.viewWidth) * zoom) / 2);
    g.windowY = int32_t((sc.height - int64_t(g.viewHeight) * zoom) / 2);
  }
}

void geometryNewFile() {
  displayGeometry.newImageMark = true;
  displayGeometry.relayoutMark = false;
  displayGeometry.screenWidth = displayGeometry.screenHeight = 0;
}

void geometryStillImage() { displayGeometry.largestImageSize = {}; }
