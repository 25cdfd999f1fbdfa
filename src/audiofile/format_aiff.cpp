// AIFF and AIFF-C files. Big-endian throughout: "FORM", size (file length - 8), "AIFF" or "AIFC",
// then chunks of id, size and data, padded to even length. COMM gives channels, frames, width and
// the rate as an 80-bit extended number (AIFF-C adds a compression type and a pstring name);
// SSND holds an offset, a block size and the samples. MARK, INST, AESD, FVER and six text or
// data chunks are kept; COMT and SAXL are skipped. A pstring is a count byte and the characters,
// padded to even length.
#include "audiofile/extended.h"
#include "audiofile/formats.h"

#include <unistd.h>
#include <cstring>
#include <new>

namespace {

// Chunk slots whose lengths and positions the writer records.
enum Slot { INST, FORM, COMM, SSND, AUTH, ANNO, COPY, NAME, MARK, FVER, MIDI, APPL, AESD, SLOTS };

// Per-file state behind the handle's formatData, shared by the header reader, the header writer
// and the close functions. The positions are absolute file offsets: aiffWriteHeader notes where a
// field went so that aiffCloseUpdate can seek back and patch it once the final counts are known.
struct AiffData : AFformatData {
  uint32_t ssndOffset = 0;
  uint32_t ssndBlockSize = 0;
  int64_t formSizePos = 0;
  int64_t commFramesPos = 0;
  int64_t commRatePos = 0;
  int64_t commWidthPos = 0;
  int64_t commChannelsPos = 0;
  int64_t ssndSizePos = 0;
  int64_t aesdDataPos = 0;
  // 1 when the SSND data has odd length and a pad byte follows it; the chunk's size field leaves
  // the pad out.
  int ssndPad = 0;
  long version = 0;
  // Whole chunk lengths, with the 8-byte id and size and any pad. aiffCloseUpdate adds them up for
  // FORM's size, so a slot that is not written must stay 0.
  int64_t chunkLength[SLOTS] = {};
  int64_t chunkPos[SLOTS] = {};
  // Set when the reader meets the chunk; aiffReadHeader checks this and ssndSeen after the walk
  // because chunks may come in any order.
  bool commSeen = false;
  bool ssndSeen = false;
  std::vector<AFmarker> markers;  // from MARK, handed to the track at the end of the walk
};

// Valid only after aiffReadInit has created the AiffData, which aiffWriteInit does by calling it;
// neither the pointer nor the cast is checked.
AiffData& aiffData(AFfilehandle* h) { return static_cast<AiffData&>(*h->formatData); }

constexpr uint32_t FVER_TIMESTAMP = 0xA2805140;

struct MiscKind {
  const char* id;
  int type;
  Slot slot;
};
// Searched in both directions: by id when parsing, by type when writing. Ids and types must each
// stay unique, because the first match wins.
const MiscKind miscKinds[] = {{"MIDI", MiscMidi, MIDI}, {"APPL", MiscApplication, APPL},
                              {"NAME", MiscName, NAME}, {"AUTH", MiscAuthor, AUTH},
                              {"(c) ", MiscCopy, COPY}, {"ANNO", MiscAnnotation, ANNO}};

const MiscKind* miscKindById(const unsigned char* id) {
  for (const MiscKind& k : miscKinds)
    if (std::memcmp(id, k.id, 4) == 0) return &k;
  return nullptr;
}
const MiscKind* miscKindByType(int type) {
  for (const MiscKind& k : miscKinds)
    if (k.type == type) return &k;
  return nullptr;
}

// Reads n bytes of a chunk's data; a short read is reported as that chunk's failure.
int readChunkData(AFfilehandle* h, void* buf, size_t n, const char* chunk, const char* op) {
  if (afReadAll(h->fd, buf, n) == ssize_t(n)) return 0;
  AFreporterror(AF_ERR_BAD_HEADER, "%s: failed to read %d bytes from %s chunk data area\n", op,
                int(n), chunk);
  return -1;
}

struct Compression {
  const char* id;
  // Only code 0 passes afCheckUncompressed; with the others the header can still be read, but
  // aiffReadTrack refuses the track.
  int code;
};
const Compression compressions[] = {
    {"NONE", 0}, {"ACE2", 504}, {"ACE8", 505}, {"MAC3", 506}, {"MAC6", 507}};

int readComm(AFfilehandle* h, const char* op) {
  AFtrack& t = h->tracks[0];
  AiffData& a = aiffData(h);
  bool aifc = h->fileFormat != FormatAiff;
  int64_t start = afTell(h->fd);
  a.commFramesPos = start + 2;
  const int want = aifc ? 22 : 18;
  unsigned char d[22];
  if (readChunkData(h, d, size_t(want), "COMM", op) != 0) return -1;
  t.channelCount = afBe16(d);
  t.frameCount = afBe32(d + 2);
  t.totalSamples = t.frameCount * t.channelCount;
  t.sampleWidth = afBe16(d + 6);
  t.sampleFormat = SampleTwosComplement;
  // Samples stored in two or four bytes are big-endian whatever their width: their bytes are
  // reversed (three-byte samples are unpacked in file order instead).
  t.swapBytes = (t.sampleWidth + 7) / 8 != 3;
  t.sampleRate = extendedToDouble(d + 8);
  t.compressionType = 0;
  t.compressionName.clear();
  a.commSeen = true;
  if (!aifc) return 0;

  // -1 marks an unknown type. It is reported but the walk goes on, and aiffReadTrack later fails
  // on it.
  t.compressionType = -1;
  for (const Compression& c : compressions)
    if (std::memcmp(d + 18, c.id, 4) == 0) t.compressionType = c.code;
  if (t.compressionType == -1)
    AFreporterror(AF_ERR_BAD_HEADER, "%s: unrecognized compression type %c%c%c%c for file %s\n", op,
                  d[18], d[19], d[20], d[21], h->fileName.c_str());
  unsigned char count;
  if (afReadAll(h->fd, &count, 1) != 1) {
    AFreporterror(AF_ERR_BAD_HEADER,
                  "%s: failed to read pstring length from COMM chunk data area\n", op);
    return -1;
  }
  // The count byte and the characters together are even, so an even count brings one pad byte: 14
  // characters mean reading 15 bytes, 13 mean reading 13. The largest read is 255 bytes, which
  // fits name, and the assignment below drops the pad.
  int len = count % 2 == 0 ? count + 1 : count;
  char name[256];
  if (afReadAll(h->fd, name, size_t(len)) != len) {
    AFreporterror(AF_ERR_BAD_HEADER,
                  "%s: failed to read %d bytes, pstring COMM chunk data (len=%d)\n", op, len,
                  int(count));
    return -1;
  }
  t.compressionName.assign(name, count);
  return 0;
}

// Notes where the samples lie without reading them, then moves past the whole chunk itself, which
// is why aiffReadHeader continues straight after a success.
int readSsnd(AFfilehandle* h, uint32_t size, const char* op) {
  AiffData& a = aiffData(h);
  AFtrack& t = h->tracks[0];
  int64_t start = afTell(h->fd);
  if (start < 0) {
    AFreporterror(AF_ERR_DATA_CHUNK, "%s: lseek returned %d when parsing SSND chunk\n", op,
                  int(start));
    return -1;
  }
  a.ssndSizePos = start - 4;
  a.ssndSeen = true;
  unsigned char d[8] = {};
  if (afReadAll(h->fd, d, 8) != 8)
    AFreporterror(AF_ERR_DATA_CHUNK, "%s: failed to read %d bytes from SSND chunk data area\n", op,
                  8);
  a.ssndOffset = afBe32(d);
  a.ssndBlockSize = afBe32(d + 4);
  t.dataOffset = start + 8 + a.ssndOffset;
  a.ssndPad = size & 1;
  if (afSeek(h->fd, start + int64_t(size) + a.ssndPad, SEEK_SET) < 0)
    AFreporterror(AF_ERR_DATA_CHUNK, "%s: lseek returned %d when parsing  SSND chunk\n", op, -1);
  return 0;
}

int readFver(AFfilehandle* h, const char* op) {
  unsigned char d[4];
  if (readChunkData(h, d, 4, "FVER", op) != 0) return -1;
  aiffData(h).version = long(afBe32(d));
  return 0;
}

// Parses into a local list and hands it to AiffData only when every marker fits, so a bad chunk
// leaves no partial list. Each marker is a 2-byte id, a 4-byte position and a pstring name.
int readMark(AFfilehandle* h, uint32_t size, const char* op) {
  AiffData& a = aiffData(h);
  // Sizes come from the file: never allocate more than the file holds.
  if (size < 2 || int64_t(size) > afBytesLeft(h->fd)) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: failed to read %d bytes from MARK chunk data area\n", op,
                  int(size));
    return -1;
  }
  std::vector<unsigned char> d;
  if (!afReadGrowing(h->fd, size, d)) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: failed to read %d bytes from %s chunk data area\n", op,
                  int(size), "MARK");
    return -1;
  }
  int count = afBe16(d.data());
  std::vector<AFmarker> markers;
  size_t p = 2;
  for (int i = 0; i < count; ++i) {
    // The order of the tests matters: the first proves that the name's count byte at p + 6 lies
    // inside the data before the second reads it.
    if (p + 7 > size || p + 7 + d[p + 6] > size) {
      AFreporterror(AF_ERR_BAD_HEADER, "%s: MARK chunk too short for %d markers\n", op, count);
      return -1;
    }
    AFmarker m;
    m.id = afBe16(&d[p]);
    m.position = afBe32(&d[p + 2]);
    int len = d[p + 6];
    m.name.assign(reinterpret_cast<const char*>(&d[p + 7]), size_t(len));
    // Seven bytes cover id, position and count. A 3-character name advances p by 10, a 4-character
    // one by 12 with its pad. If the last pad is missing, p passes size by one, which the check
    // above catches should another marker be due.
    p += 7 + len + (len % 2 == 0 ? 1 : 0);
    markers.push_back(std::move(m));
  }
  a.markers = std::move(markers);
  return 0;
}

