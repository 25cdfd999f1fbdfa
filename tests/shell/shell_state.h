// Puts the shell's process-wide records back to their start-up values.
#pragma once

#include "shell/frames.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "shell/shell.h"

inline void ResetShellState() {
  ResetOptions();
  gFrameSequence = FrameSequence{};
  gPendingOpen = PendingOpen{};
  gPendingOpenName.clear();
  ForgetOpenStream();
  gLoader.reloadQuiet = 0;
  gLoader.currentImageName.clear();
  gLoader.parseName.clear();
  gLoader.streamIsPipe = 0;
  gLoader.converterStream = nullptr;
  gLoader.frameLoaded = 0;
  gLoader.imageShownOnce = 0;
  gLoader.sequenceAdvance = 0;
  gLoader.imagesViewed = 0;
  gLoaderHooks = LoaderHooks{};
  gShellHooks = ShellHooks{};
  gWalkCounts = WalkCounts{};
  // The loader's reader keeps its settle function and the view's setters; the rest goes.
  ImageReader& reader = LoaderReader();
  imgResetReader(&reader);
  reader.geometry = DisplayGeometry{};
  reader.geometryHooks.screenSize = reader.geometryHooks.clientSize = nullptr;
  reader.histogram.reset();
  reader.nameText.clear();
  reader.nameSeen = false;
}
