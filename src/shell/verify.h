// pixmo --verify: every frame of a sequence decoded fully, without a window, and judged.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imagefile/image.h"

enum class FrameStatus { Ok, Missing, Unreadable, Truncated, Damaged, Different };
constexpr int kFrameStatusCount = 6;
// "ok", "missing", "unreadable", "truncated", "damaged", "different".
const char* FrameStatusWord(FrameStatus status);

// One frame to check: a file, and for frames stored as forms of one file the form's index.
struct FrameRef {
  std::string file;
  std::string label;  // how the summary names it: the frame number, else the file
  int32_t form = 1;   // 1-based CIMG form
  int group = 0;      // frames of one group are compared with the group's first frame
};

struct FrameCheck {
  FrameStatus status = FrameStatus::Ok;
  int error = 0;          // the IffError that stopped the frame; 0 for none
  std::string errorText;  // the library's text for it, or the system's when the file did not open
  bool headerRead = false;
  ImageInfo info;  // the header, when one was read
  uint32_t damagedTiles = 0;
  std::vector<TileRect> damaged;  // their rectangles (the first IMG_TILE_LIST_MAX)
  // Parts of the picture no colour tile covered, and tiles reaching outside it (the first few
  // of each listed, all counted).
  std::vector<TileRect> uncovered, outside;
  uint32_t uncoveredCount = 0, outsideCount = 0;
  std::vector<std::pair<std::string, std::string>>
      texts;               // text chunks (DATE, NAME, ...) and their text
  std::string firstFrame;  // Different: the frame it was compared with
  ImageInfo firstInfo;
};

// Opens and decodes one frame at full size with the process's reader. `wait` is the end-of-file
// patience for frames still being written (-w). Never compares: a readable frame is Ok or Damaged.
FrameCheck CheckFrame(const FrameRef& frame, int wait);

// Checks every frame with `workers` processes (1: in this process) and hands each result to
// `done` in frame order, already compared with its group's first readable frame.
void CheckFrames(const std::vector<FrameRef>& frames, int wait, int workers,
                 const std::function<void(size_t index, const FrameCheck& check)>& done);

// The per-frame line without its newline: "<file>: <status>[: detail]".
std::string FrameLine(const FrameRef& frame, const FrameCheck& check);

// Tallies results for the summary line.
struct VerifySummary {
  size_t frames = 0;
  std::vector<std::string> byStatus[kFrameStatusCount];  // labels per status
  void add(const FrameRef& frame, const FrameCheck& check);
  bool allOk() const { return byStatus[int(FrameStatus::Ok)].size() == frames; }
  // "24 frames: 21 ok, 1 missing (12), 1 truncated (17), 1 damaged (20)"
  std::string line() const;
};

// A file beside a sequence that is none of its frames, and why.
struct ExtraFile {
  std::string file, why;
};

// The frames the arguments name: sequences by a trailing period, "#" patterns without a range
// (both found on disk), -n/-N ranges (given among the options or inline) and plain files. False on
// a usage error (an inline range that runs out). A sequence's step found on disk is the greatest
// common divisor of the differences between its numbers. `extras`, when given, gets the files that
// begin as a sequence's frames do but are of another form, and those off a range's step.
bool CollectFrames(int first, int argc, char** argv, std::vector<FrameRef>& frames,
                   std::vector<ExtraFile>* extras = nullptr);

// The verify mode after the option scan: returns the process status (0 every frame ok, 1
// otherwise, 2 when no frame was named).
int RunVerify(int first, int argc, char** argv);
