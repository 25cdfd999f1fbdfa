// Sample transfer: reading, writing and positioning a track's frames.
#include "audiofile/af_io.h"
#include "audiofile/af_records.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Leaves t.convBuffer at least `bytes` long. A buffer that is already big enough is kept, so a run
// of equal blocks allocates once. Growing it overwrites the old contents with zeros, so call this
// before putting samples in. Running out of memory is reported under the caller's name and gives
// false, with the track's counters untouched.
bool growConvBuffer(AFtrack& t, size_t bytes, const char* op) {
  if (t.convBuffer.size() >= bytes) return true;
  try {
    t.convBuffer.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    AFreporterror(AF_ERR_NO_MEMORY, "%s: failed to allocate buffer for 24-bit sample conversion\n",
                  op);
    return false;
  }
  return true;
}

void swap16(unsigned char* p, int64_t samples) {
  // Four samples per 64-bit word, then the rest one by one.
  int64_t i = 0;
  for (; i + 4 <= samples; i += 4) {
    uint64_t v;
    // memcpy rather than a pointer cast, because p need not be aligned for a 64-bit access.
    std::memcpy(&v, p + 2 * i, 8);
    // The masks keep each byte inside its own 16-bit lane. A lane holding 0x1234 gives 0x3400 from
    // the left half and 0x0012 from the right, together 0x3412.
    v = (v & 0x00FF00FF00FF00FFull) << 8 | (v >> 8 & 0x00FF00FF00FF00FFull);
    std::memcpy(p + 2 * i, &v, 8);
  }
  for (; i < samples; ++i) std::swap(p[2 * i], p[2 * i + 1]);
}

void swap32(unsigned char* p, int64_t samples) {
  for (int64_t i = 0; i < samples; ++i) {
    uint32_t v;
    std::memcpy(&v, p + 4 * i, 4);
    v = __builtin_bswap32(v);
    std::memcpy(p + 4 * i, &v, 4);
  }
}

// Reverses the bytes of each sample of a big-endian file (2 or 4 bytes wide).
void swapSamples(unsigned char* p, int64_t samples, int bytesPerSample) {
  // Other widths pass through unchanged: single bytes have no order, and 3-byte samples get theirs
  // in unpack24 when read.
  if (bytesPerSample == 2)
    swap16(p, samples);
  else if (bytesPerSample == 4)
    swap32(p, samples);
}

// Widens packed 3-byte samples to 32-bit integers. src and dst must not overlap, since the output
// outgrows the input from the first sample on.
void unpack24(const unsigned char* src, int32_t* dst, int64_t samples, bool bigEndian) {
  for (int64_t i = 0; i < samples; ++i, src += 3) {
    uint32_t v = bigEndian ? uint32_t(src[0]) << 16 | uint32_t(src[1]) << 8 | src[2]
                           : uint32_t(src[2]) << 16 | uint32_t(src[1]) << 8 | src[0];
    // Moving the sample to the top and shifting back copies its sign bit into the upper byte:
    // 0x00FFFFFE becomes 0xFFFFFE00, then 0xFFFFFFFE, which is -2.
    dst[i] = int32_t(v << 8) >> 8;
  }
}

bool checkCompression(const AFtrack& t, const char* op) {
  if (t.compressionType == 0) return true;
  AFreporterror(AF_ERR_COMPRESSION, "%s: bad compression type %d\n", op, t.compressionType);
  return false;
}

bool bigEndianFile(const AFfilehandle* h) {
  return h->fileFormat == FormatAiff || h->fileFormat == FormatAiffc;
}

}  // namespace

int AFreadframes(AFfilehandle* h, int /*track*/, void* buffer, int frames) {
  const char* op = "AFreadframes";
  if (!h || h->valid != AF_HANDLE_MARK) {
    AFreporterror(AF_ERR_BAD_HANDLE, "%s: null audio file descriptor\n", op);
    return 0;
  }
  AFtrack& t = h->tracks[0];
  if (!checkCompression(t, op)) return 0;
  int channels = std::max(t.channelCount, 1);
  // Counted in samples and capped at what the track still holds: 100 stereo frames ask for 200
  // samples, but with 150 left n is 150. A negative request or a position at or past the end gives
  // n <= 0, which returns 0 without an error.
  int64_t n = std::min<int64_t>(int64_t(frames) * channels, t.totalSamples - t.currentSample);
  if (n <= 0) return 0;
  const int fb = t.fileBytesPerSample;
  const size_t bytes = size_t(n) * fb;
  unsigned char* dest = static_cast<unsigned char*>(buffer);
  // When the sizes differ, as with 3 bytes in the file and 4 in memory, the bytes go through
  // convBuffer and are widened into the caller's buffer. Otherwise they are read straight into it.
  bool packed24 = fb != t.memBytesPerSample;
  if (packed24 && !growConvBuffer(t, bytes, op)) return 0;
  unsigned char* into = packed24 ? t.convBuffer.data() : dest;
  // Positioned reads: one system call per block, wherever the descriptor was left.
  ssize_t r = h->seekOk ? afReadAllAt(h->fd, into, bytes, t.dataOffset + t.currentSample * fb)
                        : afReadAll(h->fd, into, bytes);
  // ESPIPE means that the descriptor cannot seek, so it is reported as a positioning error instead
  // of a read error.
  if (r < 0 && h->seekOk && errno == ESPIPE) {
    AFreporterror(AF_ERR_SEEK, "%s: unable to position read ptr at next sample\n", op);
    return 0;
  }
  if (r < 0) {
    AFreporterror(AF_ERR_READ, "%s: tried to read %d bytes, read returned %d", op, int(bytes),
                  int(r));
    return 0;
  }
  // Only whole frames count; a partial one at the end is read again next time.
  int64_t got = r / fb;
  // Ten bytes of 16-bit stereo are 5 samples; 5 % 2 leaves one over, so 4 samples, or 2 frames,
  // are kept.
  got -= got % channels;
  if (packed24)
    unpack24(t.convBuffer.data(), static_cast<int32_t*>(buffer), got, bigEndianFile(h));
  else if (t.swapBytes)
    swapSamples(dest, got, fb);
  t.currentSample += got;
  return int(got / channels);
}

