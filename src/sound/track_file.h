// Which files the sound track can play, and why not: the file side of the track, which needs
// the file library only (the program asks it without loading the sound device's part).
#pragma once

#include <cstdint>
#include <string>

struct AFfilehandle;

// What the track needs of a file.
struct TrackFileFacts {
  int channels = 0, sampleFormat = 0, bytes = 0, fileFormat = 0;
  int64_t frames = 0;
  double rate = 0;
};

inline constexpr double kMaxTrackRate = 768000;

// Fills the facts of an open file; empty when the track can play it, else why not.
std::string inspectTrackFile(AFfilehandle* h, TrackFileFacts& f);
// Empty for a regular file; else "not a regular file" or the system's reason.
std::string notARegularFile(const char* name);
// Why a file cannot be the sound track, empty when it can: the most telling of the file
// library's reports (a coding named), or the track's own reason. Asks no sound device and
// prints nothing.
std::string trackFileProblem(const char* name);

// Empty, or why a PCM WAVE file's frames are not as its fmt chunk's block align says (frames
// read by channels and sample width would then run past the sound data into other chunks).
std::string frameLayoutProblem(const char* name);
