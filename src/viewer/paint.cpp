/*
 * Maps the pointer to image pixels and sets or clears the chosen channels along its path.
 * StartPaint records a position, each PaintTo paints from the pointer back towards the recorded
 * one and then moves it, and EndPaint stops this. The position lives in paintState, while the
 * channels and the line mode come from viewState at every step. RequestWrite stands apart and only
 * records what a write request asks for.
 */
#include "viewer/paint.h"

#include <algorithm>
#include <cstdlib>

PaintState paintState;

namespace {

// In each row keep is the inverse of set, and no row touches the matte. Rows 5 to 7 are the
// complements of rows 1 to 3, so adding 4 to a plane index gives its complementary pair.
constexpr PaintMask kMasks[8] = {
    {0x00FFFFFFu, 0xFF000000u},  // red, green, blue
    {0x00FF0000u, 0xFF00FFFFu},  // blue
    {0x0000FF00u, 0xFFFF00FFu},  // green
    {0x000000FFu, 0xFFFFFF00u},  // red
    {0x00000000u, 0xFFFFFFFFu},  // none
    {0x0000FFFFu, 0xFFFF0000u},  // yellow
    {0x00FF00FFu, 0xFF00FF00u},  // magenta
    {0x00FFFF00u, 0xFF0000FFu},  // cyan
};

// Floor division for a positive divisor: line positions are truncated toward the lower pixel.
int FloorDiv(long a, long b) {
  // Division in C++ rounds toward zero, so a negative inexact quotient is lowered by one: -3 / 2
  // gives -1, corrected to -2.
  long q = a / b;
  if ((a % b) != 0 && a < 0) --q;
  return static_cast<int>(q);
}

}  // namespace

PaintMask PaintMaskByIndex(int index) {
  if (index < 0 || index > 7) return kMasks[4];
  return kMasks[index];
}

PaintMasks ChoosePaintMasks(int viewMode, int controlPlane, int controlComplement) {
  PaintMasks m;
  if (viewMode >= VIEW_MATTE && viewMode <= VIEW_RED) {
    // The matte has no row in kMasks, so its mask is written out here.
    m.frame = viewMode == VIEW_MATTE ? PaintMask{0xFF000000u, 0x00FFFFFFu} : kMasks[viewMode];
    m.planeView = {0x00FFFFFFu, 0xFF000000u};
    m.hasPlaneView = true;
  } else {
    // Plane 0 with the complement flag gives index 4, which paints nothing.
    m.frame = PaintMaskByIndex(controlComplement ? controlPlane + 4 : controlPlane);
  }
  return m;
}

void ApplyPaintMask(uint8_t* pixel, PaintMask mask, bool zeros) {
  // Byte by byte, so the masks mean the same on any byte order.
  for (int b = 0; b < 4; ++b) {
    uint8_t keep = static_cast<uint8_t>(mask.keep >> (8 * b));
    uint8_t set = zeros ? 0 : static_cast<uint8_t>(mask.set >> (8 * b));
    pixel[b] = static_cast<uint8_t>((pixel[b] & keep) | set);
  }
}

ImagePixel ImagePixelUnderPointer(const PointerView& v) {
  // Keeps the divisions below from dividing by zero. With zoom 4 and firstColumn 10, a pointer 7
  // pixels into the picture gives 7 / 4 + 10 = column 11.
  int zoom = std::max(v.zoom, 1);
  int x = (v.pointerX - v.clientX - v.marginX) / zoom + v.firstColumn;
  int y = (v.pointerY - v.clientY - v.marginY) / zoom + v.firstRow;
  x = std::clamp(x, 0, std::max(v.width - 1, 0));
  y = std::clamp(y, 0, std::max(v.height - 1, 0));
  return {x, y};
}

