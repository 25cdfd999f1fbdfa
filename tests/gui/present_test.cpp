// The texture path puts exactly the pixels the glDrawPixels path puts, and a
// buffer swap leaves a front buffer that overlays and read-backs can use.
#include <gtest/gtest.h>
// After gtest: X11 defines None.
#include <FL/x.H>
#include <GL/gl.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "display/draw.h"
#include "display/event_queue.h"
#include "display/present.h"
#include "display/window.h"
#include "gui_support.h"

namespace {

constexpr int kW = 320, kH = 240;
using Picture = std::vector<uint8_t>;

class Present : public ::testing::Test {
 protected:
  void SetUp() override {
    SetWindowBounds(200, 200 + kW, 200, 200 + kH);
    ASSERT_GE(OpenWindow("present"), 0);
    SetDoubleBuffer();
    MakeGLContext();
    ASSERT_TRUE(WaitMapped());
    SetViewerActive(1);
    SetPixelProjection(kW, kH);
  }
  void TearDown() override {
    SetPresentPath(PresentPath::Textures);
    SetTextureTileLimit(0);
    SetFramebufferCopies(true);
  }
  static Picture Front() {
    Picture p(static_cast<size_t>(kW) * kH * 4);
    ReadFrontPixels(0, 0, kW, kH, p.data());
    return p;
  }
  // What the X server shows in the window, as RGBA rows bottom-up.
  static Picture Screen() {
    Picture p(static_cast<size_t>(kW) * kH * 4);
    XSync(fl_display, False);
    XImage* img = XGetImage(fl_display, ViewXid(), 0, 0, kW, kH, AllPlanes, ZPixmap);
    if (!img) return {};
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) {
        const unsigned long v = XGetPixel(img, x, kH - 1 - y);
        uint8_t* q = &p[(static_cast<size_t>(y) * kW + x) * 4];
        q[0] = static_cast<uint8_t>((v & img->red_mask) >> 16);
        q[1] = static_cast<uint8_t>((v & img->green_mask) >> 8);
        q[2] = static_cast<uint8_t>(v & img->blue_mask);
        q[3] = 255;
      }
    XDestroyImage(img);
    return p;
  }
};

// Where two window pictures first differ, or "" when they are the same.
std::string FirstDifference(const Picture& a, const Picture& b) {
  if (a.size() != b.size()) return "sizes differ";
  for (size_t i = 0; i < a.size(); i += 4)
    if (a[i] != b[i] || a[i + 1] != b[i + 1] || a[i + 2] != b[i + 2])
      return "pixel (" + std::to_string(i / 4 % kW) + ", " + std::to_string(i / 4 / kW) +
             "): " + std::to_string(a[i]) + "," + std::to_string(a[i + 1]) + "," +
             std::to_string(a[i + 2]) + " against " + std::to_string(b[i]) + "," +
             std::to_string(b[i + 1]) + "," + std::to_string(b[i + 2]);
  return "";
}

struct RectCase {
  const char* label;
  int x, y, w, h;  // window rectangle's corner and size in image pixels
  int rowLength;   // 0: as wide as the rectangle
  int zoom;
  int tileLimit;  // 0: the GL limit
  bool scissor;   // clip to a window rectangle cutting the picture
};

