#include "shell/shell.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "imagefile/geometry.h"
#include "shell/frames.h"
#include "shell/help.h"
#include "shell/json_output.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "shell/verify.h"
#include "viewer/playback.h"
#include "viewer/sequence_setup.h"
#include "viewer/start_values.h"
#include "viewer/viewstate.h"

ShellHooks gShellHooks;
WalkCounts gWalkCounts;

namespace {

std::string gArgumentName;  // name of the argument being loaded, period removed

bool FileExists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

int Load(const char* name) {
  JsonFileBegin(name ? name : "stdin");
  gLoader.openErrno = 0;
  gLoader.converterReason.clear();
  const int r = gShellHooks.loadImage ? gShellHooks.loadImage(name) : LoadImage(name);
  JsonFileEnd(r, gLoader.openErrno, gLoader.converterReason);
  return r;
}

bool VerifyRequested(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (!std::strcmp(argv[i], "--verify")) return true;
  return false;
}

// Values restored after every argument.
struct Restored {
  int32_t zoom, shrink, loadZ, animationFlag;
  float cache;
  static Restored Take() {
    return {viewState.zoom, viewState.shrink, gOptions.loadZ, gOptions.animationFlag, cacheFactor};
  }
  void put() const {
    SetViewSize(zoom, shrink);
    gOptions.loadZ = loadZ;
    gOptions.animationFlag = animationFlag;
    SetCacheFactor(cache);
  }
};

void StartFile(bool resetZoom) {
  if (resetZoom) SetInitialZoom(viewState.zoom);
  geometryNewFile(&LoaderReader().geometry);
  if (gShellHooks.beforeFile) gShellHooks.beforeFile();
  gLoader.currentImageName.clear();
  // Frame-loaded belongs to the animation of one argument: a later one
  // whose first frame is missing must still say so (and -f must still skip).
  gLoader.frameLoaded = 0;
  ForgetOpenStream();
}

// Steps shared by file arguments and menu opens: detection of a trailing
// period, the frame range, and the trace line. False for a refused name.
bool PrepareName(const std::string& typed) {
  if (typed.size() > kMaxNameLength) {
    std::fprintf(stderr, "%.40s...: name longer than %zu characters\n", typed.c_str(),
                 kMaxNameLength);
    return false;
  }
  gArgumentName = typed;
  gLoader.rangeGiven = gStart.isAnimation != 0;
  if (!typed.empty() && typed.back() == '.') {
    gLoader.rangeGiven = false;
    DetectAnimation(typed, &gArgumentName);
  } else if (!gStart.isAnimation && IsFramePattern(typed) && !FileExists(typed) &&
             DetectPatternFrames(typed)) {
    // A "#" or "@" pattern without a range plays the frames found in its place, as --verify
    // checks them; a file of that very name is still opened as itself.
    gStart.isAnimation = 1;
  }

  if (gStart.isAnimation) {
    gOptions.animationFlag = 1;
    if (!gOptions.forceZInAnimation) gOptions.loadZ = 0;
    StartAnimationSequence();
  } else {
    StartStillSequence();
    if (!gOptions.sequenceMode) {
      SetCacheFactor(kDefaultCacheFactor);
      InstallDecodeLookups(false);
      geometryStillImage(&LoaderReader().geometry);
    }
  }
  return true;
}

int LoadArgument(const std::string& typed) {
  if (!PrepareName(typed)) return IFF_NOT_IFF;
  if (gOptions.verbose) std::printf("File : %s\n", typed.c_str());
  if (!strcasecmp(gArgumentName.c_str(), "stdin")) {
    if (gStart.isAnimation) {
      std::fprintf(stderr, "No animation in pipe mode\n");
      gStart.isAnimation = 0;
    }
    return Load(nullptr);
  }
  return Load(gArgumentName.c_str());
}

bool QuitRequested() { return gShellHooks.quitRequested && gShellHooks.quitRequested(); }

void Count(int result) {
  gWalkCounts.files += 1;
  if (result != 0) gWalkCounts.errors += 1;
}

// One pass over the file arguments; false when the arguments run out inside
// an inline range (usage).
bool WalkPass(int first, int argc, char** argv, const Restored& after) {
  if (gOptionRange.given) {
    gStart.isAnimation = 1;
    SetSequenceRange(gOptionRange.start, gOptionRange.end, gOptionRange.step);
  }
  for (int i = first; i < argc; ++i) {
    StartFile(true);
    const char* a = argv[i];
    if (a[0] == '-' && (a[1] == 'n' || a[1] == 'N')) {
      gOptions.singleFileAnimation = a[1] == 'N';
      gLoader.frameLoaded = 0;
      gOptions.display = 1;
      gStart.isAnimation = 1;
      const char* start = std::strlen(a) > 2 ? a + 2 : (++i < argc ? argv[i] : nullptr);
      const char* end = start && ++i < argc ? argv[i] : nullptr;
      const char* step = end && ++i < argc ? argv[i] : nullptr;
      const char* name = step && ++i < argc ? argv[i] : nullptr;
      if (!name) return false;
      SetSequenceRange(ReadInt(start), ReadInt(end), ReadInt(step));
      a = name;
    }
    Count(LoadArgument(a));
    gStart.isAnimation = 0;
    after.put();
  }
  return true;
}

}  // namespace

