// The real pixmo driven as a user drives it: started in a folder of its own with its own HOME,
// read back from the screen through the X server, its output collected.
#pragma once

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gui_support.h"

namespace uitest {

struct Program {
  int pid = -1;
  int out = -1;  // standard output and error together
  std::string seen;
  // Adds what the program has printed so far and returns all of it.
  const std::string& Output();
  // Exit status; -1 when the program did not end in time (it is killed).
  int Finish(int seconds);
};

// `env` entries are "NAME=VALUE" set for the program only.
Program Start(const std::vector<std::string>& args, const std::filesystem::path& dir,
              const std::vector<std::string>& env = {});

// Polls until `ok` holds; the limit only catches a hung program.
bool PollFor(const std::function<bool()>& ok, int limitMs = 8000);

// 0xRRGGBB pixels of a screen rectangle, rows from the top.
std::vector<uint32_t> Grab(Display* d, int x, int y, int w, int h);

// Types text as key taps (letters, digits, '.', '/', '_', '-', '#').
void Type(XSender& x, const std::string& text);
// Key with Alt held, as a menu's mnemonic is opened.
void AltTap(XSender& x, unsigned long keysym);
void Click(XSender& x, int sx, int sy);

// A fresh temporary folder for one test, removed by the destructor.
struct TempDir {
  TempDir();
  ~TempDir();
  std::filesystem::path path;
};

// Numbered native pictures made by samplegen in `dir`.
void Samplegen(const std::filesystem::path& dir, const std::string& args);

}  // namespace uitest
