// WAVE files. Little-endian throughout: "RIFF", size (file length - 8), "WAVE", then chunks of
// id, size and data, padded to even length. "fmt " describes PCM samples (tag 1, channels, rate,
// bytes per second, block align, bits per sample), or, under the extensible tag 0xFFFE, adds a
// sub-format at byte 24 whose PCM form is read the same; "data" holds the interleaved samples,
// 8-bit ones unsigned. Written files are "fmt " (20 data bytes) then "data", sizes patched at
// close.
#include "audiofile/formats.h"

#include <sys/stat.h>
#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// Parses and writes the WAVE header around one track; no samples pass through here. On reading, an
// init step creates the track and its WaveData, the chunk walk fills both, and the frame count is
// derived only once the walk has ended. On writing, the header goes out with zero sizes, then the
// track close computes the byte count and the final update patches the sizes at remembered
// offsets. Init must come first, because the header and close steps cast the handle's format data
// to WaveData.
struct WaveData : AFformatData {
  int blockAlign = 0;
  int64_t riffPos = 0;
  int64_t riffSizePos = 0;
  int64_t fmtPos = 0;
  int64_t dataPos = 0;
  int64_t dataSizePos = 0;
  int64_t dataBytes = 0;
  // The walk notes the data chunk and settles the counts at its end, so chunk order is free.
  bool fmtSeen = false;
  bool dataSeen = false;
  uint32_t dataChunkSize = 0;
};

// The cast is unchecked, so it holds only after newTrackAndData has run on this handle.
WaveData& waveData(AFfilehandle* h) { return static_cast<WaveData&>(*h->formatData); }

int newTrackAndData(AFfilehandle* h) {
  h->tracks.assign(1, AFtrack{});
  h->formatData = std::make_unique<WaveData>();
  h->instruments.clear();
  h->miscs.clear();
  return 0;
}

constexpr int TAG_PCM = 1;
constexpr int TAG_EXTENSIBLE = 0xFFFE;
// The extensible tag names its coding by a 16-byte sub-format: the tag number in its first two
// bytes, then these fourteen.
constexpr unsigned char SUBFORMAT_TAIL[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                              0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// PCM either under its own tag or under the extensible tag with the PCM sub-format (what sound
// tools write for more than two channels or more than 16 bits).
bool isPcm(const unsigned char* fmt, size_t have) {
  int tag = afLe16(fmt);
  if (tag == TAG_PCM) return true;
  if (tag != TAG_EXTENSIBLE || have < 40) return false;
  return afLe16(fmt + 24) == TAG_PCM && std::memcmp(fmt + 26, SUBFORMAT_TAIL, 14) == 0;
}

int readFmt(AFfilehandle* h, uint32_t size, const char* op) {
  AFtrack& t = h->tracks[0];
  if (size < 16) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: fmt chunk to small to be WAVE\n", op);
    return -1;
  }
  // Only the first 16 bytes matter (40 for the extensible tag); the rest is skipped by the walk.
  unsigned char d[40];
  const size_t want = size >= 40 ? 40 : 16;
  if (int64_t(size) > afBytesLeft(h->fd) || afReadAll(h->fd, d, want) != ssize_t(want)) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: failed to read %d bytes from fmt chunk data area\n", op,
                  int(size));
    return -1;
  }
  WaveData& w = waveData(h);
  w.blockAlign = afLe16(d + 12);
  t.channelCount = afLe16(d + 2);
  t.sampleWidth = afLe16(d + 14);
  t.sampleFormat = t.sampleWidth == 8 ? SampleUnsigned : SampleTwosComplement;
  t.sampleRate = double(afLe32(d + 4));
  t.swapBytes = 0;
  if (!isPcm(d, want)) {
    AFreporterror(AF_ERR_NOT_PCM, "%s: \n", op);
    return -1;
  }
  t.compressionName.clear();
  t.compressionType = 0;
  w.fmtSeen = true;
  return 0;
}

int readData(AFfilehandle* h, uint32_t size, const char* op) {
  AFtrack& t = h->tracks[0];
  WaveData& w = waveData(h);
  int64_t pos = afTell(h->fd);
  if (pos < 0) {
    AFreporterror(AF_ERR_DATA_CHUNK, "%s: lseek returned %d when parsing data chunk\n", op,
                  int(pos));
    return -1;
  }
  w.dataSizePos = pos - 4;
  t.dataOffset = pos;
  w.dataChunkSize = size;
  w.dataSeen = true;
  return 0;
}

