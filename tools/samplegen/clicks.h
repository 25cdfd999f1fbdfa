// samplegen's sound track: a WAVE file as long as a frame sequence shown at 24 frames per
// second (the rate a track plays at its own speed), silent except for a short click at the
// start of every 24th frame, so a beat of the pictures and the clicks can be checked together.
#pragma once
#include <string>

namespace pixmo::tools {

struct ClickTrack {
  long frames = 24;  // frames of the sequence the track goes with
  int sampleRate = 44100;
  int channels = 2;
};

// Sample frames from the track's start to the click of frame `index` (0 = the first frame).
long clickPosition(const ClickTrack& track, long index);
// Writes the track through the audio file library; false with a message in `error`.
bool writeClickTrack(const char* path, const ClickTrack& track, std::string& error);

}  // namespace pixmo::tools
