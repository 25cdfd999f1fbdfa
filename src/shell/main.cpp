#include <cstdlib>

#include "display/empty_window.h"
#include "display/event_queue.h"
#include "display/window.h"
#include "imagefile/analyser.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "sound/device.h"

namespace {
void EmptyWindow() {
    // A window that cannot be created ends the process with status 1.
    if (RunEmptyWindow() != 0) std::exit(1);
}
void WindowMessageBox(const char* text, const char* title) { DisplayMessageBox(title, text); }
}  // namespace

int main(int argc, char** argv) {
    // First of all: a window driven by a worker thread may follow.
    InitDisplayThreads();
    gShellHooks.emptyWindow = EmptyWindow;
    gShellHooks.quitRequested = WindowQuitRequested;
    gMessageBoxHook = WindowMessageBox;
    setSoundDeviceProbe(soundDeviceAvailable);
    return ShellMain(argc, argv);
}