// The 20 bytes are six signed bytes, a 16-bit gain, then the sustain and release loops of 6 bytes
// each.
int readInst(AFfilehandle* h, const char* op) {
  unsigned char d[20];
  if (readChunkData(h, d, 20, "INST", op) != 0) return -1;
  AFinstrument inst;
  inst.id = 2001;
  inst.baseNote = int8_t(d[0]);
  inst.detune = int8_t(d[1]);
  inst.lowNote = int8_t(d[2]);
  inst.highNote = int8_t(d[3]);
  inst.lowVelocity = int8_t(d[4]);
  inst.highVelocity = int8_t(d[5]);
  inst.gain = int16_t(afBe16(d + 6));
  for (int i = 0; i < 2; ++i) {
    AFloop loop;
    // INST stores no loop ids, so the order gives them: 1 for the sustain loop at byte 8, 2 for
    // the release loop at byte 14, matching the ids set below.
    loop.id = i + 1;
    loop.playMode = int16_t(afBe16(d + 8 + 6 * i));
    loop.beginMarker = int16_t(afBe16(d + 10 + 6 * i));
    loop.endMarker = int16_t(afBe16(d + 12 + 6 * i));
    inst.loops.push_back(loop);
  }
  inst.sustainLoopId = 1;
  inst.releaseLoopId = 2;
  // Replaces the list, so a later INST chunk wins over an earlier one and a read file has at most
  // one instrument.
  h->instruments.assign(1, std::move(inst));
  return 0;
}

