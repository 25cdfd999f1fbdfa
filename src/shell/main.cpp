#include "display/empty_window.h"
#include "display/event_queue.h"
#include "display/window.h"
#include "imagefile/analyser.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "sound/device.h"

namespace {
void WindowMessageBox(const char* text, const char* title) { DisplayMessageBox(title, text); }
}  // namespace

int main(int argc, char** argv) {
    // First of all: a window driven by a worker thread may follow.
    InitDisplayThreads();
    gShellHooks.emptyWindow = RunEmptyWindow;  // 1 when no window can be made
    gShellHooks.quitRequested = WindowQuitRequested;
    gMessageBoxHook = WindowMessageBox;
    setSoundDeviceProbe(soundDeviceAvailable);
    return ShellMain(argc, argv);
}