int StdinIsConsole() {
  struct stat st;
  return fstat(STDIN_FILENO, &st) == 0 && (st.st_mode & S_IFMT) == S_IFCHR;
}

void OpenPendingImage(const char* name, int32_t start, int32_t end, int32_t step) {
  gLoader.frameLoaded = 0;
  gStart.isAnimation = 0;
  gLoader.reloadQuiet = 0;
  if (step != 0) {
    gStart.isAnimation = 1;
    SetSequenceRange(start, end, step);
  }
  SetViewSize(gPendingOpen.zoom, gPendingOpen.shrink);
  SetInitialZoom(gPendingOpen.zoom);
  Restored saved = Restored::Take();
  StartFile(false);
  std::string typed = name;
  gPendingOpenName.clear();
  if (PrepareName(typed)) Load(gArgumentName.c_str());
  saved.put();
  gStart.isAnimation = 0;
  SetViewSize(gPendingOpen.zoom, gPendingOpen.shrink);
}

void SetPendingOpen(const std::string& path, bool animation, int32_t endFrame, int32_t zoom,
                    int32_t shrink, bool zBuffer) {
  PendingOpen& p = gPendingOpen;
  p.start = p.step = 0;
  p.end = animation ? endFrame : 0;
  p.zoom = zoom;
  p.shrink = shrink;
  gPendingOpenName = path;
  if (animation) {
    gOptions.forceZInAnimation = zBuffer ? 1 : 0;
    PatternFromFirstFrame(gPendingOpenName);
  }
}

void OpenPendingImages() {
  while (!gPendingOpenName.empty())
    OpenPendingImage(gPendingOpenName.c_str(), gPendingOpen.start, gPendingOpen.end,
                     gPendingOpen.step);
}

int ShellMain(int argc, char** argv) {
  gPendingOpenName.clear();
  gWalkCounts = WalkCounts{};
  int first = argc;
  switch (ScanOptions(argc, argv, first)) {
    case ScanResult::Usage:
      if (VerifyRequested(argc, argv)) {
        WriteUsage(argv[0], stderr);
        return 2;
      }
      PrintUsage(argv[0]);
    case ScanResult::Help:
      ShowHelpPages();
    case ScanResult::Version:
      PrintVersion();
    case ScanResult::UnknownLong:
      PrintUnknownOption(argv[first], VerifyRequested(argc, argv) ? 2 : 1);
    case ScanResult::Ok:
      break;
  }
  if (gOptions.json && !gOptions.verify && gOptions.display && !gOptions.verbose) {
    std::fprintf(stderr, "pixmo: --json goes with -c, -v or --verify\n");
    PrintUsage(argv[0]);
  }
  FinishOptions();
  if (gOptions.verify) {
    // Frames are judged as stored: no lookups, full size, no window.
    InstallDecodeLookups(false);
    if (first >= argc) {
      WriteUsage(argv[0], stderr);
      return 2;
    }
    return RunVerify(first, argc, argv);
  }
  if (gOptions.json) StartJsonDescriptions();
  if (gShellHooks.afterOptions) gShellHooks.afterOptions();
  const Restored after = Restored::Take();

  if (gOptions.testMode) {
    if (gOptionRange.given) {
      std::fprintf(stderr, "No animation in test mode\n");
      gStart.isAnimation = 0;
    }
    StartStillSequence();
    Count(Load("Pipe"));
  } else if (first >= argc) {
    if (StdinIsConsole()) {
      if (!gShellHooks.emptyWindow) PrintUsage(argv[0]);
      if (int status = gShellHooks.emptyWindow({})) return status;
    } else {
      gOptions.sequenceMode = 0;
      SetSequenceRange(1, 1, 1);
      gStart.isAnimation = 0;
      geometryNewFile(&LoaderReader().geometry);
      if (gShellHooks.beforeFile) gShellHooks.beforeFile();
      SetCacheFactor(kDefaultCacheFactor);
      InstallDecodeLookups(false);
      Count(Load(nullptr));
    }
  } else {
    // Passes repeat in sequence mode until the window is closed; a pass
    // that showed nothing could never be ended that way.
    for (;;) {
      int32_t viewedBefore = gLoader.imagesViewed;
      if (!WalkPass(first, argc, argv, after)) PrintUsage(argv[0]);
      bool shown = gLoader.imagesViewed != viewedBefore;
      if (!gOptions.sequenceMode || QuitRequested() || !shown) break;
    }
    ForgetOpenStream();
    // Started from a launcher, a run in which no file could be shown says why in the empty
    // window rather than ending without a word where the user looks.
    if (gOptions.display && gLoader.imagesViewed == 0 && !gLoader.runErrors.empty() &&
        !QuitRequested() && gShellHooks.emptyWindow)
      gShellHooks.emptyWindow(gLoader.runErrors);
  }

  OpenPendingImages();
  if (gOptions.verbose) {
    std::fflush(stdout);
    std::fprintf(stderr, "%d file(s) checked, %d error(s)\n", gWalkCounts.files,
                 gWalkCounts.errors);
  }
  return 0;
}