int readAesd(AFfilehandle* h, const char* op) {
  AFtrack& t = h->tracks[0];
  if (readChunkData(h, t.aesData.data(), 24, "AESD", op) != 0) return -1;
  t.aesFlag = 1;
  return 0;
}

// Loads one text or data chunk whole. Ids run from 1 in file order, since aiffReadInit empties the
// list, and the chunk is added only after all its bytes are read.
int readMisc(AFfilehandle* h, const MiscKind& kind, uint32_t size, const char* op) {
  AFmisc m;
  m.id = int(h->miscs.size()) + 1;
  m.type = kind.type;
  m.size = int(size);
  m.dataPos = afTell(h->fd);
  m.sizeFieldPos = m.dataPos - 4;
  // The size is compared with the rest of the file first, so a large size in a short file fails
  // before any data is read.
  if (int64_t(size) > afBytesLeft(h->fd)) {
    AFreporterror(AF_ERR_READ, "%s: failed to read %d bytes of %s chunk data (misc[%d])\n", op,
                  int(size), kind.id, m.id);
    return -1;
  }
  bool complete;
  try {
    complete = afReadGrowing(h->fd, size, m.data);
  } catch (const std::bad_alloc&) {
    AFreporterror(AF_ERR_NO_MEMORY, "%s: failed to malloc %d bytes for %s chunk data (misc[%d])\n",
                  op, int(size), kind.id, m.id);
    return -1;
  }
  if (!complete) {
    AFreporterror(AF_ERR_READ, "%s: failed to read %d bytes of %s chunk data (misc[%d])\n", op,
                  int(size), kind.id, m.id);
    return -1;
  }
  h->miscs.push_back(std::move(m));
  return 0;
}

// Adds the pad byte for odd sizes: data at 100 with size 5 ends at 106. A negative start, from a
// failed tell, fails without seeking.
int skipChunk(AFfilehandle* h, int64_t start, uint32_t size, const char* op) {
  int64_t r = start < 0 ? -1 : afSeek(h->fd, start + int64_t(size) + (size & 1), SEEK_SET);
  if (r < 0) {
    AFreporterror(AF_ERR_SKIP, "%s: lseek returned %d when seeking to end of unsupported chunk\n",
                  op, int(r));
    return -1;
  }
  return 0;
}

// Writing.

int writeAll(AFfilehandle* h, const unsigned char* p, size_t n, const char* fmt, const char* op) {
  ssize_t r = afWriteAll(h->fd, p, n);
  // A partial write counts as failure. fmt must take op, the wanted count and the result, in that
  // order, as %s, %d, %d.
  if (r != ssize_t(n)) {
    AFreporterror(AF_ERR_WRITE, fmt, op, int(n), int(r));
    return -1;
  }
  return 0;
}

// Patches bytes already laid down. The file position is left just behind them, so a later append
// must seek to the end first.
int writeAt(AFfilehandle* h, int64_t pos, const unsigned char* p, size_t n, const char* fmt,
            const char* op) {
  if (afSeek(h->fd, pos, SEEK_SET) < 0) {
    AFreporterror(AF_ERR_WRITE, fmt, op, int(n), -1);
    return -1;
  }
  return writeAll(h, p, n, fmt, op);
}

// Keeps the first 255 bytes of a longer string, as the count is one byte. The pad keeps the total
// even: 14 characters take 1 + 14 + 1 = 16 bytes.
void putPstring(std::vector<unsigned char>& out, const std::string& s) {
  size_t len = s.size() > 255 ? 255 : s.size();
  out.push_back(uint8_t(len));
  out.insert(out.end(), s.begin(), s.begin() + long(len));
  if (len % 2 == 0) out.push_back(0);
}

