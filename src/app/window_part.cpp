#include "app/window_part.h"

#include <cstdio>
#include <string>
#include <vector>

#include "app/install.h"
#include "display/empty_window.h"
#include "display/event_queue.h"
#include "display/window.h"
#include "imagefile/analyser.h"
#include "imagefile/geometry.h"
#include "shell/help.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "sound/device.h"
#include "ui/control_bar.h"
#include "ui/last_folder.h"
#include "ui/menu.h"
#include "ui/sound_commands.h"
#include "ui/timeline_strip.h"
#include "ui/window_icon.h"
#include "viewer/window/histogram_window.h"
#include "viewer/window/viewer_loop.h"

namespace {
void WindowMessageBox(const char* text, const char* title) { DisplayMessageBox(title, text); }
// 0 without a display: the geometry then uses its headless screen size.
bool ScreenSize(int* width, int* height) {
  *width = GetScreenInfo(1);
  *height = GetScreenInfo(2);
  return *width > 0 && *height > 0;
}
bool ClientSize(int* width, int* height) {
  *width = *height = -1;
  GetClientSize(width, height);
  return *width >= 0 && *height >= 0;
}

// The track given with --sound, for the animations of the command line; a file chosen in a
// menu replaces them, and with them the track.
std::string gCommandLineSound;

void AfterOptions() {
  if (gOptions.controlBar && !ControlBarOpen()) ToggleControlBar();
  if (!gOptions.soundFile.empty()) {
    std::string why;
    if (CommandLineSoundUsable(gOptions.soundFile.c_str(), &why))
      gCommandLineSound = gOptions.soundFile;
    else
      std::fprintf(stderr, "pixmo: %s: cannot be played as the sound track: %s\n",
                   gOptions.soundFile.c_str(), why.c_str());
  }
}

void RunViewerWithSound() {
  PrepareCommandLineSound(gCommandLineSound.c_str(), gStart.isAnimation != 0);
  RunViewer();
  // The track belongs to the animation that was shown: it must not play on under the next
  // file, nor be left running when the program ends (its worker thread would abort the exit).
  StopSoundTrack();
}

void Finish() {
  // A histogram window left open is still being looked at: the run ends with it.
  WaitForHistogramWindows();
  // A track still playing stops before the process goes.
  StopSoundTrack();
}

void InstallUserInterface() {
  MenuHooks hooks;
  hooks.setPendingOpen = [](const OpenChoice& c) {
    gCommandLineSound.clear();
    SetPendingOpen(c.path, c.animation, c.endFrame, c.zoom, c.shrink, c.zBuffer);
  };
  // From the empty window: a file that could not be shown adds its error to the window's list
  // (kept only when standard error is not a terminal).
  hooks.openPending = [] {
    const int32_t viewed = gLoader.imagesViewed;
    OpenPendingImages();
    if (gLoader.imagesViewed == viewed && !gLoader.runErrors.empty())
      SetEmptyWindowNotes(gLoader.runErrors);
  };
  hooks.helpPage = HelpPage;
  SetMenuHooks(hooks);
  UseWindowIcon();
  SetMenuCommandHandler(MenuCommand);
  SetDropHandler(OpenDropped);
  SetBarPainter(PaintBarIcons);
  SetWindowDecorator([] {
    FillMenuBar();
    AttachControlBar();
  });
  playHooks.refreshButtons = PaintBarIcons;
  playHooks.showRate = [](int32_t) { UpdateBarRate(); };
  playHooks.refreshTimeline = RefreshTimeline;
  // A file named on the command line is remembered as one opened in a dialog is.
  gLoaderHooks.saveLastFolder = SaveLastFolder;
}

const WindowPart kPart{AfterOptions, Finish, soundDeviceAvailable, RunViewerWithSound};
}  // namespace

extern "C" const WindowPart* pixmo_install_window_part() {
  // First of all: a window driven by a worker thread may follow.
  InitDisplayThreads();
  gShellHooks.emptyWindow = [](const std::vector<std::string>& notes) {
    return RunEmptyWindow(notes);  // 1 when no window can be made
  };
  gShellHooks.quitRequested = WindowQuitRequested;
  gMessageBoxHook = WindowMessageBox;
  setSoundDeviceProbe(soundDeviceAvailable);
  LoaderReader().geometryHooks.screenSize = ScreenSize;
  LoaderReader().geometryHooks.clientSize = ClientSize;
  InstallViewer();
  InstallUserInterface();
  gLoaderHooks.showEntropyHistogram = StartEntropyHistogram;
  return &kPart;
}
