// Queries on an open file.
#include "audiofile/af_records.h"

namespace {

// Reports a null or closed handle; null and invalid get different texts where the caller asks.
bool usable(AFfilehandle* h, const char* op, bool nullText = true) {
  // With nullText false, a null handle is reported in the same words as a closed one.
  if (!h) {
    AFreporterror(AF_ERR_BAD_HANDLE,
                  nullText ? "%s: null file handle\n" : "%s: invalid file handle\n", op);
    return false;
  }
  if (h->valid != AF_HANDLE_MARK) {
    AFreporterror(AF_ERR_BAD_HANDLE, "%s: invalid file handle\n", op);
    return false;
  }
  return true;
}

}  // namespace

int AFgetfilefmt(AFfilehandle* h, long* version) {
  if (!usable(h, "AFgetfilefmt")) {
    // The output is set on failure too, so the caller does not read an uninitialised version.
    if (version) *version = 0;
    return 0;
  }
  if (version) {
    const FormatHandler* f = afHandler(h->formatRow);
    *version = f->getVersion ? f->getVersion(h) : 0;
  }
  return h->fileFormat;
}

int64_t AFgetframecnt(AFfilehandle* h, int track) {
  const char* op = "AFgetframecnt";
  // The handle is checked first, so a bad one yields a single error and the track id is not looked
  // at. A handle that passes has tracks[0], since opening fails without a track. Failure is -1
  // because 0 is a valid count.
  if (!usable(h, op, false) || !afTrackIdOk(track, op)) return -1;
  const AFtrack& t = h->tracks[0];
  // 200 stereo samples are 100 frames. The test avoids dividing by zero.
  return t.channelCount > 0 ? t.totalSamples / t.channelCount : t.totalSamples;
}

int AFgetchannels(AFfilehandle* h, int track) {
  const char* op = "AFgetchannels";
  if (!usable(h, op) || !afTrackIdOk(track, op)) return 0;
  return h->tracks[0].channelCount;
}

double AFgetrate(AFfilehandle* h, int track) {
  const char* op = "AFgetrate";
  if (!usable(h, op) || !afTrackIdOk(track, op)) return 0.0;
  return h->tracks[0].sampleRate;
}

void AFgetsampfmt(AFfilehandle* h, int /*track*/, int* sampleFormat, int* sampleWidth) {
  // On a bad handle both outputs keep their old values; either pointer may be null.
  if (!usable(h, "AFgetsampfmt")) return;
  if (sampleFormat) *sampleFormat = h->tracks[0].sampleFormat;
  if (sampleWidth) *sampleWidth = h->tracks[0].sampleWidth;
}