void putBe16(std::vector<unsigned char>& out, uint32_t v) {
  out.push_back(uint8_t(v >> 8));
  out.push_back(uint8_t(v));
}
void putBe32(std::vector<unsigned char>& out, uint32_t v) {
  putBe16(out, v >> 16);
  putBe16(out, v);
}
void putId(std::vector<unsigned char>& out, const char* id) { out.insert(out.end(), id, id + 4); }

int aiffSetupFits(const AFfilesetup* s, const char* op) {
  // COMM holds the channel count in 16 bits.
  if (s->channelCount > 0xFFFF) {
    AFreporterror(AF_ERR_BAD_SETUP, "%s: %d channels do not fit an AIFF header\n", op,
                  s->channelCount);
    return -1;
  }
  return 0;
}

int aiffIdentify(int fd) { return afMagicAt0(fd, "FORM", "AIFF"); }
int aifcIdentify(int fd) { return afMagicAt0(fd, "FORM", "AIFC"); }
long aifcGetVersion(AFfilehandle* h) { return aiffData(h).version; }

// Starts from one default track and fresh AiffData, so that nothing of an earlier header lingers.
// aiffWriteInit calls it as well.
int aiffReadInit(AFfilesetup*, AFfilehandle* h, const char*) {
  h->tracks.assign(1, AFtrack{});
  h->formatData = std::make_unique<AiffData>();
  h->instruments.clear();
  h->miscs.clear();
  return 0;
}

// Reads the FORM header, then walks the chunks in whatever order they come until the file ends.
// Each reader starts with the file position at its chunk's data and returns non-zero to abort; the
// checks for missing chunks wait until the walk is done.
int aiffReadHeader(AFfilehandle* h, const char* op) {
  AiffData& a = aiffData(h);
  unsigned char head[8];
  if (afReadFormHeader(h->fd, "FORM", "AIFF", head, op) != 0) return -1;
  int32_t formSize = int32_t(afBe32(head + 4));
  if (formSize < 0) {
    AFreporterror(AF_ERR_FORM, "%s: AIFF FORM chunk: invalid data size %d \n", op, formSize);
  } else {
    // A size of 0 (a file whose writer never finished) still has its form type here.
    int64_t pos = afTell(h->fd);
    if (pos < 0)
      AFreporterror(AF_ERR_FORM, "%s: seek returned %d when parsing FORM chunk\n", op, int(pos));
    else
      a.formSizePos = pos - 4;
    unsigned char type[4] = {};
    afReadAll(h->fd, type, 4);
    if (std::memcmp(type, "AIFF", 4) == 0)
      h->fileFormat = FormatAiff;
    else if (std::memcmp(type, "AIFC", 4) == 0)
      h->fileFormat = FormatAiffc;
    else
      AFreporterror(AF_ERR_FORM, "%s: couldn't find AIFF identifier\n", op);
  }

  for (;;) {
    unsigned char ch[8];
    ssize_t got = afReadAll(h->fd, ch, 8);
    // Nothing left to read is the normal end of the walk; 1 to 7 bytes are a cut-off chunk header
    // and fail.
    if (got <= 0) break;
    if (got < 8) {
      AFreporterror(AF_ERR_CHUNK_HEADER,
                    "%s: failed to read complete chunk header from AIFF file\n", op);
      return -1;
    }
    uint32_t size = afBe32(ch + 4);
    int64_t start = afTell(h->fd);
    int r = 0;
    bool skipped = false;
    if (std::memcmp(ch, "COMM", 4) == 0) {
      r = readComm(h, op);
    } else if (std::memcmp(ch, "SSND", 4) == 0) {
      r = readSsnd(h, size, op);
      if (r == 0) continue;  // the reader itself moves past the chunk
    } else if (std::memcmp(ch, "INST", 4) == 0) {
      r = readInst(h, op);
    } else if (std::memcmp(ch, "MARK", 4) == 0) {
      r = readMark(h, size, op);
    } else if (std::memcmp(ch, "FVER", 4) == 0 && h->fileFormat == FormatAiffc) {
      r = readFver(h, op);
    } else if (std::memcmp(ch, "AESD", 4) == 0) {
      r = readAesd(h, op);
    } else if (const MiscKind* k = miscKindById(ch)) {
      r = readMisc(h, *k, size, op);
    } else {
      // These ids are known but not used, so a failed skip is reported by skipChunk alone, without
      // the second message.
      bool listed = std::memcmp(ch, "COMT", 4) == 0 || std::memcmp(ch, "SAXL", 4) == 0 ||
                    std::memcmp(ch, "FVER", 4) == 0;
      if (skipChunk(h, start, size, op) != 0) {
        if (!listed)
          AFreporterror(AF_ERR_UNPARSED_CHUNK,
                        "%s: failed to parse chunk with id 0x%02x%02x%02x%02x=%c%c%c%c\n", op,
                        ch[0], ch[1], ch[2], ch[3], ch[0], ch[1], ch[2], ch[3]);
        return -1;
      }
      skipped = true;
    }
    if (r != 0) return -1;
    // A reader consumes its fields only; the walk goes on at the chunk's end whatever it held.
    if (!skipped && start >= 0) afSeek(h->fd, start + int64_t(size) + (size & 1), SEEK_SET);
  }

  if (!a.commSeen) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: no COMM chunk in AIFF file\n", op);
    return -1;
  }
  // Frames without SSND would be read from the header at data offset 0 as sound. A file of no
  // frames needs no SSND.
  if (!a.ssndSeen && h->tracks[0].totalSamples > 0) {
    AFreporterror(AF_ERR_BAD_HEADER, "%s: no SSND chunk in AIFF file\n", op);
    return -1;
  }
  h->tracks[0].markers = a.markers;
  return 0;
}

