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
#include "pixmo_program.h"

namespace uitest {

// 0xRRGGBB pixels of a screen rectangle, rows from the top.
std::vector<uint32_t> Grab(Display* d, int x, int y, int w, int h);

// Types text as key taps (letters, digits, '.', '/', '_', '-', '#').
void Type(XSender& x, const std::string& text);
// Key with Alt held, as a menu's mnemonic is opened.
void AltTap(XSender& x, unsigned long keysym);
// Opens a menu with its letter and picks the item `downs` arrow presses below the title.
void PickItem(XSender& x, unsigned long menuKey, int downs);
// Opens a menu with its letter and picks an item by its own letter.
void MenuCommand(XSender& x, unsigned long menuKey, unsigned long itemKey);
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
