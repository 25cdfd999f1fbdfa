/*
 * Describes a WAVE file from its header, as text when verbose and through JsonSound, and words the
 * reason when no header can be read; both paths ask trackFileProblem, whose empty answer means no
 * problem.
 */
#include "shell/sound_description.h"

#include <cstdio>
#include <string>

#include "audiofile/af.h"
#include "imagefile/analyser.h"
#include "shell/json_output.h"
#include "shell/options.h"
#include "sound/track_file.h"

bool DescribeWaveFile(const char* name, bool* incomplete) {
  AFheaderinfo info;
  // A false return comes before anything is printed and leaves *incomplete unwritten.
  if (!name || AFreadheaderinfo(name, &info) != 0 || info.fileFormat != FormatRiffWave)
    return false;
  SoundFormat s;
  s.channels = static_cast<uint16_t>(info.channels);
  // A negative count becomes 0, as the cast alone would turn -1 into 4294967295.
  s.frames = info.frames < 0 ? 0 : static_cast<uint32_t>(info.frames);
  s.sampleBits = static_cast<uint16_t>(info.sampleWidth);
  s.rateHz = static_cast<uint32_t>(info.rate);
  const std::string why = trackFileProblem(name);
  if (gOptions.verbose) {
    const char* layout = s.channels == 1 ? "Mono" : s.channels == 2 ? "Stereo" : "Multi-Channels";
    // A rate of 44100 prints as 44.1KHz.
    std::printf("WAVE    %ld Samples, %d Bits %s, %.1fKHz %4s\n", long(s.frames), int(s.sampleBits),
                layout, double(float(s.rateHz) * 0.001f), info.compression);
    if (!why.empty()) std::printf("    cannot be played as the sound track: %s\n", why.c_str());
  }
  JsonSound(s, info.compression, why.empty());
  *incomplete = info.incomplete;
  return true;
}

std::string BrokenWaveReason(const char* name) {
  const std::string why = trackFileProblem(name);
  return "WAVE file without a readable header: " +
         (why.empty() ? std::string("no fmt chunk") : why);
}
