/*
 * Draws into the calling thread's GL window and presents the result. GL work is skipped until the
 * window record has both a window and a context. Images, text and the saved picture go through
 * textures when that path is requested and ready, and otherwise through glDrawPixels and bitmap
 * display lists. Two flags link a swap to later drawing: frontStale makes users of the front
 * buffer copy the back buffer over first, and backKept tells whether the back buffer survived.
 * DrawText needs an earlier MakeFont, and RestorePicture needs a SavePicture made since the last
 * swap.
 */
#include "display/draw.h"

// Must precede the GL headers, which otherwise may not declare later entry points such as
// glWindowPos2i.
#define GL_GLEXT_PROTOTYPES 1
#include <GL/gl.h>
#include <GL/glx.h>

#include <cstring>
#include <new>

#include "display/event_queue.h"
#include "display/font.h"
#include "display/present.h"
#include "display/widgets.h"
#include "display/window.h"

namespace {
bool Ready(const GlWindow& w) { return w.window && w.glContext; }

void ReadSize(int* width, int* height) {
  *width = 0;
  *height = 0;
  GetClientSize(width, height);
}

bool TexturePath(GlWindow& w) {
  return RequestedPresentPath() == PresentPath::Textures &&
         display_internal::TexturePathReady(w.present);
}

// The back buffer copied to the front, whole window, pixel for pixel.
void CopyBackToFront() {
  int width, height;
  ReadSize(&width, &height);
  GLint readBuffer;
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  // These groups hold the scissor and dither switches, the draw buffer and the pixel zoom, so the
  // pop undoes the changes below. The raster position is in none of them and stays at (0, 0).
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_PIXEL_MODE_BIT);
  glDisable(GL_SCISSOR_TEST);
  glDisable(GL_DITHER);
  glPixelZoom(1, 1);
  glReadBuffer(GL_BACK);
  glDrawBuffer(GL_FRONT);
  glWindowPos2i(0, 0);
  glCopyPixels(0, 0, width, height, GL_COLOR);
  glPopAttrib();
  glReadBuffer(readBuffer);
}

// After a swap that left GL's front buffer behind, what is on the screen is
// the back buffer: copied over before anything draws into or reads the front.
void BringFrontUpToDate(GlWindow& w) {
  if (!w.present.frontStale) return;
  w.present.frontStale = false;
  CopyBackToFront();
}
}  // namespace

namespace display_internal {
// Catching up before selecting the front matters: otherwise new strokes would land on the previous
// picture and be wiped by the delayed copy.
void DrawIntoBuffer(GlWindow& w, bool front) {
  if (front) BringFrontUpToDate(w);
  glDrawBuffer(front ? GL_FRONT : GL_BACK);
}
}  // namespace display_internal

// Reports what drawing will really use, so a requested texture path that is not ready counts as
// DrawPixels.
PresentPath ActivePresentPath() {
  GlWindow& w = ThisGlWindow();
  return Ready(w) && TexturePath(w) ? PresentPath::Textures : PresentPath::DrawPixels;
}

long FramebufferCopiesMade() { return ThisGlWindow().present.copiesMade; }

void SelectDrawBuffer(int front) {
  GlWindow& w = ThisGlWindow();
  if (!Ready(w)) return;
  // Only 0 on a double-buffered window selects the back buffer; a single-buffered window always
  // draws to the front.
  display_internal::DrawIntoBuffer(w, !(front == 0 && w.doubleBuffer));
}

void SetFrontBufferMode(int on) {
  GlWindow& w = ThisGlWindow();
  if (!Ready(w)) return;
  if (on == 1) {
    MakeFont();
    // The picture is saved before any overlay reaches the front, so RestorePicture can later
    // remove the overlay.
    SavePicture();
    display_internal::DrawIntoBuffer(w, true);
  } else {
    glFlush();
    if (w.doubleBuffer) glDrawBuffer(GL_BACK);
  }
}

// An index other than 1, 2 or 3 keeps the current colour.
void SetOverlayColor(int index) {
  if (!Ready(ThisGlWindow())) return;
  switch (index) {
    case 1:
      glColor4ub(255, 0, 0, 255);
      break;
    case 2:
      glColor4ub(0, 0, 0, 255);
      break;
    case 3:
      glColor4ub(255, 255, 255, 255);
      break;
    default:
      break;
  }
}

