// Frame sequences: names of frames, ranges found on disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "viewer/playback.h"

// An animation chosen in the menu; end 0 asks for the end to be found on disk.
struct PendingOpen {
  int32_t start = 0, end = 0, step = 0, zoom = 1, shrink = 1;
};
extern PendingOpen gPendingOpen;
extern std::string gPendingOpenName;

// File name of one frame built from a name pattern ("#" run, "@" run, or plain).
std::string BuildFrameName(const std::string& name, int32_t frame);

// Frame numbers of the names in one folder that begin with the base part of
// `name` (which ends with a period). Every matching name counts: a capped
// list would give a wrong range for long sequences.
int ListFrames(const std::string& prefix, const std::string& name, std::vector<int32_t>& numbers);

// Finds start, end and step of `name` (ending with a period) under the first
// five search prefixes; 1 when frames were found. `frameName`, when given, gets the name the
// frames are built from: the name without its period, or with the frames' common ending
// (shot. over shot.0001.exr: shot.@.exr).
int DetectAnimation(const std::string& name, std::string* frameName = nullptr);

// Finds start, end, step and padding of a name with a "#" or "@" run in its last part (shot.#.exr)
// from the names on disk that have a number in its place, under the first five search
// prefixes; 1 when frames were found.
int DetectPatternFrames(const std::string& pattern);

// What one folder holds of a sequence, from the first of the five search prefixes that has any
// of its frames: the numbers of the names of its form, and the names that begin as its frames do
// but are not of that form.
struct SequenceListing {
  // The name frame names are built from (BuildFrameName): a trailing-period name without its
  // period, or, when its frames share an ending (shot.0001.exr), a "@" pattern with it
  // (shot.@.exr); a pattern as given.
  std::string frameName;
  std::vector<int32_t> numbers;     // ascending, each once
  int32_t padWidth = 0;             // digits of the zero-padded numbers; 0 when none is padded
  std::vector<std::string> others;  // with the name's folder part, sorted
};

// For a name ending with a period, or with a "#" or "@" run in its last part. A trailing-period
// name's form is the ending most of its numbered names share (another ending, or no number, is
// one of the others); a pattern's is the text around its run. False when no frame was found.
bool ListSequence(const std::string& name, SequenceListing& found);

// The greatest common divisor of the differences between ascending numbers; 1 with fewer than
// two.
int32_t GridStep(const std::vector<int32_t>& numbers);

// True when the last part of the name holds a "#" or "@" run (a frame pattern).
bool IsFramePattern(const std::string& name);

// Turns a chosen first frame into a pattern with one "#" and probes the disk
// for the step and, unless given, the end.
void PatternFromFirstFrame(std::string& name);

// Name of the n-th frame after gPendingOpen.start, or nothing beyond the end.
std::optional<std::string> FrameFileName(const std::string& pattern, int32_t n);
