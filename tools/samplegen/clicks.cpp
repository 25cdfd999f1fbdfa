/*
 * Finds the sample at which a picture frame starts and writes a WAVE track with a short decaying
 * 2000 Hz burst on each beat, in blocks of up to 4096 sample frames. Click starts and total length
 * come from the same rounding, so they stay in step with the pictures. The library's error hook
 * reaches the caller's string through a file-level pointer, set only during a write, so two tracks
 * must not be written at once.
 */
#include "clicks.h"

#include <cmath>
#include <cstdint>
#include <vector>

#include "audiofile/af.h"
#include "patterns.h"

namespace pixmo::tools {

namespace {

constexpr double kTrackRate = 24.0;      // frames per second at the track's own speed
constexpr double kClickSeconds = 0.012;  // long enough to hear, short against a frame

std::string* gError = nullptr;
void keepError(int code, const char* message) {
  // Only the first message is kept; later ones are often just consequences.
  if (gError && gError->empty()) *gError = std::string(message) + " (" + std::to_string(code) + ")";
}

}  // namespace

long clickPosition(const ClickTrack& track, long index) {
  // Rounded from the track's start, so errors do not add up: at 44100 Hz frame 1 is 1837.5, hence
  // 1838.
  return std::lround(double(index) * track.sampleRate / kTrackRate);
}

bool writeClickTrack(const char* path, const ClickTrack& track, std::string& error) {
  error.clear();
  if (track.frames < 1 || track.sampleRate < 1 || track.channels < 1) {
    error = "a sound track needs at least one frame";
    return false;
  }
  gError = &error;
  AFerrorhook before = AFseterrorhook(keepError);
  AFfilesetup* setup = AFnewfilesetup();
  AFinitfilefmt(setup, FormatRiffWave);
  AFinitrate(setup, DEFAULT_TRACK_ID, track.sampleRate);
  AFinitchannels(setup, DEFAULT_TRACK_ID, track.channels);
  AFfilehandle* file = AFopenfile(path, "w", setup);
  AFfreefilesetup(setup);
  bool ok = file != nullptr;
  if (ok) {
    const long total = clickPosition(track, track.frames);
    const long clickLength = std::lround(kClickSeconds * track.sampleRate);
    std::vector<int16_t> block(size_t(4096) * track.channels);
    for (long at = 0; ok && at < total;) {
      const int n = int(std::min<long>(4096, total - at));
      for (int i = 0; i < n; ++i) {
        // Position inside the beat that sample at + i falls in.
        const long s = at + i;
        // At 44100 Hz sample 50000 lies in frame 27, beat 1, 5900 samples past its click, so it is
        // silent.
        const long beat = long(double(s) * kTrackRate / track.sampleRate) / kBeatFrames;
        const long since = s - clickPosition(track, beat * kBeatFrames);
        double v = 0;
        if (since >= 0 && since < clickLength) {
          const double t = double(since) / track.sampleRate;
          v = 0.8 * std::exp(-t / (kClickSeconds / 4)) * std::sin(2 * M_PI * 2000.0 * t);
        }
        for (int c = 0; c < track.channels; ++c)
          block[size_t(i) * track.channels + c] = int16_t(v * 32767);
      }
      ok = AFwriteframes(file, DEFAULT_TRACK_ID, block.data(), n) == n;
      at += n;
    }
    // A failed close also fails the track, even when all blocks were accepted.
    if (AFclosefile(file) != 0) ok = false;
  }
  AFseterrorhook(before);
  gError = nullptr;
  if (!ok && error.empty()) error = "cannot write the sound track";
  return ok;
}

}  // namespace pixmo::tools