int writeBytes(int fd, const unsigned char* p, size_t n, const char* what, const char* op) {
  ssize_t r = afWriteAll(fd, p, n);
  if (r != ssize_t(n)) {
    AFreporterror(AF_ERR_WRITE, "%s: WAVE %s: tried to write %d bytes, write returned %d\n", op,
                  what, int(n), int(r));
    return -1;
  }
  return 0;
}

int writeLe32At(AFfilehandle* h, int64_t pos, uint32_t v, const char* what, const char* op) {
  unsigned char b[4];
  afPutLe32(b, v);
  if (afSeek(h->fd, pos, SEEK_SET) < 0) {
    AFreporterror(AF_ERR_WRITE, "%s: WAVE %s: tried to write %d bytes, write returned %d\n", op,
                  what, 4, -1);
    return -1;
  }
  return writeBytes(h->fd, b, 4, what, op);
}

// Converting an out-of-range double to an integer is undefined, so both ends are clamped. The
// negated test also sends NaN to 0. Fractions are dropped: 44100.7 gives 44100.
uint32_t rateToUint32(double rate) {
  if (!(rate > 0)) return 0;
  if (rate >= 4294967295.0) return 4294967295u;
  return uint32_t(rate);
}

int waveSetupFits(const AFfilesetup* s, const char* op) {
  // fmt holds the channels and the block alignment in 16 bits, the bytes per second in 32.
  const int64_t align = int64_t(s->channelCount) * ((s->sampleWidth + 7) / 8);
  const int64_t perSecond = align * int64_t(rateToUint32(s->sampleRate));
  if (s->channelCount > 0xFFFF || align > 0xFFFF || perSecond > 0xFFFFFFFFll) {
    AFreporterror(AF_ERR_BAD_SETUP, "%s: %d channels of %d bits do not fit a WAVE header\n", op,
                  s->channelCount, s->sampleWidth);
    return -1;
  }
  return 0;
}

int waveIdentify(int fd) { return afMagicAt0(fd, "RIFF", "WAVE"); }

int waveReadInit(AFfilesetup*, AFfilehandle* h, const char*) { return newTrackAndData(h); }

int waveReadHeader(AFfilehandle* h, const char* op) {
  unsigned char head[8];
  if (afReadFormHeader(h->fd, "RIFF", "WAVE", head, op) != 0) return -1;
  int32_t riffSize = int32_t(afLe32(head + 4));
  WaveData& w = waveData(h);
  if (riffSize < 0)
    AFreporterror(AF_ERR_FORM, "%s: RIFF chunk: invalid data size %d\n", op, riffSize);
  // A size of 0 (a file whose writer never finished) still has its form type here.
  int64_t pos = afTell(h->fd);
  if (pos < 0)
    AFreporterror(AF_ERR_FORM, "%s: seek returned %d when parsing FORM chunk\n", op, int(pos));
  else
    w.riffSizePos = pos - 4;
  unsigned char type[4];
  if (afReadAll(h->fd, type, 4) != 4 || std::memcmp(type, "WAVE", 4) != 0)
    AFreporterror(AF_ERR_FORM, "%s: couldn't find WAVE identifier\n", op);

  for (;;) {
    unsigned char ch[8];
    if (afReadAll(h->fd, ch, 8) != 8) break;
    uint32_t size = afLe32(ch + 4);
    int64_t start = afTell(h->fd);
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (h->fileFormat != FormatRiffWave) return -1;
      if (readFmt(h, size, op) != 0) return -1;
    } else if (std::memcmp(ch, "data", 4) == 0) {
      if (readData(h, size, op) != 0) return -1;
    }
    // Every chunk, known or not, is left at its end and pad byte.
    int64_t end = int64_t(size) + (size & 1);
    bool known = std::memcmp(ch, "fmt ", 4) == 0 || std::memcmp(ch, "data", 4) == 0;
    int64_t r = start >= 0 ? afSeek(h->fd, start + end, SEEK_SET) : -1;
    if (r < 0) {
      if (known) {
        if (std::memcmp(ch, "data", 4) == 0)
          AFreporterror(AF_ERR_DATA_CHUNK, "%s: lseek returned %d when parsing  data chunk\n", op,
                        int(r));
        continue;
      }
      AFreporterror(AF_ERR_SKIP, "%s: lseek returned %d when seeking to end of unsupported chunk\n",
                    op, int(r));
      AFreporterror(AF_ERR_UNPARSED_CHUNK,
                    "%s: failed to parse chunk with id 0x%02x%02x%02x%02x=%c%c%c%c\n", op, ch[0],
                    ch[1], ch[2], ch[3], ch[0], ch[1], ch[2], ch[3]);
      return -1;
    }
  }

  if (!w.dataSeen) return -1;
  AFtrack& t = h->tracks[0];
  if (!w.fmtSeen) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: no fmt chunk in WAVE file\n", op);
    return -1;
  }
  if (w.blockAlign == 0) {
    AFreporterror(AF_ERR_DATA_CHUNK, "%s: block align 0 in fmt chunk\n", op);
    return -1;
  }
  if (afCheckTrackShape(t, op) != 0) return -1;
  t.frameCount = w.dataChunkSize / w.blockAlign;
  t.totalSamples = t.frameCount * t.channelCount;
  t.markers.clear();
  return 0;
}

