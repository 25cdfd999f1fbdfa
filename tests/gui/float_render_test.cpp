// Float renders in the window: a sequence of OpenEXR frames whose data window moves inside one
// display window, with a second layer. A layer chosen by key or menu shows on every frame, the
// exposure keys brighten the picture, the window keeps its size as the data window moves.
#include <ImathBox.h>
#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfOutputFile.h>
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include "gui_support.h"
#include "viewer_run.h"

namespace {

// A frame: the top level solid red, the layer "spec" solid green, over a data window at `x0, y0`.
void WriteFrame(const std::string& path, int x0, int y0, float red, float green) {
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(63, 47));
  const Imath::Box2i data(Imath::V2i(x0, y0), Imath::V2i(x0 + 31, y0 + 21));
  Imf::Header h(display, data);
  const char* names[] = {"R", "G", "B", "spec.R", "spec.G", "spec.B"};
  const float values[] = {red, 0, 0, 0, green, 0};
  for (const char* n : names) h.channels().insert(n, Imf::Channel(Imf::FLOAT));
  std::vector<std::vector<float>> planes(6, std::vector<float>(32 * 22));
  Imf::FrameBuffer fb;
  for (int c = 0; c < 6; ++c) {
    std::fill(planes[c].begin(), planes[c].end(), values[c]);
    char* base = reinterpret_cast<char*>(planes[c].data()) - (x0 + y0 * 32) * 4;
    fb.insert(names[c], Imf::Slice(Imf::FLOAT, base, 4, 32 * 4));
  }
  Imf::OutputFile out(path.c_str(), h);
  out.setFrameBuffer(fb);
  out.writePixels(22);
}

uint32_t SrgbByte(double v) {
  const double e = v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return uint32_t(e <= 0 ? 0 : e >= 1 ? 255 : int(e * 255 + 0.5));
}

