// Track set-up shared by the format handlers.
#include "audiofile/af_io.h"
#include "audiofile/af_records.h"

#include <unistd.h>

#include <new>

// Prepares the first track of a file handle for reading or writing, and turns unusable values into
// a reported error and a false or -1 result. On reading, aiffReadTrack runs the compression and
// shape checks before afRewindTrack derives the byte sizes and seeks to the data. On writing,
// afTrackFromSetup fills the track, and afBuildWriteExtras then adds the markers, instrument and
// misc buffers that the header writer lays out.
bool afTrackIdOk(int track, const char* op) {
  if (track == DEFAULT_TRACK_ID) return true;
  AFreporterror(AF_ERR_BAD_TRACK, "%s: invalid track id %d\n", op, track);
  return false;
}

void afSetSampleSizes(AFtrack& t) {
  // Rounds the width up to whole bytes: 12 bits take 2 and 20 bits take 3. Three-byte samples
  // widen to 4 in memory, so 24 bits give 3 in the file and 4 in memory.
  t.fileBytesPerSample = (t.sampleWidth + 7) / 8;
  t.memBytesPerSample = t.fileBytesPerSample <= 2 ? t.fileBytesPerSample : 4;
}

int afCheckTrackShape(const AFtrack& t, const char* op) {
  if (t.channelCount < 1) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: invalid channel count %d\n", op, t.channelCount);
    return -1;
  }
  if (t.sampleWidth < 1 || t.sampleWidth > 32) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: unsupported sample width %d\n", op, t.sampleWidth);
    return -1;
  }
  return 0;
}

void afTrackFromSetup(AFtrack& t, const AFfilesetup* s) {
  t.sampleRate = s->sampleRate;
  t.sampleWidth = s->sampleWidth;
  t.sampleFormat = s->sampleFormat;
  t.channelCount = s->channelCount;
  t.compressionType = s->compressionType;
  afSetSampleSizes(t);
}

int afCheckUncompressed(const AFtrack& t, const char* op) {
  if (t.compressionType == 0) return 0;
  AFreporterror(AF_ERR_COMPRESSION, "%s: unknown compression id %d\n", op, t.compressionType);
  return -1;
}

int afRewindTrack(AFfilehandle* h, const char* op) {
  AFtrack& t = h->tracks[0];
  // The sizes are derived here because readComm sets only the width.
  afSetSampleSizes(t);
  t.convBuffer.clear();
  if (afSeek(h->fd, t.dataOffset, SEEK_SET) < 0) {
    AFreporterror(AF_ERR_SEEK, "%s: unable to position fileptr at first sample\n", op);
    return -1;
  }
  t.currentSample = 0;
  t.endOfData = t.dataOffset;
  return 0;
}

int afBuildWriteExtras(AFfilesetup* s, AFfilehandle* h, const char* op) {
  AFtrack& t = h->tracks[0];
  size_t markerCount = s->markerIds.size();
  // An instrument's loops need a marker to point at, so one is made, with id 1, when the setup
  // lists none.
  if (markerCount == 0 && s->instrumentCount > 0) markerCount = 1;
  t.markers.resize(markerCount);
  for (size_t i = 0; i < markerCount; ++i) {
    t.markers[i].id = i < s->markerIds.size() ? s->markerIds[i] : int(i + 1);
    if (i < s->markerNames.size()) t.markers[i].name = s->markerNames[i];
  }

  if (s->instrumentCount > 0) {
    AFinstrument inst;
    inst.id = 2001;
    int firstMarker = t.markers.empty() ? 0 : t.markers[0].id;
    for (int i = 0; i < 2; ++i) {
      AFloop loop;
      loop.id = i < int(s->loopIds.size()) ? s->loopIds[i] : i + 1;
      loop.beginMarker = firstMarker;
      loop.endMarker = firstMarker;
      inst.loops.push_back(loop);
    }
    inst.sustainLoopId = inst.loops[0].id;
    inst.releaseLoopId = inst.loops[1].id;
    inst.baseNote = 60;
    inst.lowNote = 0;
    inst.highNote = 127;
    inst.lowVelocity = 1;
    inst.highVelocity = 127;
    h->instruments.push_back(std::move(inst));
  }

  for (size_t i = 0; i < s->miscIds.size(); ++i) {
    AFmisc m;
    m.id = s->miscIds[i];
    m.type = i < s->miscTypes.size() ? s->miscTypes[i] : 0;
    m.size = i < s->miscSizes.size() && s->miscSizes[i] > 0 ? s->miscSizes[i] : 0;
    // The zeroed buffer gives m.data exactly m.size bytes, which aiffWriteHeader and
    // aiffCloseUpdate rely on when they write that many.
    try {
      m.data.assign(size_t(m.size), 0);
    } catch (const std::bad_alloc&) {
      AFreporterror(AF_ERR_NO_MEMORY, "%s: failed to malloc %d bytes for misc %d buffer\n", op,
                    m.size, m.id);
      return -1;
    }
    h->miscs.push_back(std::move(m));
  }
  return 0;
}
