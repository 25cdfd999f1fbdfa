/*
 * Runs the viewer as a child process on a generated sequence and observes its playback from
 * outside, in two ways. One grabs the top rows of its window and turns red pixels back into text
 * by matching them against the fixed font; the other reads the log of present times, from which
 * PresentRate works out a rate. Constructing a ViewerPlayback makes the frames, forks the viewer
 * and looks for its window; a failure there sets error_ and leaves no view, so WaitForMemory
 * returns false at once.
 */
#include "status_reader.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "display/font.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every character the status line can hold, space last (it matches blank cells).
// The status line's characters first, then every other printable one (messages).
const char kCharacters[] =
    "0123456789:-.,[]?FBSTDMPemskdino "
    "!\"#$%&'()*+/;<=>@ACEGHIJKLNOQRUVWXYZ\\^_`abcfghjlpqrtuvwxyz{|}~";

// The margins accept slightly off reds, while white fails on its green and blue. Callers must keep
// x and y inside the picture.
bool Red(const unsigned char* rgb, int width, int x, int y) {
  const unsigned char* p = rgb + (static_cast<size_t>(y) * width + x) * 3;
  return p[0] >= 200 && p[1] < 60 && p[2] < 60;
}

// Compares both ways: ink must be red and blank cells must not be, so a glyph cannot match as part
// of a larger one. Columns outside the picture count as blank, which lets a cell overhang either
// edge.
bool GlyphAt(const unsigned char* rgb, int width, int top, int x, unsigned char c) {
  const int h = kFixedFont.height;
  for (int r = 0; r < h; ++r)
    for (int b = 0; b < kFixedFont.advance[c] && b < 8; ++b) {
      const bool ink = kFixedFont.rows[c][r] & (0x80 >> b);
      const bool red = x + b >= 0 && x + b < width && Red(rgb, width, x + b, top + r);
      if (ink != red) return false;
    }
  return true;
}

// Looks only at direct children of the root window and gives 0 when none fits, which the caller
// takes as a reason to try again.
Window FindTop(Display* d) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window found = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    XWindowAttributes a;
    if (XFetchName(d, children[i], &name) && name) {
      if (std::strncmp(name, "Pixmo:", 6) == 0 && XGetWindowAttributes(d, children[i], &a) &&
          a.map_state == IsViewable)
        found = children[i];
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

// The GL client area: the largest child of the top-level window.
Window FindView(Display* d, Window top, int* w, int* h) {
  Window root, parent, *children = nullptr;
  unsigned n = 0;
  Window best = 0;
  long bestArea = 0;
  if (!XQueryTree(d, top, &root, &parent, &children, &n)) return 0;
  for (unsigned i = 0; i < n; ++i) {
    XWindowAttributes a;
    if (XGetWindowAttributes(d, children[i], &a) &&
        static_cast<long>(a.width) * a.height > bestArea) {
      // The strict comparison above keeps the first of equally large children; w and h are written
      // only when a child is taken.
      bestArea = static_cast<long>(a.width) * a.height;
      best = children[i];
      *w = a.width;
      *h = a.height;
    }
  }
  if (children) XFree(children);
  return best;
}

std::string ReadStatus(Display* d, Window view, int width) {
  // The line's base row is 15 above the bottom of the top row band.
  const int top = 15 + kFixedFont.descent - kFixedFont.height;
  // Comes to 15 plus the font's descent, so the grab ends with the last glyph row.
  const int rows = top + kFixedFont.height;
  if (top < 0) return "";
  XImage* img = XGetImage(d, view, 0, 0, width, rows, AllPlanes, ZPixmap);
  if (!img) return "";
  std::vector<unsigned char> rgb(static_cast<size_t>(width) * rows * 3);
  auto shift = [](unsigned long m) {
    int s = 0;
    // Testing m first ends the loop for an empty mask, which has no set bit to find.
    while (m && !(m & 1)) {
      m >>= 1;
      ++s;
    }
    return s;
  };
  const int rs = shift(img->red_mask), gs = shift(img->green_mask), bs = shift(img->blue_mask);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < width; ++x) {
      const unsigned long p = XGetPixel(img, x, y);
      unsigned char* q = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // The cast drops the bits above the channel: with mask 0xFF0000 the shift is 16 and the low
      // byte left is red.
      q[0] = static_cast<unsigned char>(p >> rs);
      q[1] = static_cast<unsigned char>(p >> gs);
      q[2] = static_cast<unsigned char>(p >> bs);
    }
  XDestroyImage(img);
  return DecodeRedText(rgb.data(), width, rows, top);
}

}  // namespace

// Takes the number directly before the last "FPS": "6 F Mem 25.00FPS" gives 25, while "25.00 FPS"
// gives -1 because nothing stands between the space and the letters.
double StatusRate(const std::string& line) {
  const size_t fps = line.rfind("FPS");
  if (fps == std::string::npos) return -1;
  const size_t space = line.rfind(' ', fps);
  // Without a space, npos + 1 wraps to 0 in the length as well, so the piece is everything before
  // "FPS".
  const std::string number =
      line.substr(space == std::string::npos ? 0 : space + 1, fps - space - 1);
  char* end = nullptr;
  const double v = std::strtod(number.c_str(), &end);
  return end && *end == '\0' && !number.empty() ? v : -1;
}

