// Painting into the shown picture with the right mouse button: the channels chosen by the
// view or the control plane are set to full (or, with Ctrl, to zero) under the pointer, in
// points or in lines joining successive positions.
//
// Everything here is free of the window: the loop reads the pointer and the client origin,
// hands them in, and draws the pixels it gets back as zoom x zoom rectangles.
#pragma once

#include <cstdint>
#include <vector>

#include "viewer/viewstate.h"

// Set bits (made 1) and kept bits over a pixel of red (bits 0-7), green, blue, matte (24-31).
struct PaintMask {
  uint32_t set = 0;
  uint32_t keep = 0xFFFFFFFFu;
};

// The masks by index: 0 RGB, 1 blue, 2 green, 3 red, 4 none, 5 yellow, 6 magenta, 7 cyan.
PaintMask PaintMaskByIndex(int index);

struct PaintMasks {
  PaintMask frame;            // for the lookup-applied frame (and the frame's own pixels)
  PaintMask planeView;        // for the plane view picture
  bool hasPlaneView = false;  // the view is a plane view (viewMode 0 to 3)
};

// The masks for a view: a plane view paints its plane in the frame (the matte view the matte)
// and the gray picture in the plane view; any other view paints what the control plane
// chooses, or its complementary pair.
PaintMasks ChoosePaintMasks(int viewMode, int controlPlane, int controlComplement);

// One pixel p = (p AND keep) OR set; with zeros the set bits are left out.
void ApplyPaintMask(uint8_t* pixel, PaintMask mask, bool zeros);

// Where the pointer is, and how the picture lies in the window.
struct PointerView {
  int pointerX = 0, pointerY = 0;  // screen pixels, y counted from the bottom up
  int clientX = 0, clientY = 0;    // the window's picture corner in the same coordinates
  int marginX = 0, marginY = 0;
  int zoom = 1;
  // Image column and row at the picture's lower-left corner: the integer parts of the
  // clamped scrollX and scrollY the drawing used.
  int firstColumn = 0, firstRow = 0;
  int width = 0, height = 0;  // image size
};

struct ImagePixel {
  int x = 0, y = 0;
  bool operator==(const ImagePixel&) const = default;
};

// The image pixel under the pointer, clamped into the image. Window offsets are divided by
// the zoom with C integer division (toward zero).
ImagePixel ImagePixelUnderPointer(const PointerView& view);

// The pixels one paint step covers, from `current` towards `last`: with lines every pixel from
// the current one up to, but not including, the last one (the current one alone when the two
// are the same); without lines the current one.
std::vector<ImagePixel> PaintRun(ImagePixel current, ImagePixel last, bool lines);

// Viewer-wide painting state.
struct PaintState {
  int32_t painting = 0;  // 1 while the right button is held
  int32_t lastPaintX = 0;
  int32_t lastPaintY = 0;
};
extern PaintState paintState;

// The buffers one paint step changes, all width x height red, green, blue, matte pixels.
struct PaintTarget {
  uint8_t* lookupFrame = nullptr;  // the lookup-applied frame (ApplyLookups' result)
  uint8_t* planeView = nullptr;    // the plane view picture; used only in plane views
  uint8_t* ownFrame = nullptr;     // the frame's own (cached) pixels; changed only when lookups
                                   // are active and it is not lookupFrame itself
  bool lookupActive = false;
  int width = 0, height = 0;
};

// A painted pixel in its new colour, for the loop to draw at once.
struct PaintedPixel {
  int x = 0, y = 0;
  uint8_t red = 0, green = 0, blue = 0, matte = 0;
};

// Window rectangle corner of an image pixel: ((x - firstColumn) * zoom + marginX,
// (y - firstRow) * zoom + marginY); the rectangle is zoom x zoom pixels.
void PaintedPixelCorner(const PaintedPixel& p, const PointerView& view, int* windowX, int* windowY);

// Right button press (the loop ignores it while a write is pending): painting starts and the
// pixel under the pointer becomes the last painted one. Nothing is painted yet.
void StartPaint(const PointerView& pointer);

// Pointer motion while painting: paints the run from the pixel under the pointer towards the
// last painted one into the target with the masks of the current view (viewState's viewMode,
// controlPlane, controlComplement, paintLines), zeros when ctrl is held. Returns the painted
// pixels with their new colour as shown (the plane view's in a plane view, else the frame's),
// and makes the pixel under the pointer the last painted one. Nothing when not painting.
// The loop draws the returned pixels into the front buffer when double buffering, then
// redraws the whole view.
std::vector<PaintedPixel> PaintTo(const PointerView& pointer, const PaintTarget& target, bool ctrl);

// Right button release.
void EndPaint();

// What the W key asks of the loop.
struct WriteState {
  int32_t writeRequested = 0;
  int32_t writeAnimation = 0;
};

// W (shift: Shift held). Sets writeRequested; for an animation with Shift or saveAnimation
// also writeAnimation, and then returns true: the loop must play forward unpaused from the in
// point and show it as U does. The loop also turns real-time mode off in every case.
bool RequestWrite(bool shift, bool isAnimation, bool saveAnimation, WriteState& state);