// Compression, channel count and width are checked before the rewind, which derives the byte sizes
// from the width and seeks to the offset readSsnd found.
int aiffReadTrack(AFfilehandle* h, int, const char* op) {
  const AFtrack& t = h->tracks[0];
  if (afCheckUncompressed(t, op) != 0 || afCheckTrackShape(t, op) != 0) return -1;
  return afRewindTrack(h, op);
}

int aiffWriteInit(AFfilesetup* s, AFfilehandle* h, const char* op) {
  // Must come first: it replaces the track and would discard anything set before.
  aiffReadInit(s, h, op);
  AFtrack& t = h->tracks[0];
  afTrackFromSetup(t, s);
  t.compressionName = "not compressed";
  // Follows the same rule as readComm: a width of 24 takes three bytes and is not swapped, 16
  // takes two and is.
  t.swapBytes = t.fileBytesPerSample != 3;
  t.aesFlag = s->aesFlag == 1;
  return afBuildWriteExtras(s, h, op);
}

// The writer's chunks, laid down one after the other from the start of the header.
struct ChunkWriter {
  AFfilehandle* h;
  AiffData& a;
  const char* op;
  int64_t pos;  // file position of the next chunk

  // Where field `at` of the next chunk's data will lie in the file.
  int64_t field(size_t at) const { return pos + 8 + int64_t(at); }

  // Writes id, size and data as one chunk, records its slot's position and length, and moves on.
  // `size` is what the size field says: the data's length, or 0 for a size patched at close.
  int put(Slot slot, const char* id, const std::vector<unsigned char>& data, uint32_t size,
          const char* failure) {
    // Adds no pad byte, so the data must have even length. The callers keep to that: COMM has 18
    // bytes, or 38 in AIFF-C, marker names are padded pstrings, and INST has 20.
    std::vector<unsigned char> b;
    b.reserve(8 + data.size());
    putId(b, id);
    putBe32(b, size);
    b.insert(b.end(), data.begin(), data.end());
    a.chunkPos[slot] = pos;
    a.chunkLength[slot] = int64_t(b.size());
    if (writeAll(h, b.data(), b.size(), failure, op)) return -1;
    pos += int64_t(b.size());
    return 0;
  }
  int put(Slot slot, const char* id, const std::vector<unsigned char>& data, const char* failure) {
    return put(slot, id, data, uint32_t(data.size()), failure);
  }
};

