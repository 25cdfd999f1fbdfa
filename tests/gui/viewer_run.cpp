/*
 * Lets tests compare what a window really shows on the screen. ClientOf finds the area under the
 * menu bar, Grab reads pixels of it from the root window, and All and Any judge them. Viewer gives
 * each test a temporary folder that Samplegen fills.
 */
#include "viewer_run.h"

// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdlib>

namespace fs = std::filesystem;

Client ClientOf(XSender& x, unsigned long top) {
  Client c;
  int sx, sy, w, h;
  x.Geometry(top, &sx, &sy, &w, &h);
  constexpr int kMenuBar = 25;
  c.x = sx;
  c.y = sy + kMenuBar;
  c.w = w;
  c.h = h - kMenuBar;
  return c;
}

unsigned long Shown(XSender& x, const std::string& title, Client* c) {
  const unsigned long top = FindWindow(x.display(), title);
  // The caller's rectangle stays untouched here, so check the result before using it.
  if (top == 0) return 0;
  *c = ClientOf(x, top);
  x.MoveTo(c->x + 1, c->y + 1);
  return top;
}

std::vector<uint32_t> Grab(Display* d, const Client& c, int left, int bottom, int w, int h) {
  std::vector<uint32_t> out;
  // Bottom-based offsets become a top row: height 144, bottom 52 and h 40 give c.y + 52.
  XImage* im = XGetImage(d, DefaultRootWindow(d), c.x + left, c.y + c.h - bottom - h,
                         static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!im) return out;
  for (int row = h - 1; row >= 0; --row)
    for (int col = 0; col < w; ++col)
      out.push_back(static_cast<uint32_t>(XGetPixel(im, col, row) & 0xFFFFFF));
  XDestroyImage(im);
  return out;
}

bool All(const std::vector<uint32_t>& px, uint32_t value) {
  // A failed grab is empty and must not pass as a match.
  if (px.empty()) return false;
  for (uint32_t p : px)
    if (p != value) return false;
  return true;
}

bool Any(const std::vector<uint32_t>& px, uint32_t value) {
  for (uint32_t p : px)
    if (p == value) return true;
  return false;
}

void Viewer::SetUp() {
  // mkdtemp fills in the name in place, so this is a writable array.
  char tmpl[] = "/tmp/pixmo-viewer-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
}

void Viewer::TearDown() { fs::remove_all(dir_); }

void Viewer::Samplegen(const std::string& args) {
  const std::string cmd = std::string(PIXMO_BIN_DIR "/samplegen ") + args;
  // The shell handles redirections and pipes in args.
  ASSERT_EQ(std::system(("cd " + dir_.string() + " && " + cmd).c_str()), 0) << cmd;
}