std::vector<ImagePixel> PaintRun(ImagePixel current, ImagePixel last, bool lines) {
  if (!lines) return {current};
  int dx = last.x - current.x;
  int dy = last.y - current.y;
  int ax = std::abs(dx), ay = std::abs(dy);
  // The longer axis sets the count, so the run has no gaps; the minimum of 1 still yields the
  // current pixel when both ends are equal.
  int n = std::max({ax, ay, 1});
  std::vector<ImagePixel> run;
  run.reserve(static_cast<size_t>(n));
  // Exact positions current + i * slope, truncated: no drift from summed fractions.
  for (int i = 0; i < n; ++i) {
    if (ax >= ay) {
      int sx = dx < 0 ? -1 : 1;
      // From (0,0) towards (4,-2) the offsets are 0, -1, -1, -2. ax is 0 here only when both ends
      // are the same pixel.
      int offset = ax ? FloorDiv(long(i) * dy, ax) : 0;
      run.push_back({current.x + i * sx, current.y + offset});
    } else {
      int sy = dy < 0 ? -1 : 1;
      run.push_back({current.x + FloorDiv(long(i) * dx, ay), current.y + i * sy});
    }
  }
  return run;
}

void PaintedPixelCorner(const PaintedPixel& p, const PointerView& view, int* windowX,
                        int* windowY) {
  *windowX = (p.x - view.firstColumn) * view.zoom + view.marginX;
  *windowY = (p.y - view.firstRow) * view.zoom + view.marginY;
}

void StartPaint(const PointerView& pointer) {
  ImagePixel p = ImagePixelUnderPointer(pointer);
  paintState.painting = 1;
  paintState.lastPaintX = p.x;
  paintState.lastPaintY = p.y;
}

std::vector<PaintedPixel> PaintTo(const PointerView& pointer, const PaintTarget& target,
                                  bool ctrl) {
  std::vector<PaintedPixel> painted;
  if (!paintState.painting || !target.lookupFrame || target.width <= 0 || target.height <= 0)
    return painted;
  const PaintMasks masks =
      ChoosePaintMasks(viewState.viewMode, viewState.controlPlane, viewState.controlComplement);
  const ImagePixel current = ImagePixelUnderPointer(pointer);
  const ImagePixel last{paintState.lastPaintX, paintState.lastPaintY};
  uint8_t* plane = masks.hasPlaneView ? target.planeView : nullptr;
  // The frame's own pixels are painted as well, so the stroke is still there when the lookups are
  // applied to them again. If both pointers are the same buffer, one pass is enough.
  uint8_t* own =
      target.lookupActive && target.ownFrame != target.lookupFrame ? target.ownFrame : nullptr;

  for (ImagePixel p : PaintRun(current, last, viewState.paintLines != 0)) {
    // The last pixel may lie outside a picture that changed size since it was painted.
    if (p.x < 0 || p.y < 0 || p.x >= target.width || p.y >= target.height) continue;
    size_t at =
        (static_cast<size_t>(p.y) * static_cast<size_t>(target.width) + static_cast<size_t>(p.x)) *
        4;
    ApplyPaintMask(target.lookupFrame + at, masks.frame, ctrl);
    if (plane) ApplyPaintMask(plane + at, masks.planeView, ctrl);
    if (own) ApplyPaintMask(own + at, masks.frame, ctrl);
    // Read after the masks are applied, so the caller gets the new colour.
    const uint8_t* c = plane ? plane + at : target.lookupFrame + at;
    painted.push_back({p.x, p.y, c[0], c[1], c[2], c[3]});
  }
  // Moves on even in point mode or when pixels were skipped, so the next line starts from here.
  paintState.lastPaintX = current.x;
  paintState.lastPaintY = current.y;
  return painted;
}

void EndPaint() { paintState.painting = 0; }

bool RequestWrite(bool shift, bool isAnimation, bool saveAnimation, WriteState& state) {
  state.writeRequested = 1;
  // Written on every call, so an earlier animation request does not linger; a still image gives 0
  // even with Shift.
  state.writeAnimation = isAnimation && (shift || saveAnimation) ? 1 : 0;
  return state.writeAnimation != 0;
}