void SetColor(uint32_t packed) {
  if (!Ready(ThisGlWindow())) return;
  // Red is in the lowest byte and alpha in the highest: 0xFF0000FF is opaque red.
  glColor4ub(packed & 0xFF, (packed >> 8) & 0xFF, (packed >> 16) & 0xFF, (packed >> 24) & 0xFF);
}

void SetRasterPos(int x, int y) {
  if (!Ready(ThisGlWindow())) return;
  // Window coordinates directly: always valid, also left of or below the
  // window, and on whole pixels whatever half-pixel offset the projection has.
  glWindowPos2i(x, y);
}

void DrawImageRect(int x1, int y1, int x2, int y2, const void* pixels) {
  GlWindow& w = ThisGlWindow();
  if (!Ready(w) || !pixels || x2 < x1 || y2 < y1) return;
  if (TexturePath(w) && display_internal::DrawPixelsAsTextures(
                            w.present, w.present.imageTiles, x1, y1, x2 - x1 + 1, y2 - y1 + 1,
                            w.unpackRowLength, w.zoomX, w.zoomY, pixels)) {
    glWindowPos2i(0, 0);
    return;
  }
  SetRasterPos(x1, y1);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, w.unpackRowLength);
  glDrawPixels(x2 - x1 + 1, y2 - y1 + 1, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
  // Row length is context state, so it goes back to 0, meaning rows as long as the image is wide,
  // before other uploads.
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glWindowPos2i(0, 0);
}

void SetPixelStore(int parameter, int value) {
  // The value is only stored here; DrawImageRect applies it to each image.
  if (parameter == 1) ThisGlWindow().unpackRowLength = value;
}

void ClearWindow() {
  if (!Ready(ThisGlWindow())) return;
  GLfloat c[4];
  // The background is the current drawing colour, so the caller sets it with SetColor first.
  glGetFloatv(GL_CURRENT_COLOR, c);
  glClearColor(c[0], c[1], c[2], c[3]);
  glClear(GL_COLOR_BUFFER_BIT);
  glFlush();
}

void ClearOutside(int x1, int y1, int x2, int y2) {
  if (!Ready(ThisGlWindow())) return;
  int width, height;
  ReadSize(&width, &height);
  GLfloat c[4];
  glGetFloatv(GL_CURRENT_COLOR, c);
  glClearColor(c[0], c[1], c[2], c[3]);
  glPushAttrib(GL_SCISSOR_BIT | GL_ENABLE_BIT);
  glEnable(GL_SCISSOR_TEST);
  // Below, above, left and right of the rectangle.
  const int strips[4][4] = {{0, 0, width, y1},
                            {0, y2 + 1, width, height - y2 - 1},
                            {0, y1, x1, y2 - y1 + 1},
                            {x2 + 1, y1, width - x2 - 1, y2 - y1 + 1}};
  // In a 100 x 80 window with corners (10, 20) and (59, 49), the strips are 100 x 20 below, 100 x
  // 30 above, 10 x 30 left and 40 x 30 right. A rectangle reaching or passing an edge gives a zero
  // or negative size, which is skipped because glScissor rejects negative ones.
  for (const auto& r : strips)
    if (r[2] > 0 && r[3] > 0) {
      glScissor(r[0], r[1], r[2], r[3]);
      glClear(GL_COLOR_BUFFER_BIT);
    }
  glPopAttrib();
  glFlush();
}

void MoveTo(int x, int y) {
  GlWindow& w = ThisGlWindow();
  w.penX = x;
  w.penY = y;
}

void LineTo(int x, int y) {
  GlWindow& w = ThisGlWindow();
  if (Ready(w)) {
    glBegin(GL_LINE_STRIP);
    glVertex2i(w.penX, w.penY);
    glVertex2i(x, y);
    glEnd();
  }
  // The pen moves even when nothing could be drawn, so a chain of LineTo calls keeps its position.
  w.penX = x;
  w.penY = y;
}

void FillRect(int x1, int y1, int x2, int y2) {
  if (!Ready(ThisGlWindow())) return;
  glRecti(x1, y1, x2, y2);
}

