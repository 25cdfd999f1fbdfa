#include "app/install.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "sound/track.h"
#include "viewer/window/viewer_loop.h"

void InstallViewer() {
  gLoaderHooks.runViewer = RunViewer;
  playHooks.restartSound = restartSound;
  playHooks.reloadSoundAtSpeed = reloadSoundAtSpeed;
  // Each file argument gets its window anew, except in sequence mode.
  gShellHooks.beforeFile = [] {
    if (!gOptions.sequenceMode) viewer.imageWindow = 0;
  };
}
