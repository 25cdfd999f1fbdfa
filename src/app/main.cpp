#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/window_part.h"
#include "imagefile/analyser.h"
#include "imagefile/geometry.h"
#include "platform/process.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "shell/output_process.h"
#include "shell/shell.h"

namespace {

const WindowPart* gWindowPart = nullptr;

// Loads the window part once; null (and said why, once) when it cannot be loaded.
const WindowPart* WindowPartLoaded() {
  static std::once_flag once;
  std::call_once(once, [] {
    const std::string folder = ExecutableFolder();
    std::string why = std::string(kWindowPartFile) + " is neither in " + folder + " nor in " +
                      folder + "../lib/pixmo/";
    for (const std::string& path :
         {folder + kWindowPartFile, folder + "../lib/pixmo/" + kWindowPartFile}) {
      if (access(path.c_str(), F_OK) != 0) continue;
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!module) {
        why = dlerror();
        break;
      }
      auto entry =
          reinterpret_cast<InstallWindowPartEntry>(dlsym(module, "pixmo_install_window_part"));
      if (!entry) {
        why = path + ": no entry point";
        break;
      }
      gWindowPart = entry();
      return;
    }
    std::fprintf(stderr, "pixmo: the window and sound part cannot be loaded: %s\n", why.c_str());
  });
  return gWindowPart;
}

// Stand-ins for the window part's hooks: the first call loads it, which installs the real hooks
// over these, and is passed on to them. Where no window can exist without it, they answer
// without loading it.
void (*gStderrMessageBox)(const char*, const char*) = nullptr;
void MessageBoxLoading(const char* text, const char* title) {
  if (WindowPartLoaded() && gMessageBoxHook != MessageBoxLoading)
    gMessageBoxHook(text, title);
  else
    gStderrMessageBox(text, title);
}
int EmptyWindowLoading(const std::vector<std::string>& notes) {
  return WindowPartLoaded() && gShellHooks.emptyWindow != EmptyWindowLoading
             ? gShellHooks.emptyWindow(notes)
             : 1;
}
bool SoundDeviceLoading() { return WindowPartLoaded() && gWindowPart->soundDeviceAvailable(); }
bool ScreenSizeLoading(int* width, int* height) {
  const GeometryHooks& hooks = LoaderReader().geometryHooks;
  return WindowPartLoaded() && hooks.screenSize != ScreenSizeLoading &&
         hooks.screenSize(width, height);
}
// The loader's only viewer hook: the part's viewer, once loaded.
void RunViewerLoading() {
  if (WindowPartLoaded()) gWindowPart->runViewer();
}
void EntropyHistogramLoading(std::unique_ptr<EntropyHistogram> histogram) {
  if (WindowPartLoaded() && gLoaderHooks.showEntropyHistogram != EntropyHistogramLoading)
    gLoaderHooks.showEntropyHistogram(std::move(histogram));
}

// A job that shows pictures, opens the control bar or plays a track needs the part at once.
void AfterOptions() {
  if (!gOptions.display && !gOptions.controlBar && gOptions.soundFile.empty()) return;
  if (!WindowPartLoaded()) std::exit(1);
  gWindowPart->afterOptions();
}

}  // namespace

int main(int argc, char** argv) {
  gShellHooks.afterOptions = AfterOptions;
  gShellHooks.emptyWindow = EmptyWindowLoading;
  gShellHooks.quitRequested = [] { return false; };  // no window yet
  gStderrMessageBox = gMessageBoxHook;
  gMessageBoxHook = MessageBoxLoading;
  setSoundDeviceProbe(SoundDeviceLoading);
  LoaderReader().geometryHooks.screenSize = ScreenSizeLoading;
  LoaderReader().geometryHooks.clientSize = [](int*, int*) { return false; };
  gLoaderHooks.runViewer = RunViewerLoading;
  gLoaderHooks.showEntropyHistogram = EntropyHistogramLoading;
  InstallOutputConverter();  // the viewer's typed writes go through morphix
  const int status = ShellMain(argc, argv);
  if (gWindowPart) gWindowPart->finish();
  return status;
}