int waveReadTrack(AFfilehandle* h, int, const char* op) {
  if (afCheckUncompressed(h->tracks[0], op) != 0) return -1;
  return afRewindTrack(h, op);
}

int waveWriteInit(AFfilesetup* s, AFfilehandle* h, const char* op) {
  newTrackAndData(h);
  AFtrack& t = h->tracks[0];
  afTrackFromSetup(t, s);
  t.compressionName.clear();
  t.swapBytes = 0;
  t.aesFlag = s->aesFlag == 1;
  return afBuildWriteExtras(s, h, op);
}

int waveWriteHeader(AFfilehandle* h, const char* op) {
  WaveData& w = waveData(h);
  AFtrack& t = h->tracks[0];
  w.dataBytes = 0;
  w.riffPos = afTell(h->fd);
  if (w.riffPos < 0) w.riffPos = 0;
  w.riffSizePos = w.riffPos + 4;
  unsigned char riff[12] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  if (writeBytes(h->fd, riff, 12, "RIFF chunk", op) != 0) return -1;
  if (h->fileFormat != FormatRiffWave) return -1;

  w.fmtPos = w.riffPos + 12;
  uint32_t rate = rateToUint32(t.sampleRate);
  uint32_t width = uint32_t(t.sampleWidth), channels = uint32_t(t.channelCount);
  unsigned char fmt[28] = {'f', 'm', 't', ' '};
  afPutLe32(fmt + 4, 20);
  afPutLe16(fmt + 8, 1);
  afPutLe16(fmt + 10, channels);
  afPutLe32(fmt + 12, rate);
  afPutLe32(fmt + 16, uint32_t(uint64_t(width) * channels * rate / 8));
  afPutLe16(fmt + 20, width * channels / 8);
  afPutLe16(fmt + 22, width);
  if (writeBytes(h->fd, fmt, 28, "fmt chunk", op) != 0) return -1;

  w.dataPos = w.fmtPos + 28;
  w.dataSizePos = w.dataPos + 4;
  t.dataOffset = w.dataPos + 8;
  unsigned char data[8] = {'d', 'a', 't', 'a', 0, 0, 0, 0};
  if (writeBytes(h->fd, data, 8, "data chunk", op) != 0) return -1;

  t.endOfData = afSeek(h->fd, 0, SEEK_END);
  if (t.endOfData < 0) {
    AFreporterror(AF_ERR_SEEK, "%s: failed to position write pointer at end of file\n", op);
    return -1;
  }
  return 0;
}

// Must run before waveCloseUpdate, which takes the RIFF size from dataBytes.
int waveCloseTrack(AFfilehandle* h, int, const char*) {
  AFtrack& t = h->tracks[0];
  waveData(h).dataBytes = t.compressionType ? 0 : t.fileBytesPerSample * t.totalSamples;
  return 0;
}