void MakeFont() {
  GlWindow& w = ThisGlWindow();
  // An existing font makes this a no-op, so callers may ask for it repeatedly.
  if (!Ready(w) || w.fontBase) return;
  const GLuint base = glGenLists(256);
  if (!base) return;
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  glPixelStorei(GL_UNPACK_LSB_FIRST, GL_FALSE);
  const int h = kFixedFont.height;
  GLubyte rows[sizeof kFixedFont.rows[0]];
  for (int c = 0; c < 256; ++c) {
    for (int r = 0; r < h; ++r)
      rows[r] = kFixedFont.rows[c][h - 1 - r];  // GL wants bottom row first
    // Compiling copies the bitmap into the list, so the rows buffer can be reused for the next
    // character. Each list also moves the raster position by the character's advance, which is
    // what spaces out a string.
    glNewList(base + c, GL_COMPILE);
    glBitmap(kFixedFont.cellWidth, h, 0, static_cast<GLfloat>(kFixedFont.descent),
             kFixedFont.advance[c], 0, rows);
    glEndList();
  }
  glPopClientAttrib();
  w.fontBase = base;
}

int TextWidth(const char* text) {
  int width = 0;
  // Reading bytes as unsigned keeps characters above 127 from becoming negative indexes. Null text
  // measures 0.
  for (const unsigned char* s = reinterpret_cast<const unsigned char*>(text); s && *s; ++s)
    width += kFixedFont.advance[*s];
  return width;
}

void DrawText(const char* text) {
  GlWindow& w = ThisGlWindow();
  if (!Ready(w) || !w.fontBase || !text) return;
  // Bitmaps after a texture draw cost the software renderer a copy of the
  // whole frame: the glyphs come from a texture on that path.
  if (TexturePath(w) &&
      display_internal::DrawTextAsTextures(w.present, reinterpret_cast<const unsigned char*>(text),
                                           std::strlen(text)))
    return;
  // The list base is added to each byte, so 'A' (65) calls list fontBase + 65.
  glListBase(w.fontBase);
  glCallLists(static_cast<GLsizei>(std::strlen(text)), GL_UNSIGNED_BYTE, text);
  glListBase(0);
}

void SavePicture() {
  GlWindow& w = ThisGlWindow();
  // The first save after a swap wins: a later call must not capture overlays drawn since then.
  if (!Ready(w) || w.pictureSaved) return;
  int width, height;
  ReadSize(&width, &height);
  if (width <= 0 || height <= 0) return;
  const size_t pixels = static_cast<size_t>(width) * height;
  // The buffer only grows. Capacity counts pixels at four bytes each, so 640 x 480 needs 307200
  // pixels and 1228800 bytes. The new buffer is built before the exchange, so a failed allocation
  // leaves the old one intact.
  if (w.savedPicture.empty() || w.savedCapacity < pixels) {
    try {
      std::vector<uint8_t> bigger(pixels * 4);
      w.savedPicture.swap(bigger);
      w.savedCapacity = pixels;
    } catch (const std::bad_alloc&) {
      return;  // the picture stays unsaved
    }
  }
  BringFrontUpToDate(w);
  GLint readBuffer;
  // The read buffer is not in the attribute groups pushed below, so it is kept and put back by
  // hand.
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glReadBuffer(GL_FRONT);
  glDisable(GL_DITHER);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, w.savedPicture.data());
  glPopClientAttrib();
  glPopAttrib();
  glReadBuffer(readBuffer);
  glFlush();
  w.pictureSaved = 1;
}

