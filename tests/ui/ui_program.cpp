/*
 * Drives a running program from outside, through the X server: keys and pointer moves go out
 * through an XSender, and what the program drew comes back as pixels of the root window. PickItem
 * and MenuCommand both open a menu with AltTap, give it time to appear and then send the keys that
 * choose an item. TempDir and Samplegen prepare the folder and the pictures a test works on.
 */
#include "ui_program.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace uitest {

namespace fs = std::filesystem;

namespace {
// Windows of the program come and go while the test looks for them: a window that went away
// between listing and asking is no failure of the test.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
// Runs before main, as the initializer of a global. The handler serves the whole process; Xlib's
// default one would end the test program at the first protocol error.
const auto g_errors = XSetErrorHandler(IgnoreXError);
}  // namespace

std::vector<uint32_t> Grab(Display* d, int x, int y, int w, int h) {
  std::vector<uint32_t> out;
  // A rectangle reaching off the screen is a protocol error, which the handler above swallows; the
  // null image then gives an empty result.
  XImage* im = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!im) return out;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      out.push_back(static_cast<uint32_t>(XGetPixel(im, col, row) & 0xFFFFFF));
  XDestroyImage(im);
  return out;
}

void Type(XSender& x, const std::string& text) {
  for (char c : text) {
    // Latin-1 keysyms equal their character codes, so letters and digits need no table.
    unsigned long sym = static_cast<unsigned char>(c);
    bool shift = false;
    if (c == '.')
      sym = XK_period;
    else if (c == '/')
      sym = XK_slash;
    else if (c == '-')
      sym = XK_minus;
    else if (c == '_')
      sym = XK_minus, shift = true;
    else if (c == '#')
      sym = XK_3, shift = true;
    if (shift) x.Key(XK_Shift_L, true);
    x.Tap(sym);
    if (shift) x.Key(XK_Shift_L, false);
    x.Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void AltTap(XSender& x, unsigned long keysym) {
  x.Key(XK_Alt_L, true);
  x.Tap(keysym);
  x.Key(XK_Alt_L, false);
  x.Sync();
}

void PickItem(XSender& x, unsigned long menuKey, int downs) {
  AltTap(x, menuKey);
  // Keys sent before the menu is up would go to the window instead.
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  for (int i = 0; i < downs; ++i) x.Tap(XK_Down);
  x.Tap(XK_Return);
  x.Sync();
}

void MenuCommand(XSender& x, unsigned long menuKey, unsigned long itemKey) {
  AltTap(x, menuKey);
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  x.Tap(itemKey);
  x.Sync();
}

void Click(XSender& x, int sx, int sy) {
  x.MoveTo(sx, sy);
  x.Sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  x.Button(1, true);
  x.Button(1, false);
  x.Sync();
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/pixmo-ui-XXXXXX";
  if (mkdtemp(tmpl)) path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path, ec);
}

void Samplegen(const fs::path& dir, const std::string& args) {
  const std::string cmd = "cd " + dir.string() + " && " PIXMO_BIN_DIR "/samplegen " + args;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error(cmd);
}

}  // namespace uitest