int waveCloseUpdate(AFfilehandle* h, const char* op) {
  WaveData& w = waveData(h);
  AFtrack& t = h->tracks[0];
  if (writeLe32At(h, w.riffSizePos, uint32_t(w.dataBytes + 40), "RIFF chunk", op) != 0) return -1;
  unsigned char b[4];
  afPutLe32(b, uint32_t(t.fileBytesPerSample * t.totalSamples));
  ssize_t r = afSeek(h->fd, w.dataSizePos, SEEK_SET) < 0 ? -1 : afWriteAll(h->fd, b, 4);
  if (r != 4) {
    AFreporterror(AF_ERR_WRITE, "%s: WAVE data chunk: tried to write %d bytes, write returned %d\n",
                  op, 4, int(r));
    return -1;
  }
  return 0;
}

}  // namespace

const FormatHandler kWaveHandler = {
    .code = FormatRiffWave,
    .name = "MS RIFF WAVE",
    .supported = 1,
    .setupFits = waveSetupFits,
    .getVersion = nullptr,
    .identify = waveIdentify,
    .readInit = waveReadInit,
    .readHeader = waveReadHeader,
    .readTrack = waveReadTrack,
    .writeInit = waveWriteInit,
    .writeHeader = waveWriteHeader,
    .closeTrack = waveCloseTrack,
    .closeUpdate = waveCloseUpdate,
};

namespace {

// Four characters for a WAVE coding: the AIFF-C name where there is one.
void codingName(int tag, int bits, char out[5]) {
  switch (tag) {
    case TAG_PCM:
      std::memcpy(out, "NONE", 5);
      return;
    case 3:
      std::memcpy(out, bits == 64 ? "fl64" : "fl32", 5);
      return;
    case 6:
      std::memcpy(out, "alaw", 5);
      return;
    case 7:
      std::memcpy(out, "ulaw", 5);
      return;
    default:
      std::snprintf(out, 5, "ms%02x", tag & 0xFF);
  }
}

}  // namespace

int afWaveHeaderInfo(int fd, AFheaderinfo* info) {
  unsigned char head[12];
  if (afReadAllAt(fd, head, 12, 0) != 12 || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "WAVE", 4) != 0)
    return -1;
  info->fileFormat = FormatRiffWave;
  bool fmt = false;
  int blockAlign = 0;
  int64_t dataSize = -1;
  int64_t factFrames = -1;  // what a compressed coding's fact chunk says it decodes to
  // A header is small: chunks past the first few dozen are not looked for.
  int64_t pos = 12;
  for (int chunks = 0; chunks < 64 && !(fmt && dataSize >= 0); ++chunks) {
    unsigned char c[8];
    if (afReadAllAt(fd, c, 8, pos) != 8) break;
    const uint32_t size = afLe32(c + 4);
    if (std::memcmp(c, "fmt ", 4) == 0 && size >= 16) {
      unsigned char d[40] = {};
      const size_t want = size >= 40 ? 40 : 16;
      if (afReadAllAt(fd, d, want, pos + 8) != ssize_t(want)) break;
      int tag = afLe16(d);
      if (tag == TAG_EXTENSIBLE && want == 40) tag = afLe16(d + 24);
      info->channels = afLe16(d + 2);
      info->rate = double(afLe32(d + 4));
      blockAlign = afLe16(d + 12);
      info->blockAlign = blockAlign;
      info->sampleWidth = afLe16(d + 14);
      info->waveTag = tag;
      codingName(tag, info->sampleWidth, info->compression);
      fmt = true;
    } else if (std::memcmp(c, "fact", 4) == 0 && size >= 4) {
      unsigned char d[4];
      if (afReadAllAt(fd, d, 4, pos + 8) == 4) factFrames = afLe32(d);
    } else if (std::memcmp(c, "data", 4) == 0) {
      dataSize = size;
      struct stat st;
      if (size != 0 && size != 0xFFFFFFFF && fstat(fd, &st) == 0)
        info->incomplete = pos + 8 + int64_t(size) > int64_t(st.st_size);
    }
    pos += 8 + int64_t(size) + (size & 1);
  }
  if (!fmt) return -1;
  // A streamed file leaves its data size at 0 or all ones: then the size is unknown.
  if (dataSize >= 0 && dataSize != 0xFFFFFFFF && blockAlign > 0)
    info->frames = dataSize / blockAlign;
  // A block of ADPCM or GSM holds many frames: only the fact chunk knows how many.
  if (factFrames >= 0 && info->waveTag != TAG_PCM && info->waveTag != 3 && info->waveTag != 6 &&
      info->waveTag != 7)
    info->frames = factFrames;
  return 0;
}