// Writes the chunks in a fixed order with SSND last, so that the samples can follow it directly.
// Values not known until the end go in as placeholders, and the positions aiffCloseUpdate needs
// are noted on the way. For plain AIFF without extras, written from position 0, FORM takes bytes 0
// to 11, COMM 12 to 37 and SSND's header 38 to 53, so the samples start at 54.
int aiffWriteHeader(AFfilehandle* h, const char* op) {
  AiffData& a = aiffData(h);
  AFtrack& t = h->tracks[0];
  const bool aifc = h->fileFormat != FormatAiff;
  // Misc lengths are added up per slot below, so leftovers from an earlier header would be counted
  // again.
  for (int i = 0; i < SLOTS; ++i) a.chunkLength[i] = a.chunkPos[i] = 0;
  int64_t base = afTell(h->fd);
  ChunkWriter w{h, a, op, base < 0 ? 0 : base};
  std::vector<unsigned char> d;

  // FORM's size and SSND's are written as 0 and patched at close.
  a.formSizePos = w.pos + 4;
  putId(d, aifc ? "AIFC" : "AIFF");
  if (w.put(FORM, "FORM", d, 0,
            "%s: AIFF FORM chunk: tried to write %d bytes, write returned %d\n"))
    return -1;

  if (aifc) {
    d.clear();
    putBe32(d, FVER_TIMESTAMP);
    a.version = long(FVER_TIMESTAMP);
    if (w.put(FVER, "FVER", d,
              "%s: AIFF-C FVER chunk: tried to write %d bytes, write returned %d\n"))
      return -1;
  }

  d.clear();
  // field() must be asked before the bytes are appended, while d.size() is still the field's own
  // offset. For a COMM chunk at 12 the channels land at 20, the frames at 22, the width at 26 and
  // the rate at 28.
  a.commChannelsPos = w.field(d.size());
  putBe16(d, uint32_t(t.channelCount));
  a.commFramesPos = w.field(d.size());
  putBe32(d, 0);
  a.commWidthPos = w.field(d.size());
  putBe16(d, uint32_t(t.sampleWidth));
  a.commRatePos = w.field(d.size());
  unsigned char rate[10];
  extendedFromDouble(t.sampleRate, rate);
  d.insert(d.end(), rate, rate + 10);
  if (aifc) {
    putId(d, "NONE");
    putPstring(d, "not compressed");
  }
  if (w.put(COMM, "COMM", d, "%s: AIFF COMM chunk: tried to write %d bytes, write returned %d\n"))
    return -1;

  if (!t.markers.empty()) {
    d.clear();
    putBe16(d, uint32_t(t.markers.size()));
    for (AFmarker& m : t.markers) {
      m.idFieldPos = w.field(d.size());
      putBe16(d, uint32_t(m.id));
      m.positionFieldPos = w.field(d.size());
      putBe32(d, 0);
      putPstring(d, m.name);
    }
    if (w.put(MARK, "MARK", d, "%s: AIFF MARK chunk tried to write %d bytes, write returned %d\n"))
      return -1;
  }

  if (!h->instruments.empty()) {
    AFinstrument& inst = h->instruments[0];
    d.clear();
    for (int v : {inst.baseNote, inst.detune, inst.lowNote, inst.highNote, inst.lowVelocity,
                  inst.highVelocity})
      d.push_back(uint8_t(v));
    putBe16(d, uint32_t(inst.gain));
    for (size_t i = 0; i < 2; ++i) {
      // Takes the place of a loop the instrument lacks, so that INST keeps its 20 bytes; the
      // positions stored in it are dropped.
      AFloop dummy;
      AFloop& loop = i < inst.loops.size() ? inst.loops[i] : dummy;
      loop.modeFieldPos = w.field(d.size());
      putBe16(d, uint32_t(loop.playMode));
      loop.beginFieldPos = w.field(d.size());
      putBe16(d, uint32_t(loop.beginMarker));
      loop.endFieldPos = w.field(d.size());
      putBe16(d, uint32_t(loop.endMarker));
    }
    if (w.put(INST, "INST", d, "%s: AIFF INST chunk tried to write %d bytes, write returned %d\n"))
      return -1;
  }

  if (t.aesFlag) {
    d.assign(24, 0);
    // The 24 zero bytes hold the place until aiffCloseUpdate writes aesData over them.
    a.aesdDataPos = w.field(0);
    if (w.put(AESD, "AESD", d, "%s: AIFF AESD chunk tried to write %d bytes, write returned %d\n"))
      return -1;
  }

  // These chunks bypass ChunkWriter, so pos is advanced by hand, and w.pos must catch up after the
  // loop before SSND is placed.
  int64_t pos = w.pos;
  for (AFmisc& m : h->miscs) {
    const MiscKind* k = miscKindByType(m.type);
    if (!k) {
      AFreporterror(AF_ERR_BAD_MISC_TYPE, "%s: bad miscellaneous chunk type %d\n", op, m.type);
      return -1;
    }
    unsigned char head[8];
    std::memcpy(head, k->id, 4);
    afPutBe32(head + 4, uint32_t(m.size));
    if (afWriteAll(h->fd, head, 4) != 4) {
      AFreporterror(AF_ERR_WRITE, "%s: failed to write id %s for misc %d\n", op, k->id, m.id);
      return -1;
    }
    m.sizeFieldPos = pos + 4;
    if (afWriteAll(h->fd, head + 4, 4) != 4) {
      AFreporterror(AF_ERR_WRITE, "%s: failed to write size %d for misc %d (%s)\n", op, m.size,
                    m.id, k->id);
      return -1;
    }
    m.dataPos = pos + 8;
    if (m.size > 0 && afWriteAll(h->fd, m.data.data(), size_t(m.size)) != m.size) {
      AFreporterror(AF_ERR_WRITE, "%s: failed to write %d data bytes for misc %d (%s)\n", op,
                    m.size, m.id, k->id);
      return -1;
    }
    int64_t len = 8 + m.size;
    if (m.size & 1) {
      unsigned char zero = 0;
      if (afWriteAll(h->fd, &zero, 1) != 1) {
        AFreporterror(AF_ERR_WRITE, "%s: failed to write pad byte for misc %d (%s)\n", op, m.id,
                      k->id);
        return -1;
      }
      ++len;
    }
    a.chunkPos[k->slot] = pos;
    // Several chunks may share a slot, such as two ANNO, so the lengths add up while chunkPos
    // keeps the last one's position.
    a.chunkLength[k->slot] += len;
    pos += len;
  }

  w.pos = pos;

  d.assign(8, 0);  // offset and block size
  a.ssndOffset = a.ssndBlockSize = 0;
  a.ssndSizePos = w.pos + 4;
  if (w.put(SSND, "SSND", d, 0, "%s: AIFF SSND chunk tried to write %d bytes, write returned %d\n"))
    return -1;
  t.dataOffset = w.pos;

  t.endOfData = afSeek(h->fd, 0, SEEK_END);
  if (t.endOfData < 0) {
    AFreporterror(AF_ERR_SEEK, "%s: failed to position write pointer at end of file\n", op);
    return -1;
  }
  return 0;
}