TEST_F(Present, TexturesPutTheSamePixelsAsDrawPixels) {
  ASSERT_EQ(ActivePresentPath(), PresentPath::Textures) << "the renderer offers no texture path";
  // Every pixel different, alpha too, so a swapped channel or a shifted row shows.
  Picture image(60 * 50 * 4);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 37 + i / 240);
  const RectCase cases[] = {
      {"zoom 1, sub-rectangle of a wider image", 5, 7, 37, 23, 60, 1, 0, false},
      {"zoom 3", 100, 50, 13, 9, 0, 3, 0, false},
      {"zoom 2 off the left and bottom edges", -5, -3, 20, 17, 60, 2, 0, false},
      {"one pixel", 60, 60, 1, 1, 0, 1, 0, false},
      {"tiles of 8 at zoom 1", 11, 13, 37, 23, 60, 1, 8, false},
      {"tiles of 7 at zoom 2", 150, 40, 30, 25, 60, 2, 7, false},
      {"zoom 4 scissored", 30, 30, 30, 20, 60, 4, 0, true},
      {"past the right and top edges", 300, 220, 40, 40, 60, 1, 16, false},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.label);
    Picture drawn[2];
    const PresentPath paths[2] = {PresentPath::DrawPixels, PresentPath::Textures};
    for (int p = 0; p < 2; ++p) {
      SetPresentPath(paths[p]);
      SetTextureTileLimit(p == 1 ? c.tileLimit : 0);
      SelectDrawBuffer(0);
      SetColor(0xFF302010u);
      ClearWindow();
      if (c.scissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(40, 35, 70, 50);
      }
      SetPixelZoom(static_cast<float>(c.zoom), static_cast<float>(c.zoom));
      SetPixelStore(1, c.rowLength);
      const uint8_t* first =
          image.data() + (static_cast<size_t>(2) * (c.rowLength ? c.rowLength : c.w) + 3) * 4;
      DrawImageRect(c.x, c.y, c.x + c.w - 1, c.y + c.h - 1, first);
      SetPixelStore(1, 0);
      SetPixelZoom(1, 1);
      glDisable(GL_SCISSOR_TEST);
      SwapAndFlush();
      drawn[p] = Front();
    }
    EXPECT_EQ(FirstDifference(drawn[0], drawn[1]), "");
    // The rectangle did draw: its first pixel is the image's.
    const int px = std::max(c.x, c.scissor ? 40 : 0), py = std::max(c.y, c.scissor ? 35 : 0);
    const int col = (px - c.x) / c.zoom + 3, row = (py - c.y) / c.zoom + 2;
    const uint8_t* want =
        &image[(static_cast<size_t>(row) * (c.rowLength ? c.rowLength : c.w) + col) * 4];
    const uint8_t* got = &drawn[1][(static_cast<size_t>(py) * kW + px) * 4];
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(got[2], want[2]);
  }
}