void RestorePicture() {
  GlWindow& w = ThisGlWindow();
  if (!Ready(w) || !w.pictureSaved || w.savedPicture.empty()) return;
  int width, height;
  ReadSize(&width, &height);
  // If the window has outgrown the buffer, GL would read past its end, so nothing is drawn.
  if (static_cast<size_t>(width) * height > w.savedCapacity) return;
  BringFrontUpToDate(w);
  // The viewer's pixel zoom must not magnify the saved picture.
  glPushAttrib(GL_ENABLE_BIT | GL_COLOR_BUFFER_BIT | GL_PIXEL_MODE_BIT);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glDrawBuffer(GL_FRONT);
  glDisable(GL_DITHER);
  if (!TexturePath(w) ||
      !display_internal::DrawPixelsAsTextures(w.present, w.present.savedTiles, 0, 0, width, height,
                                              0, 1, 1, w.savedPicture.data())) {
    glPixelZoom(1, 1);
    glWindowPos2i(0, 0);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glDrawPixels(width, height, GL_RGBA, GL_UNSIGNED_BYTE, w.savedPicture.data());
  }
  glPopClientAttrib();
  glPopAttrib();
  glFlush();
}

void ForgetSavedPicture() { ThisGlWindow().pictureSaved = 0; }

void SwapAndFlush() {
  GlWindow& w = ThisGlWindow();
  if (!Ready(w)) return;
  glFlush();
  // The saved picture belongs to the frame being replaced, so the next SavePicture must read the
  // screen anew.
  w.pictureSaved = 0;
  const SwapKind kind = ProbedSwapKind();
  ReadSize(&w.present.keptWidth, &w.present.keptHeight);
  // A real swap is used only when its effect on both buffers is known; any other kind falls
  // through to the copy below.
  if (TexturePath(w) && (kind == SwapKind::FrontFollows || kind == SwapKind::BackKept)) {
    w.present.backKept = kind == SwapKind::BackKept;
    display_internal::SwapCurrentBuffers();
    if (kind == SwapKind::BackKept) {
      w.present.frontStale = true;
      // Drawing goes on into the front: it must start from the new picture.
      GLint drawBuffer = GL_BACK;
      glGetIntegerv(GL_DRAW_BUFFER, &drawBuffer);
      if (drawBuffer == GL_FRONT) BringFrontUpToDate(w);
    }
    display_internal::NotePresented();
    return;
  }
  // Presenting by copying the back buffer to the front keeps the front buffer
  // valid for the overlays and read-backs that follow.
  w.present.frontStale = false;
  // Copying only reads the back buffer, so its contents survive.
  w.present.backKept = true;
  CopyBackToFront();
  glFlush();
  display_internal::NotePresented();
}

bool BackBufferKept() {
  GlWindow& w = ThisGlWindow();
  if (!Ready(w) || !w.present.backKept) return false;
  int width, height;
  ReadSize(&width, &height);
  // A size differing from the one noted at the last swap means the old contents no longer cover
  // the window.
  return width == w.present.keptWidth && height == w.present.keptHeight;
}

void SetPixelProjection(int width, int height) {
  if (!Ready(ThisGlWindow())) return;
  glMatrixMode(GL_PROJECTION);
  glLoadIdentity();
  // The half-pixel shift puts whole coordinates on pixel centres: at width 640 the range is -0.5
  // to 639.5, and x = 0 falls in the middle of the first pixel.
  glOrtho(-0.5, width - 0.5, -0.5, height - 0.5, -1, 1);
  glMatrixMode(GL_MODELVIEW);
  glLoadIdentity();
}

void SetPixelZoom(float zx, float zy) {
  GlWindow& w = ThisGlWindow();
  if (!Ready(w)) return;
  // The zoom is also kept in the record because DrawImageRect passes it to the texture path as
  // arguments.
  w.zoomX = zx;
  w.zoomY = zy;
  glPixelZoom(zx, zy);
}

// The caller's buffer must hold w * h * 4 bytes, since rows are packed without padding. It is left
// unwritten when the window is not ready.
void ReadFrontPixels(int x, int y, int w, int h, void* out) {
  GlWindow& record = ThisGlWindow();
  if (!Ready(record)) return;
  BringFrontUpToDate(record);
  GLint readBuffer;
  glGetIntegerv(GL_READ_BUFFER, &readBuffer);
  glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glPixelStorei(GL_PACK_ROW_LENGTH, 0);
  glReadBuffer(GL_FRONT);
  glFinish();
  glReadPixels(x, y, w, h, GL_RGBA, GL_UNSIGNED_BYTE, out);
  glPopClientAttrib();
  glReadBuffer(readBuffer);
}

void FlushDrawing() {
  if (Ready(ThisGlWindow())) glFlush();
}
