// Writes a picture made from the input with the image writer and reads it back with the reader
// the program uses; any pixel, depth value or header field that does not come back exactly
// aborts. The input chooses the size, the planes (colour, black and white or matte only, with
// or without matte, Z, 12-bit colour), compression, line order, lines left out, an early stop,
// own chunks, and whether the output is a seekable file (in memory or a temporary file) or a
// pipe; the rest of the input is the pixel material.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fuzzer/FuzzedDataProvider.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "imagefile/analyser.h"
#include "imagefile/form_walk.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"
#include "imagefile/writer.h"

namespace {

constexpr uint32_t kMaxPixels = 1u << 17;
constexpr int32_t kRGB2 = iffId("RGB2");

[[noreturn]] void fail(const char* what, long a = 0, long b = 0) {
  std::fprintf(stderr, "round trip: %s (%ld, %ld)\n", what, a, b);
  std::abort();
}

enum class Stop { None, Close, Finish };

// What was written, bottom row first, blue, green, red, alpha per pixel.
struct Picture {
  uint32_t w = 0, h = 0, flags = 0;
  bool topDown = false;
  std::vector<uint8_t> colour, twelve;
  std::vector<uint32_t> depth;   // float bits
  std::vector<bool> rowWritten;  // rows that reached the file as tiles
};

Picture picture;
ImageReader reader;          // reads back what was written
size_t twelveBitPixels = 0;  // 12-bit pixels checked while reading

// The pixel the reader makes of a written one.
void expected(const uint8_t* s, uint8_t* out) {
  const uint32_t f = picture.flags;
  const uint8_t a = (f & IMG_MATTE) ? s[3] : (f & IMG_MATTE_ONLY) ? 0 : 255;
  if (f & IMG_MATTE_ONLY)
    out[0] = out[1] = out[2] = 0;
  else if (f & IMG_COLOR)
    out[0] = s[0], out[1] = s[1], out[2] = s[2];
  else
    out[0] = out[1] = out[2] = s[1];  // grey is the green slot
  out[3] = a;
}

// 12-bit tiles are not placed by the reader: decode each one and compare it on the spot.
int onChunk(IffFile* level) {
  if (level->blockId != kRGB2) return chunkHandler(&reader, level);
  if (!reader.headerSeen) fail("12-bit tile before the header");
  reader.image.block = level;
  if (int r = imgReadTile(&reader.image)) fail("12-bit tile not read", r);
  const TileRect& t = reader.image.tileRect;
  const size_t tw = size_t(t.x2) - t.x1 + 1, th = size_t(t.y2) - t.y1 + 1;
  if (t.x2 >= picture.w || t.y2 >= picture.h || reader.image.decodedBytes != tw * th * 4)
    fail("12-bit tile rectangle", t.x2, t.y2);
  for (size_t y = 0; y < th; ++y)
    for (size_t x = 0; x < tw; ++x) {
      uint8_t want[4];
      expected(&picture.twelve[((t.y1 + y) * picture.w + t.x1 + x) * 4], want);
      if (std::memcmp(&reader.image.tilePixels[(y * tw + x) * 4], want, 4) != 0)
        fail("12-bit pixel", long(t.x1 + x), long(t.y1 + y));
    }
  twelveBitPixels += tw * th;
  return 0;
}

int onForm(IffFile* level) { return imgWalkForm(level, onChunk); }

// Bytes the writer sent into a pipe, gathered by a thread so that the writer never blocks.
struct PipeDrain {
  int fds[2] = {-1, -1};
  std::vector<uint8_t> bytes;
  std::thread reader;
  FILE* open() {
    if (pipe(fds) != 0) return nullptr;
    reader = std::thread([this] {
      uint8_t buf[65536];
      ssize_t n;
      while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) bytes.insert(bytes.end(), buf, buf + n);
    });
    return fdopen(fds[1], "w");
  }
  void join() {
    reader.join();
    close(fds[0]);
  }
};

// The read end of a pipe fed with the bytes by a thread.
struct PipeFeed {
  std::thread writer;
  FILE* open(const std::vector<uint8_t>& bytes) {
    int fds[2];
    if (pipe(fds) != 0) return nullptr;
    writer = std::thread([fd = fds[1], &bytes] {
      size_t done = 0;
      while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
      }
      close(fd);
    });
    return fdopen(fds[0], "r");
  }
};

