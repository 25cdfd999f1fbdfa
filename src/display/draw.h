#pragma once
// Drawing into the calling thread's window: buffers, colours, pixels, lines,
// rectangles, bitmap-font text, and saving/restoring the shown picture.
// Coordinates are window pixels, origin at the lower left.
#include <cstdint>

void SelectDrawBuffer(int front);
void SetFrontBufferMode(int on);
void SetOverlayColor(int index);
void SetColor(uint32_t packed);
void SetRasterPos(int x, int y);
// Draws (x2-x1+1) x (y2-y1+1) RGBA pixels, rows bottom-up, lower-left at (x1, y1).
void DrawImageRect(int x1, int y1, int x2, int y2, const void* pixels);
void SetPixelStore(int parameter, int value);
void ClearWindow();
// As ClearWindow, but leaves the rectangle with corners (x1, y1) and (x2, y2)
// as it is: for a picture about to be drawn over it.
void ClearOutside(int x1, int y1, int x2, int y2);
void MoveTo(int x, int y);
void LineTo(int x, int y);
void FillRect(int x1, int y1, int x2, int y2);
void MakeFont();
int TextWidth(const char* text);
void DrawText(const char* text);
void SavePicture();
void RestorePicture();
// The saved picture no longer matches the window: a later RestorePicture draws nothing.
// SwapAndFlush does this itself; a drawing straight into the front buffer calls it.
void ForgetSavedPicture();
void SwapAndFlush();
// True when the back buffer still holds everything drawn into it before the
// last SwapAndFlush: that swap kept it, and no resize, new context or drawing
// of this layer's own has touched it since. Parts that did not change need
// not be drawn again then.
bool BackBufferKept();

// Projection and pixel zoom, so callers need no GL header: window pixel
// (0, 0) at the lower left, one unit per pixel.
void SetPixelProjection(int width, int height);
void SetPixelZoom(float zx, float zy);
// Reads w x h RGBA pixels of the front buffer from (x, y); for tests and tools.
void ReadFrontPixels(int x, int y, int w, int h, void* out);
void FlushDrawing();

// Drawing stays inside the w x h rectangle whose lower-left pixel is (x, y).
void ClipTo(int x, int y, int w, int h);
// Clips to the rectangle set last (at first the whole window).
void EnableClipping();
// Dithering of drawn colours (on by default).
void SetDithering(bool on);