// Finds the first and last red columns, then reads glyphs from left to right between them. One
// unmatched cell rejects the whole attempt, so the result is a complete line or an empty string.
std::string DecodeRedText(const unsigned char* rgb, int width, int height, int top) {
  const int h = kFixedFont.height;
  if (top < 0 || top + h > height) return "";
  int left = -1, right = -1;
  for (int x = 0; x < width; ++x)
    for (int r = 0; r < h; ++r)
      if (Red(rgb, width, x, top + r)) {
        if (left < 0) left = x;
        right = x;
      }
  if (left < 0) return "";
  // The first glyph's ink may start anywhere in its cell: try each offset.
  for (int k = 0; k < kFixedFont.cellWidth; ++k) {
    std::string text;
    bool ok = true;
    for (int x = left - k; x <= right && ok;) {
      ok = false;
      for (const char* c = kCharacters; *c; ++c) {
        const auto u = static_cast<unsigned char>(*c);
        // A zero advance would match without comparing anything and leave x where it is, so the
        // loop would never end.
        if (kFixedFont.advance[u] > 0 && GlyphAt(rgb, width, top, x, u)) {
          text += *c;
          x += kFixedFont.advance[u];
          ok = true;
          break;
        }
      }
    }
    if (ok) {
      while (!text.empty() && text.back() == ' ') text.pop_back();
      return text;
    }
  }
  return "";
}

ViewerPlayback::ViewerPlayback(const std::string& binFolder, int width, int height, int frames,
                               const char* pattern, const std::vector<std::string>& options,
                               const std::string& pixmoFolder) {
  char tmpl[] = "/tmp/pixmo-bench-present-XXXXXX";
  if (!mkdtemp(tmpl)) {
    error_ = "no temporary folder";
    return;
  }
  dir_ = tmpl;
  const std::filesystem::path dir = dir_;
  // std::system returns only after the generator ends, so the frames are written before the viewer
  // starts.
  const std::string cmd = "'" + binFolder + "samplegen' -p " + pattern + " -c 1 -W " +
                          std::to_string(width) + " -H " + std::to_string(height) + " -o '" +
                          (dir / "shot.@").string() + "' -n 1 " + std::to_string(frames) +
                          " > /dev/null";
  if (std::system(cmd.c_str()) != 0) {
    error_ = "samplegen failed";
    return;
  }
  const std::string pixmo = (pixmoFolder.empty() ? binFolder : pixmoFolder) + "pixmo";
  const std::string sequence = (dir / "shot.").string();
  pid_ = fork();
  if (pid_ == 0) {
    // Set after the fork, so only the child sees these variables; whatever it keeps under HOME
    // lands in the temporary folder.
    setenv("HOME", dir_.c_str(), 1);
    setenv("PIXMO_PRESENT_LOG", (dir_ + "/presents.log").c_str(), 1);
    const int devnull = open("/dev/null", O_RDWR);
    dup2(devnull, 0);
    dup2(devnull, 1);
    dup2(devnull, 2);
    // A rate no machine reaches: the viewer never waits for a frame to be due.
    std::vector<std::string> args = {"pixmo", "-r", "1000"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(sequence);
    std::vector<char*> argv;
    // The pointers refer to the strings in args, which must not change from here until execv.
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(pixmo.c_str(), argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and stdio buffers copied from the
    // parent, which would otherwise run or be flushed twice.
    _exit(127);
  }
  display_ = XOpenDisplay(nullptr);
  if (!display_) {
    error_ = "no X display";
    return;
  }
  const auto start = Clock::now();
  int h = 0;
  // Polls because the window appears some time after the fork; a top-level window that has no
  // child yet also means another try.
  while (!view_ && Clock::now() - start < std::chrono::seconds(60)) {
    if (Window top = FindTop(display_)) view_ = FindView(display_, top, &viewWidth_, &h);
    if (!view_) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!view_) error_ = "no pixmo window";
}

// A stopped process acts on SIGTERM only once continued, so SIGCONT goes first or waitpid could
// hang after Pause. The folder goes last, when the child no longer writes its log there.
ViewerPlayback::~ViewerPlayback() {
  if (display_) XCloseDisplay(display_);
  if (pid_ > 0) {
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

std::string ViewerPlayback::Line() {
  return view_ ? ReadStatus(display_, view_, viewWidth_) : std::string();
}

// On a timeout the last line read goes into error_, showing what the viewer displayed instead.
bool ViewerPlayback::WaitForMemory(double seconds) {
  if (!view_) return false;
  std::string line;
  const auto start = Clock::now();
  while (std::chrono::duration<double>(Clock::now() - start).count() < seconds) {
    line = Line();
    if (line.find(" Mem ") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  error_ = "frames never came from memory; last line \"" + line + "\"";
  return false;
}

// Reads the whole log again on each call, turning microseconds into seconds: 2500000 becomes 2.5.
// A log that does not exist yet gives an empty list, and callers use the size as a mark for where
// a reading starts.
std::vector<double> ViewerPlayback::Presents() const {
  std::vector<double> times;
  std::ifstream in(dir_ + "/presents.log");
  for (long long us; in >> us;) times.push_back(static_cast<double>(us) / 1e6);
  return times;
}

// Counts intervals, not presents: times 0, 0.02 and 0.04 from index 0 to 2 give 2 / 0.04 = 50 per
// second. An empty or out-of-range span gives 0, which callers treat as no reading.
double PresentRate(const std::vector<double>& times, size_t from, size_t to) {
  if (to <= from || to >= times.size() || times[to] <= times[from]) return 0;
  return static_cast<double>(to - from) / (times[to] - times[from]);
}

// SIGSTOP cannot be caught or ignored, so the viewer leaves the processor to the other side being
// timed until Resume.
void ViewerPlayback::Pause() {
  if (pid_ > 0) kill(pid_, SIGSTOP);
}

void ViewerPlayback::Resume() {
  if (pid_ > 0) kill(pid_, SIGCONT);
}
