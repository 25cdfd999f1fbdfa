// The window and sound part of the program (FLTK, GL, X, ALSA) is a module that main loads the
// first time a window or a sound device is needed, so text jobs (-c, --verify) start without
// those libraries. Its entry installs the hooks of every window layer over main's stand-ins.
#pragma once

struct WindowPart {
  void (*afterOptions)();  // the control bar and the --sound track of the command line
  void (*finish)();        // histogram windows still open, the track still playing
  bool (*soundDeviceAvailable)();
  void (*runViewer)();  // the viewer with the command line's sound track
};

// File name of the module: beside pixmo in the build, in lib/pixmo under an install prefix.
inline constexpr const char* kWindowPartFile = "pixmo-window.so";

extern "C" {
// Installs the hooks (the first thing it does is prepare X for threads) and returns the part.
const WindowPart* pixmo_install_window_part();
using InstallWindowPartEntry = const WindowPart* (*)();
}
