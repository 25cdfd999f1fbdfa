// Loading pipeline: from a name to a parsed image stream handed to the viewer.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "imagefile/analyser.h"
#include "imagefile/iff.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"

constexpr size_t kMaxNameLength = 511;

struct LoaderState {
  int32_t reloadQuiet = 0;       // viewer re-reads: no trace, no messages, no viewer
  std::string currentImageName;  // what the viewer passes back to re-read
  std::string parseName;         // label of the stream being parsed
  int32_t streamIsPipe = 0;
  bool imageIncomplete = false;  // the image form being shown broke off before its end
  // Load errors not yet seen in a window, when standard error goes where the user does not
  // look (a launcher's log): the next picture's window shows them.
  std::string unseenError;
  std::vector<std::string> runErrors;  // every such error of the run, for an empty window
  bool shownThisLoad = false;          // the file being loaded has had its picture shown
  FILE* converterStream = nullptr;     // last stream OpenImageFile opened
  int32_t frameLoaded = 0;             // a stream was opened for the current animation
  FILE* openStream = nullptr;          // kept open across frames of a single-file animation
  int32_t imageShownOnce = 0;
  int32_t sequenceAdvance = 0;
  int32_t imagesViewed = 0;            // images handed to the viewer so far
  int openErrno = 0;                   // why the last stream did not open (0: it did)
  bool soundDescribed = false;         // the last file was a WAVE file, described instead of loaded
  bool soundIncomplete = false;        // ... and its sound data runs past the file's end
  const char* soundRefused = nullptr;  // shown in the window: the sound format a file is in
  std::string soundBroken;             // ... or why its header could not be read
  std::string converterReason;         // the first line a failed converter gave, for --json
  bool rangeGiven = false;             // the animation's range came from -n / -N, not from the disk
  IffFile root;
};
extern LoaderState gLoader;

// The program's one image reader: the picture the viewer shows is its picture. Its settle
// function fits images to the screen.
ImageReader& LoaderReader();

// The analyser's chunk handler on the loader's reader, with the settings of the shell and the
// loader.
int AnalyseChunk(IffFile* level);

// What the loader needs from the decoder and the viewer. Null entries are skipped: without a
// chunk handler chunks are traced and passed over, without a viewer nothing is shown.
struct LoaderHooks {
  int (*chunkHandler)(IffFile* level) = AnalyseChunk;
  void (*runViewer)() = nullptr;
  // Remembers the folder of a file the user opened (the file dialogs start there).
  void (*saveLastFolder)(const std::string& folder) = nullptr;
  // Shows an entropy histogram in a window of its own, which then owns it.
  void (*showEntropyHistogram)(std::unique_ptr<EntropyHistogram> histogram) = nullptr;
};
extern LoaderHooks gLoaderHooks;

// 0 or a negative IffError; a null name reads the standard input.
int LoadImage(const char* name);

// An open stream of the named image (native file or converter output), or null.
FILE* OpenImageFile(const std::string& name);

// The converter command line OpenImageFile starts for the file at `path` (its program found
// beside pixmo or on PATH, an empty first word when there is none), or empty when the file is
// native. Touches nothing shared: the read-ahead's workers call it.
std::vector<std::string> ConverterCommand(const std::string& path);

int OnImageForm(IffFile* level);
int OnImageGroup(IffFile* level);
void TraceChunk(const IffFile* level, bool newline);

// Re-reads frame `frame` of the current animation quietly, the way the viewer
// fetches frames; result as LoadImage.
int ReloadFrame(int32_t frame);

// Lookups applied while tiles are decoded (the viewer's four tables), or none.
void InstallDecodeLookups(bool on);

// Closes the kept stream of a single-file animation.
void ForgetOpenStream();

// What the viewer is given of the loader and the options: the loader's reader, the settings of
// the image as they are when asked, the quiet re-reads and the decode-time lookups.
struct ViewerHost;
ViewerHost LoaderViewerHost();