TEST_F(Viewer, LayersAndExposureOfAFloatSequence) {
  const float red = 0.5f, green = 0.25f;
  for (int f = 1; f <= 4; ++f)
    WriteFrame((dir_ / ("shot." + std::to_string(f) + ".exr")).string(), 4 * f, 3 * f, red, green);
  const uint32_t shownRed = SrgbByte(red) << 16, shownGreen = SrgbByte(green) << 8;
  const uint32_t brighterGreen = SrgbByte(green * std::sqrt(2.0)) << 8;
  Program run = Start({"-r", "8", "shot.#.exr"}, dir_);
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: shot.#.exr - 64x48 - 1:1");
  ASSERT_NE(top, 0u) << run.Output();
  const Client c = ClientOf(x, top);
  auto grab = [&] { return Grab(x.display(), c, 0, 0, c.w, c.h); };
  EXPECT_TRUE(PollFor([&] { return Any(grab(), shownRed); }));
  int w0, h0, unused;
  x.Geometry(top, &unused, &unused, &w0, &h0);

  x.Tap(XK_v);  // the next layer: spec
  EXPECT_TRUE(PollFor([&] { return Any(grab(), shownGreen); })) << x.Title(top);
  EXPECT_TRUE(PollFor([&] { return x.Title(top).find("[spec]") != std::string::npos; }))
      << x.Title(top);
  // Every frame that plays from now on is of that layer, and none changes the window's size.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  bool sawRed = false;
  while (std::chrono::steady_clock::now() < until) {
    sawRed = sawRed || Any(grab(), shownRed);
    int w, h;
    x.Geometry(top, &unused, &unused, &w, &h);
    EXPECT_EQ(w, w0);
    EXPECT_EQ(h, h0);
    usleep(50 * 1000);
  }
  EXPECT_FALSE(sawRed);

  x.Tap(XK_y);  // half a stop brighter
  EXPECT_TRUE(PollFor([&] { return Any(grab(), brighterGreen); }));
  EXPECT_TRUE(PollFor([&] { return x.Title(top).find("[+0.5 stops spec]") != std::string::npos; }))
      << x.Title(top);
  x.Tap(XK_o);  // exposure 0 again
  EXPECT_TRUE(PollFor([&] { return Any(grab(), shownGreen) && !Any(grab(), brighterGreen); }));

  // View > Layer... lists the layers; the first is the file's own.
  x.Key(XK_Alt_L, true);
  x.Tap(XK_v);
  x.Key(XK_Alt_L, false);
  usleep(300 * 1000);
  x.Tap(XK_y);
  usleep(300 * 1000);
  x.Tap(XK_Down);
  x.Tap(XK_Return);
  EXPECT_TRUE(PollFor([&] { return Any(grab(), shownRed) && !Any(grab(), shownGreen); }))
      << x.Title(top);
  EXPECT_TRUE(PollFor([&] { return x.Title(top).find("[default]") != std::string::npos; }))
      << x.Title(top);
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

// Solid red over the data window `x0, y0` - `x1, y1` of a 64 x 48 display window, without A.
void WriteRed(const std::string& path, int x0, int y0, int x1, int y1) {
  const Imath::Box2i display(Imath::V2i(0, 0), Imath::V2i(63, 47));
  const Imath::Box2i data(Imath::V2i(x0, y0), Imath::V2i(x1, y1));
  const int w = x1 - x0 + 1, h = y1 - y0 + 1;
  Imf::Header header(display, data);
  const char* names[] = {"R", "G", "B"};
  const float values[] = {0.5f, 0, 0};
  for (const char* n : names) header.channels().insert(n, Imf::Channel(Imf::FLOAT));
  std::vector<std::vector<float>> planes(3, std::vector<float>(size_t(w) * h));
  Imf::FrameBuffer fb;
  for (int c = 0; c < 3; ++c) {
    std::fill(planes[c].begin(), planes[c].end(), values[c]);
    char* base = reinterpret_cast<char*>(planes[c].data()) - (x0 + int64_t(y0) * w) * 4;
    fb.insert(names[c], Imf::Slice(Imf::FLOAT, base, 4, size_t(w) * 4));
  }
  Imf::OutputFile out(path.c_str(), header);
  out.setFrameBuffer(fb);
  out.writePixels(h);
}

// Frames whose data covers the picture have no matte, the others one for what they leave: the
// matte view, chosen while the header at hand is the first frame's (covered, no matte), shows
// every frame as its matte (a covered one all opaque) and never falls back to the colours.
TEST_F(Viewer, TheMatteViewOfASequenceStaysOnFramesWithoutAMatte) {
  WriteRed((dir_ / "move.1.exr").string(), 0, 0, 63, 47);
  WriteRed((dir_ / "move.2.exr").string(), 4, 3, 35, 24);
  WriteRed((dir_ / "move.3.exr").string(), -8, -8, 70, 60);
  WriteRed((dir_ / "move.4.exr").string(), 20, 10, 51, 31);
  const uint32_t shownRed = SrgbByte(0.5) << 16;
  Program run = Start({"-r", "8", "move.#.exr"}, dir_);
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: move.#.exr - 64x48 - 1:1");
  ASSERT_NE(top, 0u) << run.Output();
  const Client c = ClientOf(x, top);
  auto grab = [&] { return Grab(x.display(), c, 0, 0, c.w, c.h); };
  EXPECT_TRUE(PollFor([&] { return Any(grab(), shownRed); }));
  x.Tap(XK_a);
  EXPECT_TRUE(PollFor([&] { return !Any(grab(), shownRed) && Any(grab(), 0xFFFFFF); }));
  // Two passes over the four frames at 8 per second.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1000);
  bool sawRed = false, sawClear = false, sawOpaque = false;
  while (std::chrono::steady_clock::now() < until) {
    const std::vector<uint32_t> px = grab();
    sawRed = sawRed || Any(px, shownRed);
    sawClear = sawClear || Any(px, 0x000000);
    sawOpaque = sawOpaque || std::count(px.begin(), px.end(), 0xFFFFFFu) == 64 * 48;
    usleep(20 * 1000);
  }
  EXPECT_FALSE(sawRed);
  EXPECT_TRUE(sawClear);
  EXPECT_TRUE(sawOpaque);
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0) << run.Output();
}

}  // namespace
