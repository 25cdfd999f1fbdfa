#include "app/install.h"
#include "display/window.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "shell/shell.h"
#include "sound/track.h"
#include "viewer/window/next_image.h"
#include "viewer/window/viewer_host.h"
#include "viewer/window/viewer_loop.h"

void InstallViewer() {
  SetViewerHost(LoaderViewerHost());
  playHooks.restartSound = restartSound;
  playHooks.restartSoundAfter = restartSoundAfter;
  playHooks.reloadSoundAtSpeed = reloadSoundAtSpeed;
  playHooks.soundPlayed = playedSeconds;
  // Each file argument gets its window anew, except in sequence mode.
  gShellHooks.beforeFile = [] {
    if (!gOptions.sequenceMode) OpenWindowAnewForNextImage();
  };
  // Closing the window of an image moves on to the next file, which opens a window of its
  // own; the last file's window ends the run with it. Sequence mode repeats its files until
  // the window is closed, and outside the viewer there is nothing to move on to: there the
  // close ends the run.
  SetCloseRequestHandler([] {
    if (gSession.viewerRunning && !gOptions.sequenceMode)
      CloseWindowForNextImage();
    else
      DestroyWindow();
  });
}
