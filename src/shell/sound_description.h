// -c and -v -c of a WAVE file: described through the sound file library, as an AIFF is by the
// chunk walk, with whether the sound track can play it.
#pragma once

#include <string>

// True when `name` is a WAVE file the header walk understands; it is then described (printed
// with -v, one JSON object with --json), and `incomplete` says whether its sound data runs
// past the end of the file. False leaves the file to the image loader.
bool DescribeWaveFile(const char* name, bool* incomplete);

// Why a file that begins as WAVE does has no header the walk understands (no fmt chunk, cut
// short), in the sound file library's words.
std::string BrokenWaveReason(const char* name);