// Works out the final SSND length and must run before aiffCloseUpdate, which sums it into FORM's
// size. Five 8-bit mono samples with offset 0 give a size of 8 + 0 + 5 = 13, one pad byte and a
// chunk length of 13 + 8 + 1 = 22.
int aiffCloseTrack(AFfilehandle* h, int, const char* op) {
  AiffData& a = aiffData(h);
  AFtrack& t = h->tracks[0];
  int64_t dataBytes = t.compressionType ? 0 : int64_t(t.fileBytesPerSample) * t.totalSamples;
  int64_t size = 8 + a.ssndOffset + dataBytes;
  a.ssndPad = 0;
  if (size & 1) {
    unsigned char zero = 0;
    if (afSeek(h->fd, 0, SEEK_END) < 0) {
      AFreporterror(AF_ERR_SEEK, "%s: failed to add zero pad byte to SSND chunk\n", op);
      return -1;
    }
    if (afWriteAll(h->fd, &zero, 1) != 1) {
      AFreporterror(AF_ERR_WRITE, "%s: failed to add zero pad byte to SSND chunk\n", op);
      return -1;
    }
    a.ssndPad = 1;
  }
  a.chunkLength[SSND] = size + 8 + a.ssndPad;
  return 0;
}

// Patches the header in place from the values the handle holds at close. Nothing may have changed
// a chunk's length since aiffWriteHeader, because the fields are overwritten where they lie and no
// chunk is moved.
int aiffCloseUpdate(AFfilehandle* h, const char* op) {
  AiffData& a = aiffData(h);
  AFtrack& t = h->tracks[0];
  unsigned char b[12];

  int64_t total = 0;
  for (int i = 0; i < SLOTS; ++i) total += a.chunkLength[i];
  // FORM's size leaves out its own id and size field. With 100 mono 16-bit samples and no extras
  // in plain AIFF, the chunks are 12 + 26 + 216 = 254 bytes and the field says 246.
  afPutBe32(b, uint32_t(total - 8));
  if (writeAt(h, a.formSizePos, b, 4,
              "%s: AIFF FORM chunk: tried to write %d bytes, write returned %d\n", op))
    return -1;

  const char* commMsg = "%s: AIFF COMM chunk: tried to write %d bytes, write returned %d\n";
  afPutBe32(b, uint32_t(t.frameCount));
  if (writeAt(h, a.commFramesPos, b, 4, commMsg, op)) return -1;
  afPutBe16(b, uint32_t(t.channelCount));
  if (writeAt(h, a.commChannelsPos, b, 2, commMsg, op)) return -1;
  afPutBe16(b, uint32_t(t.sampleWidth));
  if (writeAt(h, a.commWidthPos, b, 2, commMsg, op)) return -1;
  extendedFromDouble(t.sampleRate, b);
  if (writeAt(h, a.commRatePos, b, 10, commMsg, op)) return -1;

  int64_t dataBytes = t.compressionType ? 0 : int64_t(t.fileBytesPerSample) * t.totalSamples;
  afPutBe32(b, uint32_t(a.ssndOffset + 8 + dataBytes));
  if (writeAt(h, a.ssndSizePos, b, 4,
              "%s: AIFF SSND chunk: tried to write %d bytes, write returned %d\n", op))
    return -1;

  if (!h->instruments.empty()) {
    const char* instMsg = "%s: AIFF INST chunk: tried to write %d bytes, write returned %d\n";
    AFinstrument& inst = h->instruments[0];
    unsigned char lead[8] = {uint8_t(inst.baseNote),    uint8_t(inst.detune),
                             uint8_t(inst.lowNote),     uint8_t(inst.highNote),
                             uint8_t(inst.lowVelocity), uint8_t(inst.highVelocity)};
    afPutBe16(lead + 6, uint32_t(inst.gain));
    if (writeAt(h, a.chunkPos[INST] + 8, lead, 8, instMsg, op)) return -1;
    // Defaults for a loop id that matches nothing: mode 0, begin marker 1, end marker 2. The first
    // three entries are the sustain loop, the others the release loop.
    int block[6] = {0, 1, 2, 0, 1, 2};
    const AFloop* sustain = nullptr;
    for (const AFloop& loop : inst.loops) {
      int mode = loop.playMode == 1 || loop.playMode == 2 ? loop.playMode : 0;
      if (loop.id == inst.sustainLoopId) {
        sustain = &loop;
        block[0] = mode, block[1] = loop.beginMarker, block[2] = loop.endMarker;
      }
      if (loop.id == inst.releaseLoopId)
        block[3] = mode, block[4] = loop.beginMarker, block[5] = loop.endMarker;
    }
    // An instrument without loops is accepted and keeps the loop bytes of the header; one whose
    // loops lack the sustain id fails.
    if (!sustain && !inst.loops.empty()) {
      AFreporterror(AF_ERR_NO_SUSTAIN_LOOP, "%s: failed to find loopid for sustain\n", op);
      return -1;
    }
    if (sustain) {
      for (int i = 0; i < 6; ++i) afPutBe16(b + 2 * i, uint32_t(block[i]));
      // The 12 bytes start at the sustain loop's mode field and run on through the release loop,
      // which relies on the sustain loop being the first one written.
      if (writeAt(h, sustain->modeFieldPos, b, 12, instMsg, op)) return -1;
    }
  }

  const char* markMsg = "%s: AIFF MARK chunk: tried to write %d bytes, write returned %d\n";
  for (const AFmarker& m : t.markers) {
    afPutBe16(b, uint32_t(m.id));
    if (writeAt(h, m.idFieldPos, b, 2, markMsg, op)) return -1;
    afPutBe32(b, uint32_t(m.position));
    if (writeAt(h, m.positionFieldPos, b, 4, markMsg, op)) return -1;
  }

  if (t.aesFlag && writeAt(h, a.aesdDataPos, t.aesData.data(), 24,
                           "%s: AIFF AESD chunk: tried to write %d bytes, write returned %d\n", op))
    return -1;

  for (const AFmisc& m : h->miscs) {
    // Writes m.data again over what the header put there, so contents filled in since then reach
    // the file; m.size must still be the size laid down.
    if (m.size <= 0) continue;
    if (afSeek(h->fd, m.dataPos, SEEK_SET) < 0) {
      AFreporterror(AF_ERR_SEEK, "%s: failed to seek to data at file pos %d for misc chunk %d\n",
                    op, int(m.dataPos), m.id);
      return -1;
    }
    if (afWriteAll(h->fd, m.data.data(), size_t(m.size)) != m.size) {
      AFreporterror(AF_ERR_WRITE,
                    "%s: failed to write %d data bytes for misc chunk %d to fpos %d\n", op, m.size,
                    m.id, int(m.dataPos));
      return -1;
    }
  }
  return 0;
}

}  // namespace

