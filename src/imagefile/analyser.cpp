// Chunk handler and descriptions of image and sound forms.
#include "imagefile/analyser.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "imagefile/image.h"
#include "imagefile/reader.h"

namespace {

// Installed once at start-up; the answer is remembered for the run, whichever reader asks.
std::atomic<SoundDeviceProbe> soundProbe{nullptr};
std::atomic<int> deviceState{-1};  // -1 not probed yet, 0 no device, 1 device opened

// A quiet reload silences the trace even when verbose is set.
bool printing(const ImageReader* r) { return r->settings.verbose && !r->settings.reloadQuiet; }

// Null means nobody is to be told, so callers test the result before each call. A quiet reload
// hides the observer unless observeQuiet is set; outside one, the configured observer is returned,
// which may itself be null.
DescriptionObserver* observer(const ImageReader* r) {
  return r->settings.reloadQuiet && !r->settings.observeQuiet ? nullptr : r->settings.observer;
}

// Leaves the printed line open: every path after it has to finish the line, normally through
// endLine. The observer's block call sits behind the same test, so it is made only when the trace
// is printed.
void trace(const ImageReader* r, IffFile* level) {
  if (!printing(r)) return;
  traceBlock(level, false);
  if (DescriptionObserver* o = observer(r)) o->block(*level);
}

// Ends a traced line: with a description, or bare.
void endLine(const ImageReader* r, const char* description) {
  if (!printing(r)) return;
  if (description)
    std::printf("    %s\n", description);
  else
    std::printf("\n");
}

// Outside a quiet reload every form is handled; during one, only the form whose running number
// equals wantedForm, and the tile and header handlers return 0 for the rest without reading.
bool wantedForm(const ImageReader* r) {
  return !r->settings.reloadQuiet || r->settings.formCounter == r->settings.wantedForm;
}

// Each byte is widened before its shift, since a byte of 128 or more shifted left by 24 would not
// fit a signed int. Bytes 00 00 01 40 give 320.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
// The bits are copied rather than reached through a cast pointer, which would break the aliasing
// rules. Bytes 3F 80 00 00 give 1.0.
float beFloat(const uint8_t* p) {
  uint32_t bits = be32(p);
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// describeRegion opens the trace line and this closes it, bare when the rectangle could not be
// read because line is then unset.
int regionLine(ImageReader* reader, IffFile* level) {
  char line[DESCRIPTION_SIZE];
  int r = describeRegion(reader, level, line);
  endLine(reader, r < 0 ? nullptr : line);
  return r;
}

int onHeader(ImageReader* reader, IffFile* level) {
  if (!wantedForm(reader)) return 0;
  trace(reader, level);
  reader->image.block = level;
  int r = imgReadHeader(&reader->image);
  // Tiles listed under an earlier header don't belong to this one, so the list is emptied whether
  // or not the new header could be read.
  reader->picture.tileList.clear();
  if (r < 0) {
    reader->picture.keepTileList = false;
    endLine(reader, nullptr);
    return r;
  }
  // Set only after a successful read; the colour and displayed depth tiles answer IMG_NO_HEADER
  // until then.
  reader->headerSeen = true;
  reader->picture.keepTileList = reader->image.info.tileCount <= IMG_TILE_LIST_MAX;
  char line[DESCRIPTION_SIZE];
  describeHeader(reader->image.info, line);
  endLine(reader, line);
  if (DescriptionObserver* o = observer(reader)) o->header(reader->image.info);
  return 0;
}

// The modes exclude one another in this order: entropy, then display, then analyse. With none set
// the tile is accepted unread.
int onColourTile(ImageReader* reader, IffFile* level) {
  if (!wantedForm(reader)) return 0;
  if (!reader->headerSeen) return IMG_NO_HEADER;
  const AnalyserSettings& s = reader->settings;
  if (s.entropy) {
    int r = entropyCount(reader, level);
    if (r < 0) return r;
    endLine(reader, nullptr);
    return 0;
  }
  if (s.display) {
    reader->image.block = level;
    return imgReadAndPlaceTile(reader, 0);
  }
  return s.analyse ? regionLine(reader, level) : 0;
}

int onDepthTile(ImageReader* reader, IffFile* level) {
  if (!wantedForm(reader)) return 0;
  const AnalyserSettings& s = reader->settings;
  if (s.display) {
    // Tested before the header check, so a depth tile that is not to be loaded is passed over
    // without an error even when no header came first.
    if (!s.loadZ) return 0;
    if (!reader->headerSeen) return IMG_NO_HEADER;
    reader->image.block = level;
    return imgReadAndPlaceTile(reader, 1);
  }
  return s.analyse ? regionLine(reader, level) : 0;
}

// A text chunk of at most 255 bytes is its own description.
int onText(ImageReader* reader, IffFile* level, bool isName) {
  trace(reader, level);
  // Longer texts are skipped with a bare line and are neither kept as the name nor reported. The
  // limit leaves the last of the 256 bytes for the terminator.
  if (level->blockSize > 255) {
    endLine(reader, nullptr);
    return 0;
  }
  char text[256];
  int r = iffReadData(level, text, level->blockSize);
  if (r < 0) {
    endLine(reader, nullptr);
    return r;
  }
  text[level->blockSize] = '\0';
  if (isName) {
    // Kept for entropyCount, which titles its histogram with it when the stream is standard input.
    reader->nameText = text;
    reader->nameSeen = true;
  }
  endLine(reader, text);
  if (DescriptionObserver* o = observer(reader)) o->text(level->blockId, text);
  return 0;
}

// Reads `count` bytes of a chunk that must hold at least that many.
int readFixed(ImageReader* reader, IffFile* level, uint8_t* out, uint32_t count) {
  // On failure the open trace line is closed here, so callers can return the error at once.
  int r = iffReadData(level, out, count);
  if (r < 0) endLine(reader, nullptr);
  return r;
}

}  // namespace

// Forgetting the remembered answer makes the next testSound that needs a device ask the new probe.
void setSoundDeviceProbe(SoundDeviceProbe probe) {
  soundProbe = probe;
  deviceState = -1;
}

void traceBlock(const IffFile* level, bool newline) {
  for (uint32_t i = 0; i < level->depth; ++i) std::putchar('.');
  std::printf("%c%c%c%c", iffIdChar(level->blockId, 0) & 0x7F, iffIdChar(level->blockId, 1) & 0x7F,
              iffIdChar(level->blockId, 2) & 0x7F, iffIdChar(level->blockId, 3) & 0x7F);
  // With the top bit set the field is a marker and not a length, so words are printed in place of
  // a number.
  if (level->blockSize & 0x80000000u)
    std::printf(" %s ", level->blockSize == IFF_SIZE_UNWRITTEN ? "Not yet written" : "Unknown");
  else
    std::printf(" %8ld ", long(level->blockSize));
  if (level->groupType)
    std::printf("%c%c%c%c", iffIdChar(level->groupType, 0), iffIdChar(level->groupType, 1),
                iffIdChar(level->groupType, 2), iffIdChar(level->groupType, 3));
  if (newline) std::printf("\n");
}

// Builds one line from the header. A 320 by 240 colour image with a matte, compression 1, depth 0
// and 4 tiles gives "320x240 Color RLE, 8 bits with Mask, 4 tiles". A matte-only image drops both
// the colour word and the "with".
void describeHeader(const ImageInfo& info, char* buffer) {
  const uint32_t f = info.flags;
  const char* colour = (f & IMG_MATTE_ONLY) ? "" : (f & IMG_COLOR) ? " Color" : " B&W";
  static const char* const compression[] = {"", " RLE", " QRL", " QR4"};
  // A code of 4 or more gets a text of its own instead of indexing past the table.
  const char* packing = info.compression < 4 ? compression[info.compression] : " Badly encoded";
  // The first match wins: a colour map hides the 12-bit flag, and that flag hides the depth field.
  const char* depth = (f & IMG_COLOR_MAP) ? "Color map"
                      : (f & IMG_RGB12)   ? "12 bits"
                      : info.depth        ? "16 bits"
                                          : "8 bits";
  const char* with = (f & IMG_MATTE_ONLY) ? "" : (f & IMG_MATTE) ? "with " : "without ";
  char tiles[32] = "";
  if (info.tileCount > 1)
    std::snprintf(tiles, sizeof tiles, ", %ld tiles", long(info.tileCount));
  else if (info.tileCount == 1)
    std::snprintf(tiles, sizeof tiles, ", 1 tile");
  std::snprintf(buffer, DESCRIPTION_SIZE, "%ldx%ld%s%s, %s %sMask%s%s%s%s", long(info.width),
                long(info.height), colour, packing, depth, with, (f & IMG_ZBUF) ? ", ZBuf" : "",
                (f & IMG_ABUF) ? ", ABuf" : "", (f & IMG_MAP) ? ", Map" : "", tiles);
}

// Takes the chunk's first 8 bytes as four big-endian 16-bit numbers: 00 00 00 10 00 3F 00 2F reads
// as x1 0, y1 16, x2 63, y2 47. On failure buffer is left untouched, and the trace line stays open
// for the caller in both cases.
int describeRegion(ImageReader* reader, IffFile* level, char* buffer) {
  trace(reader, level);
  uint8_t rect[8];
  int r = iffReadData(level, rect, 8);
  if (r < 0) return r;
  std::snprintf(buffer, DESCRIPTION_SIZE, "x1: %4d  y1: %4d  x2: %4d  y2: %4d", be16(rect),
                be16(rect + 2), be16(rect + 4), be16(rect + 6));
  return 0;
}

int entropyCount(ImageReader* reader, IffFile* level) {
  // Made at the first tile and then added to by later ones. The title is therefore fixed at that
  // moment: a NAME chunk arriving afterwards does not change it.
  if (!reader->histogram) {
    auto h = std::make_unique<EntropyHistogram>();
    const char* streamName = level->name ? level->name : "";
    const bool fromStdin = std::strcmp(streamName, "stdin") == 0;
    const char* name =
        fromStdin && reader->nameSeen ? reader->nameText.c_str() : iffBaseName(streamName);
    h->title = std::string("Entropy analyzer : ") + name;
    reader->histogram = std::move(h);
  }
  const uint32_t size = level->blockSize;
  if (size & 0x80000000u) return IFF_BAD_SIZE;  // a tile is read as one known piece
  EntropyHistogram& h = *reader->histogram;
  // The test keeps a tile shorter than its rectangle from wrapping the unsigned subtraction.
  if (size >= 8) h.entropyByteCount += size - 8;
  uint8_t buf[4096];
  uint32_t offset = 0;
  while (offset < size) {
    // A tile of 5000 bytes is read as 4096 and then 904; the first pass counts 4088 after skipping
    // the rectangle, which makes 4992 in all, the same as entropyByteCount gains.
    uint32_t n = std::min<uint32_t>(sizeof buf, size - offset);
    int r = iffReadData(level, buf, n);
    if (r < 0) return r;
    // The 8-byte rectangle is not payload.
    for (uint32_t i = offset < 8 ? 8 - offset : 0; i < n; ++i) ++h.counts[buf[i]];
    offset += n;
  }
  return 0;
}

// Converts an 80-bit extended number: a sign bit, 15 exponent bits biased by 16383, and a 64-bit
// mantissa with its integer bit stored. The high half is thus scaled by e - 16383 - 31 and the low
// half by 32 less. For 40 0E AC 44 and zeros, e is 16398 and AC440000 hex times 2^-16 gives 44100.
// Infinities and NaNs become 1e30, which describeSound then clamps.
double extendedValue(const uint8_t* b) {
  const int e = (b[0] & 0x7F) << 8 | b[1];
  const uint32_t hi = be32(b + 2), lo = be32(b + 6);
  double v;
  if (e == 0 && hi == 0 && lo == 0)
    v = 0.0;
  else if (e == 0x7FFF)
    v = 1e30;
  else
    v = std::ldexp(double(hi), e - 16414) + std::ldexp(double(lo), e - 16446);
  return (b[0] & 0x80) ? -v : v;
}

int describeSound(SoundFormat* sound, IffFile* level, char* buffer, DescriptionObserver* o) {
  // Zero-filled, so fields beyond the end of a short chunk read as zero.
  uint8_t d[512] = {};
  const uint32_t n = std::min<uint32_t>(level->blockSize, sizeof d);
  int r = iffReadData(level, d, n);
  if (r < 0) return r;
  SoundFormat& s = *sound;
  s.channels = be16(d);
  s.frames = be32(d + 2);
  s.sampleBits = be16(d + 6);
  const double rate = extendedValue(d + 8);
  // Rates beyond 32 bits (or not numbers) are clamped rather than wrapped.
  s.rateHz = !(rate > 0) ? 0 : rate >= 4294967295.0 ? 0xFFFFFFFFu : uint32_t(rate);
  char name[64] = "";
  if (n > 18 && n > 22) {
    // Byte 22 holds the name's length and the name follows it. The copy is held to that length, to
    // 63 for the terminator, and to the bytes read: with n at 30 and a stored length of 20, 7 are
    // copied. The test above keeps n - 23 from wrapping.
    size_t len = std::min<size_t>({size_t(d[22]), 63, n - 23});
    std::memcpy(name, d + 23, len);
    name[len] = '\0';
  }
  // Samples count as known when there is no coding name, as in a short COMM, or when the coding is
  // NONE.
  s.sampleFormatKnown = name[0] == '\0' || std::memcmp(d + 18, "NONE", 4) == 0;
  if (buffer) {
    const char* layout = s.channels == 1 ? "Mono" : s.channels == 2 ? "Stereo" : "Multi-Channels";
    std::snprintf(buffer, DESCRIPTION_SIZE, "%ld Samples, %d Bits %s, %.1fKHz %4s", long(s.frames),
                  int(s.sampleBits), layout, double(float(s.rateHz) * 0.001f), name);
  }
  // The coding as its four characters: an AIFF's COMM has none, its samples are plain.
  char type[5] = "NONE";
  if (n >= 22)
    for (int i = 0; i < 4; ++i)
      type[i] = d[18 + i] >= 32 && d[18 + i] < 127 ? char(d[18 + i]) : '?';
  if (o) o->sound(s, type);
  return 0;
}

// Relies on describeSound having filled sound from a COMM chunk first. Both outcomes return
// IFF_DONE, which chunkHandler turns into 0.
int testSound(SoundFormat* sound, IffFile* level, int verbose) {
  if (!level || !level->stream) return IFF_NOT_A_FILE;
  if (sound->sampleFormatKnown) {
    // The flag is used up here, so another sound chunk needs a new COMM before it counts as known
    // again.
    sound->sampleFormatKnown = false;
    if (deviceState < 0) {
      const SoundDeviceProbe probe = soundProbe;
      // Without a probe the answer is "no device", and it is remembered like any other.
      deviceState = probe && probe() ? 1 : 0;
    }
    if (!deviceState && verbose) std::printf("No hardware to play sound...\n");
  } else if (verbose) {
    std::printf("Unknown sample format...\n");
  }
  return IFF_DONE;
}

int chunkHandler(ImageReader* reader, IffFile* level) {
  static constexpr int32_t kTBHD = iffId("TBHD"), kRGBA = iffId("RGBA"), kZBUF = iffId("ZBUF"),
                           kRGB2 = iffId("RGB2"), kABUF = iffId("ABUF"), kZPLC = iffId("ZPLC"),
                           kICON = iffId("ICON"), kUSER = iffId("USER"), kCOMM = iffId("COMM"),
                           kSSND = iffId("SSND"), kNAME = iffId("NAME");
  static constexpr int32_t texts[] = {iffId("(c) "), iffId("NAME"), iffId("DATE"), iffId("ANNO"),
                                      iffId("AUTH"), iffId("VERS"), iffId("HIST")};
  const AnalyserSettings& s = reader->settings;
  const int32_t id = level->blockId;
  // Called again on the same chunk after it ran dry on a file still being written: start the
  // chunk over, or its bytes would be taken for the wrong fields.
  if (level->consumed > 0 && !(level->flags & IFF_F_NOSEEK) && !(level->blockSize & 0x80000000u)) {
    if (std::fseek(level->stream, -long(level->consumed), SEEK_CUR) != 0) return IFF_IO;
    // The level's counters must go back together with the stream, or later reads would misjudge
    // how much of the chunk is left.
    level->position -= level->consumed;
    level->consumed = 0;
  }
  int r = 0;
  // The header and the two tile chunks are matched ahead of the reloadQuiet branch because a quiet
  // reload still has to load the picture.
  if (id == kTBHD) {
    r = onHeader(reader, level);
  } else if (id == kRGBA) {
    r = onColourTile(reader, level);
  } else if (id == kZBUF) {
    r = onDepthTile(reader, level);
  } else if (s.reloadQuiet) {
    // Everything else only describes; a listener of a quiet read still hears the text chunks.
    const bool text = std::find(std::begin(texts), std::end(texts), id) != std::end(texts);
    return s.observeQuiet && s.observer && text ? onText(reader, level, id == kNAME) : 0;
  } else if (id == kRGB2) {
    // Needs a header even when nothing is to be analysed, unlike ABUF below.
    if (!reader->headerSeen) return IMG_NO_HEADER;
    r = s.analyse ? regionLine(reader, level) : 0;
  } else if (id == kABUF) {
    r = s.analyse ? regionLine(reader, level) : 0;
  } else if (id == kZPLC) {
    trace(reader, level);
    uint8_t d[8];
    if ((r = readFixed(reader, level, d, 8)) < 0) return r;
    char line[DESCRIPTION_SIZE];
    std::snprintf(line, sizeof line, "%f %f", double(beFloat(d)), double(beFloat(d + 4)));
    endLine(reader, line);
    if (DescriptionObserver* o = observer(reader)) o->depthRange(beFloat(d), beFloat(d + 4));
  } else if (id == kICON) {
    trace(reader, level);
    uint8_t d[4];
    if ((r = readFixed(reader, level, d, 4)) < 0) return r;
    char line[DESCRIPTION_SIZE];
    std::snprintf(line, sizeof line, "%dx%d icon, 24 bits", be16(d), be16(d + 2));
    endLine(reader, line);
    if (DescriptionObserver* o = observer(reader)) o->icon(be16(d), be16(d + 2));
  } else if (id == kUSER) {
    trace(reader, level);
    endLine(reader, "User block");
  } else if (std::find(std::begin(texts), std::end(texts), id) != std::end(texts)) {
    r = onText(reader, level, id == kNAME);
  } else if (id == kCOMM) {
    trace(reader, level);
    char line[DESCRIPTION_SIZE];
    // Besides the line, this fills reader->sound, which testSound uses when the SSND chunk
    // arrives.
    r = describeSound(&reader->sound, level, line, observer(reader));
    endLine(reader, r < 0 ? nullptr : line);
  } else if (id == kSSND) {
    trace(reader, level);
    if (s.display) {
      if (printing(reader)) {
        std::printf("    ");
        // The indent has no newline, so without the flush it could sit in the buffer while the
        // device is being probed.
        std::fflush(stdout);
      }
      r = testSound(&reader->sound, level, printing(reader));
    } else {
      endLine(reader, nullptr);
    }
  } else {
    trace(reader, level);
    endLine(reader, nullptr);
  }
  return r == IFF_DONE ? 0 : r;
}