int AFwriteframes(AFfilehandle* h, int track, const void* buffer, int frames) {
  const char* op = "AFwriteframes";
  if (!h || h->valid != AF_HANDLE_MARK) return 0;
  if (track != DEFAULT_TRACK_ID) {
    AFreporterror(AF_ERR_BAD_TRACK, "%s: no track corresponding to id %d in file %s\n", op, track,
                  h->fileName.c_str());
    return 0;
  }
  if (frames <= 0) return 0;
  AFtrack& t = h->tracks[0];
  if (!checkCompression(t, op)) return 0;
  int channels = std::max(t.channelCount, 1);
  const int fb = t.fileBytesPerSample;
  const int64_t n = int64_t(frames) * channels;
  const size_t bytes = size_t(n) * fb;
  const void* src = buffer;
  // The caller's buffer is const, so the bytes are reversed in a copy.
  if (t.swapBytes) {
    if (!growConvBuffer(t, bytes, op)) return 0;
    std::memcpy(t.convBuffer.data(), buffer, bytes);
    swapSamples(t.convBuffer.data(), n, fb);
    src = t.convBuffer.data();
  }
  ssize_t w = h->seekOk ? afWriteAllAt(h->fd, src, bytes, t.dataOffset + t.currentSample * fb)
                        : afWriteAll(h->fd, src, bytes);
  if (w < 0 && h->seekOk && errno == ESPIPE) {
    AFreporterror(AF_ERR_SEEK, "%s: unable to position file write ptr at next sample\n", op);
    return 0;
  }
  // A short write is reported, yet the samples that reached the file still count below. Only a
  // write that moved nothing and failed leaves the counters alone.
  if (w < 0 || size_t(w) < bytes) {
    AFreporterror(AF_ERR_WRITE, "%s: tried to write %d bytes, write returned %d\n", op, int(bytes),
                  int(w));
    if (w < 0) return 0;
  }
  int64_t put = w / fb;
  t.currentSample += put;
  t.totalSamples += put;
  t.frameCount = t.totalSamples / channels;
  return int(put / channels);
}

int AFseekframe(AFfilehandle* h, int track, int64_t frame) {
  const char* op = "AFseekframe";
  if (!h || h->valid != AF_HANDLE_MARK) {
    AFreporterror(AF_ERR_BAD_HANDLE, "%s: null file handle\n", op);
    return -1;
  }
  if (h->access != AF_READ_ACCESS) {
    AFreporterror(AF_ERR_NOT_READING, "%s: file must be opened for reading\n", op);
    return -1;
  }
  if (track != DEFAULT_TRACK_ID) {
    AFreporterror(AF_ERR_BAD_TRACK, "%s: no track corresponding to id %d in file %s\n", op, track,
                  h->fileName.c_str());
    return -1;
  }
  AFtrack& t = h->tracks[0];
  if (t.compressionType != 0) return 0;
  // The limit on frame is divided by sample size and channel count before anything is multiplied,
  // so the offset below cannot overflow.
  const int fb = t.fileBytesPerSample;
  // A negative frame would land in the header and read it as samples: refuse it like a failed seek.
  int64_t offset =
      frame >= 0 && frame <= (INT64_MAX / 8 - t.dataOffset) / fb / std::max(t.channelCount, 1)
          ? t.dataOffset + frame * std::max(t.channelCount, 1) * fb
          : -1;
  int64_t pos = offset >= 0 ? afSeek(h->fd, offset, SEEK_SET) : -1;
  if (pos < 0) {
    AFreporterror(AF_ERR_SEEK, "%s: lseek to offset %lld bytes into %s failed\n", op,
                  (long long)offset, h->fileName.c_str());
    return 0;
  }
  // With data at 54, two channels and 2-byte samples, frame 100 seeks to 454, and (454 - 54) / 2
  // gives sample 200. Positioned reads start from this counter, not from the descriptor. A frame
  // beyond the end is accepted here, and the next AFreadframes returns 0.
  t.currentSample = (pos - t.dataOffset) / fb;
  return 0;
}