// Where GL is software, zoom-1 rectangles drawn into the back buffer are copied
// by blits; each case gives the pixels glDrawPixels gives, and only the cases
// a blit can serve are copied.
TEST_F(Present, BlitsPutTheSamePixelsAsDrawPixelsWhereGlIsSoftware) {
  ASSERT_EQ(ActivePresentPath(), PresentPath::Textures) << "the renderer offers no texture path";
  const std::string renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
  if (renderer.find("llvmpipe") == std::string::npos &&
      renderer.find("softpipe") == std::string::npos)
    GTEST_SKIP() << "GL hardware: " << renderer;
  constexpr int kIw = 330, kIh = 250;
  Picture image(static_cast<size_t>(kIw) * kIh * 4);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 41 + i / 1240);
  struct BlitCase {
    const char* label;
    int x, y, w, h;  // window rectangle's corner and size in image pixels
    float zoomX, zoomY;
    int tileLimit;  // 0: the GL limit
    bool scissor;   // clipped to a window rectangle cutting the picture
    bool viewport;  // a viewport smaller than the window
    bool front;     // drawn into the front buffer
    bool blend;     // blending on
    bool copied;
  };
  const BlitCase cases[] = {
      {"whole window, rows of several bands", 0, 0, kW, kH, 1, 1, 0, false, false, false, false,
       true},
      {"sub-rectangle of a wider image", 17, 9, 251, 201, 1, 1, 0, false, false, false, false,
       true},
      {"scissored", 5, 6, 300, 230, 1, 1, 0, true, false, false, false, true},
      {"inside a smaller viewport", 5, 6, 300, 230, 1, 1, 0, false, true, false, false, true},
      {"off every edge", -7, -5, 330, 250, 1, 1, 0, false, false, false, false, true},
      {"tiles of 50, scissored", 3, 4, 240, 190, 1, 1, 50, true, false, false, false, true},
      {"zoom 2 draws a quad", 10, 10, 100, 80, 2, 2, 0, false, false, false, false, false},
      {"mirrored falls back", 200, 10, 100, 80, -1, 1, 0, false, false, false, false, false},
      {"into the front buffer", 10, 10, 200, 150, 1, 1, 0, false, false, true, false, false},
      {"with blending on", 10, 10, 200, 150, 1, 1, 0, false, false, false, true, false},
  };
  for (const BlitCase& c : cases) {
    SCOPED_TRACE(c.label);
    Picture drawn[3];
    for (int p = 0; p < 3; ++p) {  // glDrawPixels, quads, copies where they serve
      SetPresentPath(p == 0 ? PresentPath::DrawPixels : PresentPath::Textures);
      SetFramebufferCopies(p == 2);
      SetTextureTileLimit(p == 0 ? 0 : c.tileLimit);
      SelectDrawBuffer(0);
      SetColor(0xFF302010u);
      ClearWindow();
      if (c.front) {
        SwapAndFlush();
        SelectDrawBuffer(1);
      }
      if (c.scissor) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(40, 35, 170, 150);
      }
      if (c.viewport) glViewport(20, 30, 250, 180);
      if (c.blend) {
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
      }
      SetPixelZoom(c.zoomX, c.zoomY);
      SetPixelStore(1, kIw);
      const long before = FramebufferCopiesMade();
      DrawImageRect(c.x, c.y, c.x + c.w - 1, c.y + c.h - 1, image.data());
      EXPECT_EQ(FramebufferCopiesMade() > before, p == 2 && c.copied) << "path " << p;
      SetPixelStore(1, 0);
      SetPixelZoom(1, 1);
      glDisable(GL_BLEND);
      glDisable(GL_SCISSOR_TEST);
      glViewport(0, 0, kW, kH);
      if (c.front)
        FlushDrawing();
      else
        SwapAndFlush();
      SelectDrawBuffer(0);
      drawn[p] = Front();
    }
    // glDrawPixels alone is not cut to the viewport.
    if (!c.viewport) {
      EXPECT_EQ(FirstDifference(drawn[0], drawn[2]), "");
    }
    EXPECT_EQ(FirstDifference(drawn[1], drawn[2]), "");
    // The rectangle did draw: a pixel inside every clip shows the image.
    const int px = 60, py = 50;
    const int col = static_cast<int>((px - c.x) / std::abs(c.zoomX)),
              row = static_cast<int>((py - c.y) / c.zoomY);
    if (c.zoomX > 0 && !c.blend) {
      const uint8_t* want = &image[(static_cast<size_t>(row) * kIw + col) * 4];
      const uint8_t* got = &drawn[2][(static_cast<size_t>(py) * kW + px) * 4];
      EXPECT_EQ(got[0], want[0]);
      EXPECT_EQ(got[1], want[1]);
      EXPECT_EQ(got[2], want[2]);
    }
  }
}

