// File setups: the description of a file to be written.
#include "audiofile/af_records.h"

#include <new>

namespace {

// Freed setups keep their record with mark 0, so a stale pointer is recognised as invalid
// instead of reaching freed memory.
std::vector<std::unique_ptr<AFfilesetup>>& retiredSetups() {
  static std::vector<std::unique_ptr<AFfilesetup>> list;
  return list;
}

bool checkSetup(AFfilesetup* s, const char* op) {
  if (!s) {
    AFreporterror(AF_ERR_BAD_SETUP, "%s: null file setup\n", op);
    return false;
  }
  if (s->valid != AF_SETUP_MARK) {
    AFreporterror(AF_ERR_BAD_SETUP, "%s: invalid file setup\n", op);
    return false;
  }
  return true;
}

}  // namespace

// The record starts from its member defaults: AIFF-C, 16-bit stereo at 44100. The caller holds it
// until AFfreefilesetup, and null means that memory ran out.
AFfilesetup* AFnewfilesetup() {
  auto* s = new (std::nothrow) AFfilesetup;
  if (!s)
    AFreporterror(AF_ERR_NO_SETUP, "%s: no file setup designators available\n", "AFnewfilesetup");
  return s;
}

// Null and already freed setups are ignored silently, so a second call does no harm.
void AFfreefilesetup(AFfilesetup* s) {
  if (!s || s->valid != AF_SETUP_MARK) return;
  *s = AFfilesetup{};
  // The assignment above has just restored the valid mark, so clearing it must come afterwards.
  // The default id lists are emptied as well, since the record is kept.
  s->valid = 0;
  s->trackIds.clear();
  s->loopIds.clear();
  s->markerIds.clear();
  s->markerNames.clear();
  retiredSetups().emplace_back(s);
}

// Stores the format only if it is registered and supported; otherwise the earlier choice stays in
// place.
void AFinitfilefmt(AFfilesetup* s, int format) {
  const char* op = "AFinitfilefmt";
  if (!checkSetup(s, op)) return;
  int row = afRowOfFormat(format);
  if (row < 0) {
    AFreporterror(AF_ERR_BAD_FORMAT_CODE, "%s: unrecognized file format %d\n", op, format);
    return;
  }
  if (!afHandler(row)->supported) {
    AFreporterror(AF_ERR_WARNING, "%s: WARNING %s format not supported by audio file library\n", op,
                  afHandler(row)->name);
    return;
  }
  s->fileFormat = format;
}

void AFinitrate(AFfilesetup* s, int track, double rate) {
  const char* op = "AFinitrate";
  if (!checkSetup(s, op) || !afTrackIdOk(track, op)) return;
  if (rate < 0) AFreporterror(AF_ERR_BAD_RATE, "%s: invalid sample rate %f\n", op, rate);
  s->sampleRate = rate;
}

void AFinitchannels(AFfilesetup* s, int track, int channels) {
  const char* op = "AFinitchannels";
  if (!checkSetup(s, op) || !afTrackIdOk(track, op)) return;
  // Zero or a negative count is ignored without an error and the previous value remains, 2 in a
  // new setup.
  if (channels > 0) s->channelCount = channels;
}
