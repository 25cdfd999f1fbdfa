// The image window's menu bar: File, View and Help, and what their commands do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Fl_Menu_Item;

enum MenuCommandId {
  kCmdOpenImage = 40001,
  kCmdOpenAnimation = 40002,
  kCmdRedChannel = 40003,
  kCmdBlueChannel = 40004,
  kCmdGreenChannel = 40005,
  kCmdAlphaChannel = 40006,
  kCmdAllChannels = 40007,
  kCmdExit = 40008,
  kCmdLuminance = 40009,
  kCmdSaveImage = 40010,
  kCmdSaveAnimation = 40011,
  kCmdRevert = 40012,
  kCmdAbout = 40013,
  kCmdKeyboardHelp = 40014,
  kCmdCommandLineHelp = 40015,
  kCmdAnimationHelp = 40016,
  kCmdOpenSaveHelp = 40017,
  kCmdManipulationsHelp = 40018,
  kCmdMouseHelp = 40019,
  kCmdControlBar = 40022,
  kCmdImportSound = 40023,
  kCmdToggleSound = 40024,
  kCmdWatchFolder = 40041,  // --watch switched on or off for the shown animation
  kCmdLayer = 40042,        // the layers of the shown file to choose from
};

// One entry of the menus as the user sees it: "&" marks the mnemonic, "\t" the shortcut shown.
struct MenuEntry {
  const char* menu;  // "&File", "&View", "&Help"
  const char* text;  // null for a separator
  int command;
};
// Every entry in order.
const MenuEntry* MenuEntries(int* count);

// What the shell does for the menus: the open commands hand it the chosen file.
struct OpenChoice {
  std::string path;
  bool animation = false;
  int32_t endFrame = 0;  // 0: found on disk
  int32_t zoom = 1, shrink = 1;
  bool zBuffer = false;  // keep loading the Z plane in this animation
};
struct MenuHooks {
  // The choice becomes the pending open (an animation's path becomes a frame pattern).
  void (*setPendingOpen)(const OpenChoice& choice) = nullptr;
  // Opens the pending name, again while a name is pending (from the empty window).
  void (*openPending)() = nullptr;
  // Help page 1 to 6 as the help pages print it ("%%" for a percent sign).
  const char* (*helpPage)(int page) = nullptr;
};
void SetMenuHooks(const MenuHooks& hooks);

// The menus as the menu bar takes them: each item's label without the shortcut text, which the
// bar draws from the item's shortcut key.
const Fl_Menu_Item* MenuBarItems();
// Adds the three menus to the window's menu bar.
void FillMenuBar();
// The files of a drop as the desktop hands them over: one "file://" URI (percent-encoded) or
// plain path a line; other URIs and empty lines are left out.
std::vector<std::string> DroppedPaths(const std::string& text);
// What a drop opens, as File > Open does: a file as an image; a folder as the animation of
// the first file in it (by name). False with *why set when nothing can be opened.
bool DropChoice(const std::string& path, OpenChoice* choice, std::string* why);
// A drop on the picture window: the first dropped file opens as if chosen in File > Open.
void OpenDropped(const char* text);
// A command of the menus (40001 to 40024; others are ignored) or of the control bar.
void MenuCommand(int window, unsigned command, long parameter);