TEST_F(Present, OverlaysAfterASwapKeepTheSwappedPicture) {
  // The picture reaches the screen by a swap; a message bar drawn into the
  // front buffer afterwards must land on that picture, not on a stale one.
  for (const PresentPath path : {PresentPath::Textures, PresentPath::DrawPixels}) {
    SCOPED_TRACE(path == PresentPath::Textures ? "textures" : "glDrawPixels");
    SetPresentPath(path);
    Picture image(static_cast<size_t>(kW) * kH * 4);
    for (size_t i = 0; i < image.size(); ++i)
      image[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i / 4 * 13 + i % 4 * 50);
    for (int frame = 0; frame < 2; ++frame) {
      SelectDrawBuffer(0);
      image[0] = static_cast<uint8_t>(frame * 99);  // a new picture every frame
      DrawImageRect(0, 0, kW - 1, kH - 1, image.data());
      SwapAndFlush();
    }
    SelectDrawBuffer(1);
    SetOverlayColor(2);
    FillRect(0, 0, kW - 1, 20);
    FlushDrawing();
    SelectDrawBuffer(0);
    Picture expected = image;
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < kW - 1; ++x) {
        uint8_t* q = &expected[(static_cast<size_t>(y) * kW + x) * 4];
        q[0] = q[1] = q[2] = 0;
      }
    EXPECT_EQ(FirstDifference(Front(), expected), "");
    EXPECT_EQ(FirstDifference(Screen(), expected), "");
    // Saving and restoring the shown picture round-trips it exactly.
    SavePicture();
    SelectDrawBuffer(1);
    SetColor(0xFFFFFFFFu);
    FillRect(0, 0, kW, kH);
    RestorePicture();
    SelectDrawBuffer(0);
    EXPECT_EQ(FirstDifference(Screen(), expected), "");
  }
}

TEST_F(Present, ClearOutsideLeavesTheRectangleAsItWas) {
  SelectDrawBuffer(0);
  SetColor(0xFFFFFFFFu);
  ClearWindow();
  SetColor(0xFF202020u);
  ClearOutside(10, 20, 30, 40);
  SwapAndFlush();
  const struct {
    int x, y;
    bool kept;
  } probes[] = {{10, 20, true},    {30, 40, true},  {20, 30, true},  {9, 30, false},
                {31, 30, false},   {20, 19, false}, {20, 41, false}, {0, 0, false},
                {319, 239, false}, {9, 19, false},  {31, 41, false}, {10, 41, false},
                {30, 19, false}};
  const Picture front = Front();
  for (const auto& p : probes) {
    const uint8_t* q = &front[(static_cast<size_t>(p.y) * kW + p.x) * 4];
    EXPECT_EQ(q[0], p.kept ? 255 : 0x20) << p.x << "," << p.y;
  }
}

TEST_F(Present, TextFromTheGlyphTextureMatchesTheBitmaps) {
  ASSERT_EQ(ActivePresentPath(), PresentPath::Textures) << "the renderer offers no texture path";
  MakeFont();
  std::string every;
  for (int c = 1; c < 256; ++c) every += static_cast<char>(c);
  struct TextCase {
    const char* label;
    int x, y;
    uint32_t color;
    bool front, scissor;
  };
  const TextCase cases[] = {
      {"over a picture, back buffer", 3, 120, 0xFF0000FFu, false, false},
      {"into the front buffer", 3, 60, 0xFFFFFFFFu, true, false},
      {"scissored", 3, 30, 0xFF20A0C0u, false, true},
      {"off the left and bottom edges", -5, 1, 0xFF00FF00u, false, false},
  };
  Picture image(static_cast<size_t>(kW) * kH * 4);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 29 + i / 1280);
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.label);
    Picture drawn[2];
    const PresentPath paths[2] = {PresentPath::DrawPixels, PresentPath::Textures};
    for (int p = 0; p < 2; ++p) {
      SetPresentPath(paths[p]);
      SelectDrawBuffer(0);
      DrawImageRect(0, 0, kW - 1, kH - 1, image.data());
      if (c.front) {
        SwapAndFlush();
        SelectDrawBuffer(1);
      }
      if (c.scissor) ClipTo(20, 25, 100, 9);
      SetColor(c.color);
      // Rows of two pieces: the second goes on from where the first left the
      // raster position.
      for (size_t k = 0; k * 18 < every.size(); ++k) {
        if (k % 2 == 0) SetRasterPos(c.x, c.y + static_cast<int>(k / 2) * 14);
        DrawText(every.substr(k * 18, 18).c_str());
        DrawText("");
      }
      ClipTo(0, 0, kW, kH);
      glDisable(GL_SCISSOR_TEST);
      if (c.front)
        FlushDrawing();
      else
        SwapAndFlush();
      SelectDrawBuffer(0);
      drawn[p] = Front();
    }
    EXPECT_EQ(FirstDifference(drawn[0], drawn[1]), "");
    EXPECT_NE(FirstDifference(drawn[1], image), "") << "no text was drawn";
  }
}

