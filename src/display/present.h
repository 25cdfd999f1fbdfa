#pragma once
// How a picture reaches the screen. Internal to the window layer, except for
// the path choice, which the display benchmark and the read-back tests use.
//
// Textures: image rectangles are uploaded into textures (tiles where a
// rectangle is larger than the GL limit) and drawn as quads with nearest
// sampling at the pixel zoom; SwapAndFlush swaps the buffers. Where a swap
// leaves GL's front buffer stale (the software renderer), the front is brought
// up to date from the back buffer only when something draws into it or reads it.
//
// Where GL is software, a rectangle at zoom 1 drawn into the back buffer is
// uploaded the same way and then copied into it with a framebuffer blit, which
// the software renderer carries out as a plain copy instead of rasterising a
// quad; other zooms, the front buffer and GL hardware keep the quad.
//
// DrawPixels: glDrawPixels, and a back-to-front copy at every SwapAndFlush.
// The fallback where the GL offers no shaders, and the baseline of the bench.
#include <cstddef>
#include <cstdint>
#include <vector>

struct GlWindow;

enum class PresentPath { Textures, DrawPixels };

// Process-wide choice; Textures by default. A context without what the texture
// path needs uses DrawPixels whatever the choice.
void SetPresentPath(PresentPath path);
PresentPath RequestedPresentPath();
// The path the calling thread's current context uses.
PresentPath ActivePresentPath();
// Largest texture tile side, for tests of the tiling; 0 = the GL limit.
void SetTextureTileLimit(int pixels);
// Process-wide: whether the texture path may copy zoom-1 rectangles by a
// framebuffer blit where GL is software (on by default); tests compare both.
void SetFramebufferCopies(bool allowed);
// Texture tiles the calling thread's context has put by a framebuffer blit.
long FramebufferCopiesMade();

// What a buffer swap does to GL's idea of the front buffer, found once per
// process by a one-pixel probe on the first window shown with the texture path.
enum class SwapKind { Unknown, FrontFollows, BackKept, CopyOnly };
SwapKind ProbedSwapKind();

namespace display_internal {

struct TextureTile {
  unsigned id = 0;
  int width = 0, height = 0;  // allocated size
  unsigned framebuffer = 0;   // reads the texture, for blits; 0 until one is made
};

// GL objects of one context's texture path. Ids die with the context.
struct PresentState {
  bool checked = false;  // capabilities looked at on this context
  bool usable = false;   // shaders and BGRA textures available
  unsigned program = 0;
  int viewportUniform = -1;
  int maxTexture = 0;
  std::vector<TextureTile> imageTiles;  // DrawImageRect
  std::vector<TextureTile> savedTiles;  // RestorePicture
  // Text: every glyph of the bitmap font in one texture, drawn by a program
  // that keeps only the inked texels, in the raster colour.
  unsigned textProgram = 0;
  int textViewportUniform = -1, textColorUniform = -1;
  unsigned glyphAtlas = 0;
  bool textChecked = false;
  // Framebuffer blits: looked at once per context; usable where GL is software.
  bool copyChecked = false;
  bool copyUsable = false;
  long copiesMade = 0;
  std::vector<uint8_t> staging;  // rows on their way into a tile for a blit
  bool frontStale = false;       // a swap left GL's front buffer behind the screen
  // The back buffer still holds what was drawn before the last swap, at this size.
  bool backKept = false;
  int keptWidth = 0, keptHeight = 0;
};

// Draws w x h RGBA pixels (rows bottom-up, rowLength pixels apart, 0 = w)
// with the lower-left corner at window (x, y), each pixel zoom x zoom window
// pixels. False when the texture path cannot draw it (the caller falls back).
bool DrawPixelsAsTextures(PresentState& s, std::vector<TextureTile>& tiles, int x, int y, int w,
                          int h, int rowLength, float zoomX, float zoomY, const void* pixels);
// Draws n bytes of text with the bitmap font as glBitmap would: each glyph's
// inked pixels in the current raster colour, its cell's lower left `descent`
// rows below the raster position, which then moves on by the advances. False
// when it cannot (the caller falls back to the font's display lists).
bool DrawTextAsTextures(PresentState& s, const unsigned char* text, size_t n);
// Looks at the current context once; true when the texture path can be used.
bool TexturePathReady(PresentState& s);
// Finds the swap kind on the current context's window when no window has yet
// and this one is on the screen: draws one pixel into the back buffer and
// swaps, so call it only where the window is about to be drawn anew. Until
// it is known, SwapAndFlush copies the back buffer to the front.
void ProbeSwapKind(PresentState& s);
// Swaps the current drawable's buffers.
void SwapCurrentBuffers();
// With PIXMO_PRESENT_LOG naming a file, appends one line per presented frame:
// the steady clock in microseconds, so a rate can be taken from what reached
// the screen. The variable is looked at on every call.
void NotePresented();
// Selects the front or back buffer for drawing, the front brought up to date.
void DrawIntoBuffer(GlWindow& w, bool front);

}  // namespace display_internal
