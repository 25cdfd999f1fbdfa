/*
 * Draws into a real window through the display layer and reads single pixels of the front buffer
 * back to compare their colours. The fixture opens a 320 x 240 view, selects the back buffer and
 * clears it to black; a test then draws, calls SwapAndFlush and looks, or selects buffer 1 and
 * needs no swap. Rows count from the bottom. Zoom and row length stay set between calls, so the
 * tests put them back after use.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/font.h"
#include "display/window.h"
#include "gui_support.h"

namespace {

using Rgba = std::array<uint8_t, 4>;

class Drawing : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bounds give 520 - 200 = 320 columns and 440 - 200 = 240 rows, the size the full-window
    // fills below rely on.
    SetWindowBounds(200, 520, 200, 440);
    ASSERT_GE(OpenWindow("draw"), 0);
    SetDoubleBuffer();
    MakeGLContext();
    ASSERT_TRUE(WaitMapped());
    SetViewerActive(1);  // exposes must not clear what the test draws
    SelectDrawBuffer(0);
    SetColor(0);
    ClearWindow();
  }
  // Reads what is on show, so anything drawn in the back buffer must be swapped before it can be
  // seen here.
  static Rgba At(int x, int y) {
    Rgba p{};
    ReadFrontPixels(x, y, 1, 1, p.data());
    return p;
  }
  // Alpha is fixed at 255, so a comparison with At also requires an opaque pixel.
  static Rgba Rgb(uint8_t r, uint8_t g, uint8_t b) { return {r, g, b, 255}; }
};

TEST_F(Drawing, ImageRectsAtZoomOneAndThree) {
  // 3 x 2 pixels, rows from the bottom up.
  const uint8_t img[] = {255, 0,  0,  255, 0,  255, 0,  255, 0,  0,  255, 255,
                         10,  20, 30, 255, 40, 50,  60, 255, 70, 80, 90,  255};
  // Both corners belong to the rectangle: columns 10 to 12 and rows 20 to 21 take the six pixels.
  DrawImageRect(10, 20, 12, 21, img);
  SetPixelZoom(3, 3);
  DrawImageRect(100, 100, 102, 101, img);
  SetPixelZoom(1, 1);
  // A 2 x 1 rectangle out of the same image, rows 3 pixels long.
  SetPixelStore(1, 3);
  // Starting one pixel in, the row length of 3 puts the second row at img + 4 + 12, pixel (40, 50,
  // 60); with rows 2 pixels long it would start at (10, 20, 30).
  DrawImageRect(50, 50, 51, 51, img + 4);
  SetPixelStore(1, 0);
  DrawImageRect(60, 60, 60, 60, img + 20);  // x1 = x2, y1 = y2: one pixel
  SwapAndFlush();

  EXPECT_EQ(At(10, 20), Rgb(255, 0, 0));
  EXPECT_EQ(At(12, 20), Rgb(0, 0, 255));
  EXPECT_EQ(At(11, 21), Rgb(40, 50, 60));
  EXPECT_EQ(At(13, 20), Rgb(0, 0, 0));
  for (int dy = 0; dy < 6; ++dy)
    for (int dx = 0; dx < 9; ++dx) {
      // Each image pixel covers a 3 x 3 block: dx = 4, dy = 3 gives index 1 * 3 + 1 = 4, pixel
      // (40, 50, 60).
      const uint8_t* src = img + 4 * ((dy / 3) * 3 + dx / 3);
      EXPECT_EQ(At(100 + dx, 100 + dy), Rgb(src[0], src[1], src[2])) << dx << "," << dy;
    }
  EXPECT_EQ(At(109, 100), Rgb(0, 0, 0));
  EXPECT_EQ(At(100, 106), Rgb(0, 0, 0));
  EXPECT_EQ(At(50, 50), Rgb(0, 255, 0));
  EXPECT_EQ(At(51, 50), Rgb(0, 0, 255));
  EXPECT_EQ(At(50, 51), Rgb(40, 50, 60));
  EXPECT_EQ(At(51, 51), Rgb(70, 80, 90));
  EXPECT_EQ(At(60, 60), Rgb(70, 80, 90));
  EXPECT_EQ(At(61, 60), Rgb(0, 0, 0));
  EXPECT_EQ(At(60, 61), Rgb(0, 0, 0));
}

TEST_F(Drawing, ImageRectPartlyLeftOfTheWindowStillDraws) {
  std::vector<uint8_t> img(4 * 4 * 1, 200);
  // Columns -2 and -1 are cut off, and the other two pixels must land in columns 0 and 1 rather
  // than the whole row being dropped or shifted.
  DrawImageRect(-2, 5, 1, 5, img.data());
  SwapAndFlush();
  EXPECT_EQ(At(0, 5), Rgb(200, 200, 200));
  EXPECT_EQ(At(1, 5), Rgb(200, 200, 200));
  EXPECT_EQ(At(2, 5), Rgb(0, 0, 0));
}

TEST_F(Drawing, ColoursRectanglesAndLines) {
  // A colour holds red in its low byte, then green, then blue, so this is red.
  SetColor(0x000000FF);
  // Unlike an image rectangle, a filled one leaves out its upper corner: columns 30 to 34 and rows
  // 40 to 49.
  FillRect(30, 40, 35, 50);
  SetColor(0x0000FF00);
  MoveTo(10, 100);
  LineTo(60, 100);
  SetColor(0x00FF0000);
  SetOverlayColor(4);  // unknown index: colour unchanged
  FillRect(200, 200, 202, 202);
  SetOverlayColor(3);
  FillRect(250, 10, 251, 11);
  SwapAndFlush();
  EXPECT_EQ(At(30, 40), Rgb(255, 0, 0));
  EXPECT_EQ(At(34, 49), Rgb(255, 0, 0));
  EXPECT_EQ(At(35, 45), Rgb(0, 0, 0));
  EXPECT_EQ(At(32, 50), Rgb(0, 0, 0));
  // The line's end pixels are left unchecked, as rasterising may include or drop them.
  for (int x = 11; x < 59; ++x) ASSERT_EQ(At(x, 100), Rgb(0, 255, 0)) << x;
  EXPECT_EQ(At(30, 101), Rgb(0, 0, 0));
  EXPECT_EQ(At(62, 100), Rgb(0, 0, 0));
  EXPECT_EQ(ThisGlWindow().penX, 60);
  EXPECT_EQ(At(201, 201), Rgb(0, 0, 255));
  EXPECT_EQ(At(250, 10), Rgb(255, 255, 255));
}

TEST_F(Drawing, TextMatchesTheGlyphTable) {
  MakeFont();
  // The last byte is above 127, where a signed char would index the glyph table with a negative
  // number; hence the cast below.
  const char* text = "Ag;\xE9";
  SetColor(0xFFFFFFFF);
  SetRasterPos(50, 150);
  DrawText(text);
  SwapAndFlush();
  const int h = kFixedFont.height;
  int penX = 50;
  for (const char* s = text; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    for (int r = 0; r < h; ++r) {
      // Glyph rows are stored top first while window rows count upwards, so the last one, r = h -
      // 1, lies descent rows below the baseline at 150.
      const int y = 150 - kFixedFont.descent + (h - 1 - r);
      for (int bit = 0; bit < 8; ++bit) {
        // The high bit is the leftmost column.
        const bool ink = kFixedFont.rows[c][r] & (0x80 >> bit);
        ASSERT_EQ(At(penX + bit, y)[0], ink ? 255 : 0)
            << "glyph " << int(c) << " row " << r << " col " << bit;
      }
    }
    penX += kFixedFont.advance[c];
  }
  EXPECT_EQ(penX - 50, TextWidth(text));
}

TEST_F(Drawing, SaveReadsOnceAndRestorePutsThePictureBack) {
  SetColor(0x00204060);
  FillRect(0, 0, 320, 240);
  SwapAndFlush();
  SavePicture();
  ASSERT_EQ(ThisGlWindow().pictureSaved, 1);
  // Overdraw the shown picture, as a menu would.
  SelectDrawBuffer(1);
  SetColor(0x00FFFFFF);
  FillRect(10, 10, 100, 100);
  FlushDrawing();
  EXPECT_EQ(At(20, 20), Rgb(255, 255, 255));
  SavePicture();  // already saved: must not read the overdrawn screen
  RestorePicture();
  EXPECT_EQ(At(20, 20), Rgb(0x60, 0x40, 0x20));
  // A swap forgets the saved picture; the next save reads the new one.
  SelectDrawBuffer(0);
  SetColor(0x00000080);
  FillRect(0, 0, 320, 240);
  SwapAndFlush();
  EXPECT_EQ(ThisGlWindow().pictureSaved, 0);
  SavePicture();
  SelectDrawBuffer(1);
  SetColor(0);
  FillRect(0, 0, 320, 240);
  FlushDrawing();
  SetPixelZoom(4, 4);  // the viewer's zoom must not magnify the restore
  RestorePicture();
  SetPixelZoom(1, 1);
  EXPECT_EQ(At(20, 20), Rgb(0x80, 0, 0));
  EXPECT_EQ(At(319, 239), Rgb(0x80, 0, 0));
}

TEST_F(Drawing, OverlayModeSavesAndDrawsInTheFrontBuffer) {
  SetColor(0x00FF0000);
  FillRect(0, 0, 320, 240);
  SwapAndFlush();
  // Entering this mode saves the picture and makes the font by itself; the test calls neither
  // SavePicture nor MakeFont.
  SetFrontBufferMode(1);
  EXPECT_EQ(ThisGlWindow().pictureSaved, 1);
  EXPECT_NE(ThisGlWindow().fontBase, 0u);
  SetColor(0x000000FF);
  FillRect(0, 0, 5, 5);
  SetFrontBufferMode(0);
  EXPECT_EQ(At(1, 1), Rgb(255, 0, 0));  // drawn straight onto the screen
  RestorePicture();
  EXPECT_EQ(At(1, 1), Rgb(0, 0, 255));
}

TEST_F(Drawing, WithTheControlBarThePictureIs25RowsShorter) {
  SetControlBarShown(1);
  SetWindowBounds(200, 520, 200, 440);
  ASSERT_GE(OpenWindow("draw"), 0);
  MakeGLContext();
  ASSERT_TRUE(WaitMapped());
  int w = 0, h = 0;
  GetClientSize(&w, &h);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h, 240);
  SelectDrawBuffer(0);
  SetColor(0x0000FF00);
  FillRect(0, 0, 320, 240);
  SwapAndFlush();
  SavePicture();
  // The capacity counts pixels, and the bar's rows are not among them.
  EXPECT_EQ(ThisGlWindow().savedCapacity, 320u * 240u);
  SelectDrawBuffer(1);
  SetColor(0);
  FillRect(0, 0, 320, 240);
  RestorePicture();
  EXPECT_EQ(At(0, 0), Rgb(0, 255, 0));
  EXPECT_EQ(At(319, 239), Rgb(0, 255, 0));
  SetControlBarShown(0);
}

TEST_F(Drawing, MenuCommandRestoresThePictureOnPaint) {
  SetColor(0x00FFFF00);
  FillRect(0, 0, 320, 240);
  SwapAndFlush();
  // The handler captures nothing, so it reaches the sender through a static pointer.
  static XSender* sender = nullptr;
  XSender x;
  sender = &x;
  SetMenuCommandHandler([](int, unsigned command, long) {
    // A dialog over the picture spoils it; the paint must restore it.
    SelectDrawBuffer(1);
    SetColor(0);
    FillRect(0, 0, 320, 240);
    FlushDrawing();
    EXPECT_EQ(command, 40003u);
    EXPECT_EQ(CommandDepth(), 1);
    // The expose arrives while the command is still running, which is what makes its paint restore
    // the picture instead of leaving the black fill.
    sender->SendExpose(ViewXid());
    Collect();
  });
  RunMenuCommand(40003, 0);
  SetMenuCommandHandler(nullptr);
  EXPECT_EQ(CommandDepth(), 0);
  // 0x00FFFF00 is blue and green, read back as (0, 255, 255). The test never saves or restores the
  // picture itself, so this colour proves that running the command did.
  EXPECT_EQ(At(100, 100), Rgb(0, 0xFF, 0xFF));
}

}  // namespace