TEST_F(Present, AKeptBackBufferHoldsTheLastPictureUntilTheWindowChanges) {
  for (const PresentPath path : {PresentPath::Textures, PresentPath::DrawPixels}) {
    SCOPED_TRACE(path == PresentPath::Textures ? "textures" : "glDrawPixels");
    SetPresentPath(path);
    DeleteGLContext();  // a new context knows nothing of its back buffer
    MakeGLContext();
    SetPixelProjection(kW, kH);
    EXPECT_FALSE(BackBufferKept());
    Picture image(static_cast<size_t>(kW) * kH * 4);
    for (size_t i = 0; i < image.size(); ++i)
      image[i] = i % 4 == 3 ? 255 : static_cast<uint8_t>(i / 4 * 7 + i % 4 * 60);
    SelectDrawBuffer(0);
    DrawImageRect(0, 0, kW - 1, kH - 1, image.data());
    SwapAndFlush();
    // A swap that leaves the back buffer undefined keeps nothing; a copy to the front keeps it.
    const bool kept = path == PresentPath::DrawPixels || ProbedSwapKind() != SwapKind::FrontFollows;
    ASSERT_EQ(BackBufferKept(), kept);
    if (!kept) continue;
    // What a turn leaves out is still there from the last one.
    SetOverlayColor(2);
    FillRect(10, 10, 30, 20);
    SwapAndFlush();
    Picture expected = image;
    for (int y = 10; y < 20; ++y)
      for (int x = 10; x < 30; ++x) {
        uint8_t* q = &expected[(static_cast<size_t>(y) * kW + x) * 4];
        q[0] = q[1] = q[2] = 0;
      }
    EXPECT_EQ(FirstDifference(Front(), expected), "");
    EXPECT_TRUE(BackBufferKept());
  }
  // A new size is a new back buffer.
  SetWindowBounds(200, 200 + kW + 40, 200, 200 + kH);
  ApplyWindowBounds();
  int w = 0, h = 0;
  for (int i = 0; i < 200 && w != kW + 40; ++i) {
    PumpMessages();
    GetClientSize(&w, &h);
  }
  ASSERT_EQ(w, kW + 40);
  EXPECT_FALSE(BackBufferKept());
}

// Each presented frame is one line of the log, on both present paths; a
// present with the variable unset writes nothing.
TEST_F(Present, ThePresentLogHasALinePerFrame) {
  char name[] = "/tmp/pixmo-present-log-XXXXXX";
  const int fd = mkstemp(name);
  ASSERT_GE(fd, 0);
  close(fd);
  const Picture image(static_cast<size_t>(kW) * kH * 4, 90);
  setenv("PIXMO_PRESENT_LOG", name, 1);
  for (PresentPath path : {PresentPath::Textures, PresentPath::DrawPixels}) {
    SetPresentPath(path);
    for (int f = 0; f < 3; ++f) {
      DrawImageRect(0, 0, kW - 1, kH - 1, image.data());
      SwapAndFlush();
    }
  }
  unsetenv("PIXMO_PRESENT_LOG");
  SwapAndFlush();
  std::ifstream in(name);
  std::vector<long long> times;
  for (std::string line; std::getline(in, line);) {
    ASSERT_FALSE(line.empty());
    ASSERT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << line;
    times.push_back(std::stoll(line));
  }
  std::remove(name);
  ASSERT_EQ(times.size(), 6u);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_LE(times[i - 1], times[i]);
}

}  // namespace
