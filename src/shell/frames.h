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
// five search prefixes; 1 when frames were found.
int DetectAnimation(const std::string& name);

// Finds start, end, step and padding of a name with a "#" run in its last part (shot.#.exr)
// from the names on disk that have a number in its place, under the first five search
// prefixes; 1 when frames were found.
int DetectPatternFrames(const std::string& pattern);

// Turns a chosen first frame into a pattern with one "#" and probes the disk
// for the step and, unless given, the end.
void PatternFromFirstFrame(std::string& name);

// Name of the n-th frame after gPendingOpen.start, or nothing beyond the end.
std::optional<std::string> FrameFileName(const std::string& pattern, int32_t n);