// Both handlers share their functions apart from identify and getVersion; the shared ones look at
// h->fileFormat where the two formats differ. Plain AIFF has no version to report, as FVER is read
// and written only for AIFF-C.
const FormatHandler kAiffHandler = {
    .code = FormatAiff,
    .name = "AIFF",
    .supported = 1,
    .setupFits = aiffSetupFits,
    .getVersion = nullptr,
    .identify = aiffIdentify,
    .readInit = aiffReadInit,
    .readHeader = aiffReadHeader,
    .readTrack = aiffReadTrack,
    .writeInit = aiffWriteInit,
    .writeHeader = aiffWriteHeader,
    .closeTrack = aiffCloseTrack,
    .closeUpdate = aiffCloseUpdate,
};
const FormatHandler kAifcHandler = {
    .code = FormatAiffc,
    .name = "AIFF-C",
    .supported = 1,
    .setupFits = aiffSetupFits,
    .getVersion = aifcGetVersion,
    .identify = aifcIdentify,
    .readInit = aiffReadInit,
    .readHeader = aiffReadHeader,
    .readTrack = aiffReadTrack,
    .writeInit = aiffWriteInit,
    .writeHeader = aiffWriteHeader,
    .closeTrack = aiffCloseTrack,
    .closeUpdate = aiffCloseUpdate,
};

// Fills info from the first COMM chunk of at least 18 bytes, without needing a file handle or a
// track. When it returns -1 because no such chunk was found, info->fileFormat has already been
// set.
int afAiffHeaderInfo(int fd, AFheaderinfo* info) {
  unsigned char head[12];
  if (afReadAllAt(fd, head, 12, 0) != 12 || std::memcmp(head, "FORM", 4) != 0) return -1;
  const bool aifc = std::memcmp(head + 8, "AIFC", 4) == 0;
  if (!aifc && std::memcmp(head + 8, "AIFF", 4) != 0) return -1;
  info->fileFormat = aifc ? FormatAiffc : FormatAiff;
  int64_t pos = 12;
  // The limit bounds the work on a file made of many tiny chunks: one of size 0 moves pos on by
  // only 8 bytes.
  for (int chunks = 0; chunks < 64; ++chunks) {
    unsigned char c[8];
    if (afReadAllAt(fd, c, 8, pos) != 8) break;
    const uint32_t size = afBe32(c + 4);
    if (std::memcmp(c, "COMM", 4) == 0 && size >= 18) {
      unsigned char d[22] = {};
      const size_t want = aifc && size >= 22 ? 22 : 18;
      if (afReadAllAt(fd, d, want, pos + 8) != ssize_t(want)) break;
      info->channels = afBe16(d);
      info->frames = afBe32(d + 2);
      info->sampleWidth = afBe16(d + 6);
      info->rate = extendedToDouble(d + 8);
      if (want == 22)
        for (int i = 0; i < 4; ++i)
          info->compression[i] = d[18 + i] >= 32 && d[18 + i] < 127 ? char(d[18 + i]) : '?';
      else
        std::memcpy(info->compression, "NONE", 5);
      return 0;
    }
    pos += 8 + int64_t(size) + (size & 1);
  }
  return -1;
}
