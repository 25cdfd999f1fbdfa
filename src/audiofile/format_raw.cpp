// Raw sample files: nothing but samples in host byte order, described entirely by a setup.
// The socket variant reads a descriptor that cannot seek and has no known length.
#include "audiofile/formats.h"

#include <unistd.h>

namespace {

int rawInit(AFfilesetup* s, AFfilehandle* h, const char* op) {
  if (s->channelCount > 2 && s->compressionType != 0) {
    AFreporterror(AF_ERR_COMPRESSION, "%s: can't compress more than 2 channels of data\n", op);
    return -1;
  }
  AFtrack t;
  afTrackFromSetup(t, s);
  t.compressionName = "not compressed";
  t.dataOffset = 0;
  h->tracks.assign(1, std::move(t));
  return afCheckTrackShape(h->tracks[0], op);
}

int rawReadHeader(AFfilehandle* h, const char* /*op*/) {
  AFtrack& t = h->tracks[0];
  t.totalSamples = 0;
  t.frameCount = 0;
  t.currentSample = 0;
  if (h->fileFormat == FormatSocketRawData) return 0;
  int64_t length = afSeek(h->fd, 0, SEEK_END);
  if (length > 0 && t.compressionType == 0) {
    t.totalSamples = length / t.fileBytesPerSample;
    t.frameCount = t.totalSamples / t.channelCount;
  }
  afSeek(h->fd, 0, SEEK_SET);
  return 0;
}

}  // namespace

// Described by the setup alone: one operation prepares reading and writing, and nothing
// identifies the format.
const FormatHandler kRawHandler = {
    .code = FormatRawData,
    .name = "Raw Data",
    .supported = 1,
    .readInit = rawInit,
    .readHeader = rawReadHeader,
    .writeInit = rawInit,
};
const FormatHandler kSocketRawHandler = {
    .code = FormatSocketRawData,
    .name = "Socket Raw Data",
    .supported = 1,
    .readInit = rawInit,
    .readHeader = rawReadHeader,
    .writeInit = rawInit,
};