// Samples from the pool, repeated `stretch` times each so that the encoder meets runs, mixed
// with a hash of the position when `seed` is set so that short inputs give varied pictures.
void fill(std::vector<uint8_t>& plane, const std::vector<uint8_t>& pool, size_t stretch,
          uint8_t mask, size_t offset, uint32_t seed) {
  for (size_t i = 0; i < plane.size(); ++i) {
    const size_t j = i / stretch + offset;
    uint8_t v = pool.empty() ? 0 : pool[j % pool.size()];
    if (seed) v ^= uint8_t((uint32_t(j) * 2654435761u ^ seed) * 2246822519u >> 24);
    plane[i] = v & mask;
  }
}

int parse(FILE* stream, const char* name) {
  AnalyserSettings s;
  s.display = true;  // decode and place, print nothing
  reader.settings = s;
  reader.headerSeen = false;
  reader.image.state = 0;
  imgFreePicture(&reader.picture);
  twelveBitPixels = 0;
  IffFile root = imgFormRoot(stream, name, onForm);
  return iffParseFile(&root);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::freopen("/dev/null", "w", stdout);
  signal(SIGPIPE, SIG_IGN);
  return 0;
}

// The fuzzer's timeout alarm would break the writer's blocked pipe writes off (stdio drops
// what an interrupted write held); once its handler is in place, let the calls restart.
static void restartAfterAlarm() {
  struct sigaction alarm {};
  if (sigaction(SIGALRM, nullptr, &alarm) == 0 && alarm.sa_handler != SIG_DFL &&
      alarm.sa_handler != SIG_IGN) {
    alarm.sa_flags |= SA_RESTART;
    sigaction(SIGALRM, &alarm, nullptr);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = (restartAfterAlarm(), true);
  (void)once;
  FuzzedDataProvider in(data, size);
  Picture& p = picture;
  p = Picture{};
  const uint8_t shape = in.ConsumeIntegral<uint8_t>();
  if (shape & 0x80) {  // wide or tall, to reach every tile size
    p.w = in.ConsumeIntegralInRange<uint32_t>(0, 20000);
    p.h = in.ConsumeIntegralInRange<uint32_t>(0, 5000);
  } else {
    p.w = in.ConsumeIntegralInRange<uint32_t>(0, 300);
    p.h = in.ConsumeIntegralInRange<uint32_t>(0, 300);
  }
  if (uint64_t(p.w) * p.h > kMaxPixels) return -1;

  // Colour together with matte only is left out: the writer refuses it (it has no channel
  // layout a reader could take back).
  const uint8_t planes = in.ConsumeIntegral<uint8_t>();
  switch (planes % 3) {
    case 0:
      p.flags = IMG_COLOR;
      break;
    case 1:
      p.flags = 0;
      break;  // black and white
    case 2:
      p.flags = IMG_MATTE_ONLY;
      break;
  }
  if (planes & 0x04) p.flags |= IMG_MATTE;
  if (planes & 0x08) p.flags |= IMG_ZBUF;
  if (planes & 0x10) p.flags |= IMG_RGB12;
  const bool colourPlane = !(p.flags & IMG_MATTE_ONLY) || (p.flags & IMG_MATTE);
  const bool twelvePlane = colourPlane && (p.flags & IMG_RGB12);
  p.topDown = planes & 0x20;
  const bool toPipe = planes & 0x40;
  const bool tmpFile = planes & 0x80;

  const uint8_t options = in.ConsumeIntegral<uint8_t>();
  const int compression = options & 3;  // 3 is refused and leaves what is in force
  const bool allowRecompress = options & 0x04;
  const bool explicitTileCount = options & 0x08;
  const Stop stop = (options & 0x30) == 0x10   ? Stop::Close
                    : (options & 0x30) == 0x20 ? Stop::Finish
                                               : Stop::None;
  const bool ownChunks = options & 0x40;
  const uint8_t nullLines =
      in.ConsumeIntegral<uint8_t>();  // bit k: planes left out on line k mod 8
  const uint16_t aspectNum = in.ConsumeIntegral<uint16_t>();
  const uint16_t aspectDen = in.ConsumeIntegral<uint16_t>();
  const uint32_t tileCountGiven = in.ConsumeIntegral<uint16_t>();
  const uint32_t linesToWrite =
      stop == Stop::None ? p.h : in.ConsumeIntegralInRange<uint32_t>(0, p.h);
  const size_t stretch = in.ConsumeIntegralInRange<size_t>(1, 300);  // long runs for the encoder
  static const uint8_t masks[] = {0xFF, 0xF0, 0x81, 0x00};
  const uint8_t material = in.ConsumeIntegral<uint8_t>();
  const uint8_t mask = masks[material & 3];
  const uint32_t seed = (material & 4) ? material | 0x100u : 0;
  const std::string comment = in.ConsumeRandomLengthString(40);
  const std::vector<uint8_t> pool = in.ConsumeRemainingBytes<uint8_t>();

  const size_t n = size_t(p.w) * p.h;
  p.colour.resize(n * 4);
  fill(p.colour, pool, stretch, mask, 0, seed);
  if (twelvePlane) {
    p.twelve.resize(n * 4);
    fill(p.twelve, pool, stretch, mask, 7, seed);
  }
  if (p.flags & IMG_ZBUF) {
    std::vector<uint8_t> bytes(n * 4);
    fill(bytes, pool, stretch, mask, 13, seed);
    p.depth.resize(n);
    if (n) std::memcpy(p.depth.data(), bytes.data(), bytes.size());
  }

  // Output: a pipe drained into memory, or a seekable file in memory or in /tmp.
  PipeDrain drain;
  int fileFd = -1;
  FILE* out;
  if (toPipe) {
    out = drain.open();
  } else {
    fileFd = tmpFile ? open("/tmp", O_TMPFILE | O_RDWR, 0600) : -1;
    if (fileFd < 0) fileFd = memfd_create("fuzz_writer", 0);
    if (fileFd < 0) fail("no output file");
    out = fdopen(dup(fileFd), "w");
  }
  if (!out) fail("no output stream");

  auto* image = new ImageWriter{};
  image->root.stream = out;
  image->root.name = toPipe ? "pipe" : "out.iff";
  if (int r = imgOpenWrite(image)) fail("open", r);
  if (allowRecompress) image->root.flags |= IFF_F_ALLOW_RECOMPRESS;
  const int compressionInForce = imgSetCompression(image, compression);
  const bool mayCompress = !toPipe || allowRecompress;
  const int initial = toPipe ? 0 : 1;  // the allowance comes after the open
  if (compressionInForce != (mayCompress && compression < 3 ? compression : initial))
    fail("compression in force", compressionInForce, compression);
  imgSetAspect(image, aspectNum, aspectDen);
  if (ownChunks &&
      iffWriteChunk(image->block, iffId("COMT"), int32_t(comment.size()), comment.data()) != 0)
    fail("own chunk");
  if (p.topDown) image->state |= IMG_STATE_TOP_DOWN;

  const uint32_t tileCount = explicitTileCount ? tileCountGiven : 0;
  const int header = imgWriteHeader(image, p.w, p.h, p.flags, tileCount);
  if (p.w == 0 || p.h == 0) {
    if (header != IMG_BAD_HEADER) fail("empty size accepted", header);
    if (imgWriteLine(image, nullptr, nullptr, nullptr) != IMG_NO_HEADER)
      fail("line without header");
  } else if (header != 0) {
    fail("header", header);
  }
  const uint16_t tileHeight = image->tileHeight;

  uint32_t rowsWritten = 0;
  for (uint32_t i = 0; header == 0 && i < linesToWrite; ++i) {
    const uint32_t y = p.topDown ? p.h - 1 - i : i;
    const size_t at = size_t(y) * p.w;
    // A plane left out of a line is written as zeros.
    const bool noColour = nullLines & (1u << (i % 8));
    const bool noDepth = nullLines & (1u << ((i + 3) % 8));
    const bool noTwelve = nullLines & (1u << ((i + 5) % 8));
    if (noColour) std::memset(&p.colour[at * 4], 0, size_t(p.w) * 4);
    if (noDepth && !p.depth.empty()) std::memset(&p.depth[at], 0, size_t(p.w) * 4);
    if (noTwelve && !p.twelve.empty()) std::memset(&p.twelve[at * 4], 0, size_t(p.w) * 4);
    const uint8_t* c = colourPlane && !noColour ? &p.colour[at * 4] : nullptr;
    const float* d =
        !p.depth.empty() && !noDepth ? reinterpret_cast<const float*>(&p.depth[at]) : nullptr;
    const uint8_t* t = twelvePlane && !noTwelve ? &p.twelve[at * 4] : nullptr;
    if (int r = imgWriteLine(image, c, d, t)) fail("line", r, long(i));
    ++rowsWritten;
  }
  // Refused planes leave the line uncounted and nothing changed.
  if (header == 0 && linesToWrite < p.h) {
    if (!colourPlane &&
        imgWriteLine(image, p.colour.data(), nullptr, nullptr) != IMG_COLOR_ON_BLACK)
      fail("colour line on an image without colour");
    if (!(p.flags & IMG_ZBUF) &&
        imgWriteLine(image, nullptr, reinterpret_cast<const float*>(p.colour.data()), nullptr) !=
            IMG_NO_Z)
      fail("depth line on an image without Z");
  }
  if (header == 0 && stop == Stop::Finish) {
    const int r = imgFinish(image);
    if (r != (rowsWritten == p.h ? 0 : IMG_PARTIAL)) fail("finish", r);
  } else if (stop == Stop::Close && rowsWritten < p.h) {
    rowsWritten -= rowsWritten % tileHeight;  // a strip not yet full is lost
  }
  if (header == 0 && (stop == Stop::Finish || rowsWritten == p.h) &&
      imgWriteLine(image, nullptr, nullptr, nullptr) != IMG_AFTER_END)
    fail("line after the end");
  if (ownChunks && (image->state & IMG_STATE_FINISHED) &&
      iffWriteChunk(image->block, iffId("ANNO"), int32_t(comment.size()), comment.data()) != 0)
    fail("own chunk after the picture");
  if (int r = imgCloseWrite(image)) fail("close", r);

  p.rowWritten.assign(p.h, false);
  for (uint32_t i = 0; i < rowsWritten; ++i) p.rowWritten[p.topDown ? p.h - 1 - i : i] = true;

  // Read it back from the same kind of stream.
  std::vector<uint8_t> bytes;
  PipeFeed feed;
  FILE* back;
  if (toPipe) {
    drain.join();
    back = feed.open(drain.bytes);
  } else {
    lseek(fileFd, 0, SEEK_SET);
    back = fdopen(dup(fileFd), "r");
    close(fileFd);
  }
  if (!back) fail("no stream to read back");
  const int result = parse(back, toPipe ? "stdin" : "out.iff");
  std::fclose(back);
  if (feed.writer.joinable()) feed.writer.join();

  if (p.w == 0 || p.h == 0) {
    if (result != IMG_BAD_HEADER) fail("empty picture read back", result);
    return 0;
  }
  if (result != 0) fail("read back", result);
  const ImageInfo& info = reader.image.info;
  if (!reader.headerSeen || info.width != p.w || info.height != p.h || info.flags != p.flags ||
      info.depth != 0)
    fail("header read back", long(info.width), long(info.height));
  if (info.aspect != (uint32_t(aspectNum) << 16 | aspectDen)) fail("aspect", long(info.aspect));
  if (info.compression != uint32_t(compressionInForce)) fail("compression", long(info.compression));
  if (tileCount && info.tileCount != tileCount) fail("tile count", info.tileCount);
  if (!tileCount) {
    uint16_t tw, th;
    imgChooseTileSize(p.w, p.h, tw, th);
    if (info.tileCount != ((p.w - 1) / tw + 1) * ((p.h - 1) / th + 1)) fail("automatic tile count");
  }

  const bool anyRow = rowsWritten > 0;
  if (colourPlane && anyRow) {
    if (reader.picture.pixels.size() != n * 4)
      fail("picture size", long(reader.picture.pixels.size()));
    for (size_t i = 0; i < n; ++i) {
      uint8_t want[4] = {0, 0, 0, 0};
      if (p.rowWritten[i / p.w]) expected(&p.colour[i * 4], want);
      if (std::memcmp(&reader.picture.pixels[i * 4], want, 4) != 0)
        fail("pixel", long(i % p.w), long(i / p.w));
    }
  } else if (!reader.picture.pixels.empty()) {
    fail("a picture from no colour tiles");
  }
  if (!p.depth.empty() && anyRow) {
    if (reader.picture.depthPlane.size() != n)
      fail("depth plane size", long(reader.picture.depthPlane.size()));
    for (size_t i = 0; i < n; ++i) {
      uint32_t got;
      std::memcpy(&got, &reader.picture.depthPlane[i], 4);
      if (got != (p.rowWritten[i / p.w] ? p.depth[i] : 0u))
        fail("depth", long(i % p.w), long(i / p.w));
    }
  } else if (!reader.picture.depthPlane.empty()) {
    fail("a depth plane from no Z tiles");
  }
  if (twelveBitPixels != (twelvePlane ? size_t(rowsWritten) * p.w : 0))
    fail("12-bit pixels", long(twelveBitPixels));
  imgFreePicture(&reader.picture);
  imgFreeBuffers(&reader.image);
  return 0;
}
