// The scanline writer. Lines are rotated from blue, green, red, alpha into the slot order
// alpha, blue, green, red as they enter the strips; a full strip is cut into tiles left to
// right, each stored as an RGBA chunk (plus RGB2 and ZBUF when the image has those planes).
#include "imagefile/writer.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <unistd.h>

#include <bit>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

namespace {

constexpr uint32_t kMaxSide = 65535;  // tile rectangles hold 16-bit columns and rows

bool canRecompress(const ImageWriter* image) {
  return !(image->root.flags & IFF_F_NOSEEK) || (image->root.flags & IFF_F_ALLOW_RECOMPRESS);
}

// False only for matte-only flags without IMG_MATTE; startScanlines then makes neither a colour
// nor a twelve-bit strip.
bool hasColourPlane(uint32_t flags) { return !((flags & IMG_MATTE_ONLY) && !(flags & IMG_MATTE)); }

// Slots present in an RGBA tile, bit k for slot k (0 alpha, 1 blue, 2 green, 3 red).
unsigned slotMask(uint32_t flags) {
  if (flags & IMG_MATTE_ONLY) return (flags & IMG_MATTE) ? 0x1 : 0x0;
  // Without IMG_COLOR the one colour slot kept is slot 2: the mask is 0x4, or 0x5 with matte. Full
  // colour gives 0xE, or 0xF with matte.
  return ((flags & IMG_COLOR) ? 0xE : 0x4) | ((flags & IMG_MATTE) ? 0x1 : 0x0);
}

void putBE16(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}
void putBE32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// Grows a reused buffer (never shrinks it); false when memory runs out.
template <typename Buffer>
bool reserve(Buffer& buffer, size_t wanted) {
  // Compares size, not capacity, because callers write through data() and may only touch elements
  // that exist.
  if (buffer.size() >= wanted) return true;
  try {
    buffer.resize(wanted);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// A zero-filled strip; false when memory runs out.
bool allocateStrip(std::vector<uint8_t>& strip, size_t bytes) {
  try {
    strip.assign(bytes, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

// Slots 1 to 3 of every pixel of a tile (colour without matte), packed three bytes a pixel.
void copyColourSlots(const uint8_t* src, size_t w, size_t h, size_t rowStride, uint8_t* d) {
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* p = src + y * rowStride;
    for (size_t x = 0; x < w; ++x, p += 4, d += 3) {
      d[0] = p[1];
      d[1] = p[2];
      d[2] = p[3];
    }
  }
}

// Encodes one tile whose first strip pixel is at `src`; on return `payload` points either at
// tilePixels or, for four-slot pixels without a row gap stored as they are, at the strip.
int encodeTile(ImageWriter* image, const uint8_t* src, bool isDepth, const uint8_t*& payload,
               size_t& length) {
  // The rectangle's corners are inclusive, hence the + 1: x1 = 64 and x2 = 127 give 64 columns.
  const size_t w = size_t(image->tileRect.x2) - image->tileRect.x1 + 1;
  const size_t h = size_t(image->tileRect.y2) - image->tileRect.y1 + 1;
  // The strip is as wide as the image, so the next row of a tile lies a whole image row further
  // on, not w * 4 bytes. Depth has the same stride, a float being four bytes too.
  const size_t rowStride = size_t(image->info.width) * 4;
  const unsigned mask = isDepth ? 0x1 : slotMask(image->info.flags);
  // The size when stored without coding: one byte a pixel for each slot present. A 64 x 64 tile
  // with mask 0xE takes 64 * 64 * 3 = 12288 bytes.
  const size_t raw = isDepth ? w * h * 4 : w * h * std::popcount(mask);
  // Four bytes a pixel hold the raw form of every mask and of depth. The same buffer receives
  // either the coded tile or the raw packing, so it is valid only until the next tile is encoded.
  if (!reserve(image->tilePixels, w * h * 4)) return IFF_NO_MEMORY;

  // Depth tiles are offered to the run-length coder whatever info.compression says; colour tiles
  // only when it is 1.
  if (isDepth || image->info.compression == 1) {
    RlePlanes planes{src, w, h, 4, rowStride, 0, {}};
    if (isDepth) {
      // Most significant byte of each float first.
      for (int b = 0; b < 4; ++b)
        planes.offsets[planes.planeCount++] =
            std::endian::native == std::endian::little ? 3 - b : b;
    } else {
      for (int slot = 0; slot < 4; ++slot)
        if (mask & (1u << slot)) planes.offsets[planes.planeCount++] = slot;
    }
    if (!reserve(image->payload, w * h * size_t(planes.planeCount))) return IFF_NO_MEMORY;
    length = rleEncodeTile(planes, raw, image->tilePixels.data(), image->payload.data());
    // A length of 0 means there is no coded form to use: control falls through and the raw packing
    // below overwrites tilePixels.
    if (length) {
      payload = image->tilePixels.data();
      return 0;
    }
  }

  length = raw;
  if (isDepth) {
    uint8_t* d = image->tilePixels.data();
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* row = src + y * rowStride;
      for (size_t x = 0; x < w; ++x, d += 4) {
        uint32_t v;
        // The float's bits are taken as an integer, so putBE32 writes the most significant byte
        // first on any host.
        memcpy(&v, row + x * 4, 4);
        putBE32(d, v);
      }
    }
  } else if (mask == 0xF && image->rowGap == 0) {
    // No row gap means the tile spans the whole image width, so its rows already lie end to end in
    // the strip. The pointer must be used before the strip is filled again.
    payload = src;
    return 0;
  } else if (mask == 0xF) {
    // Whole pixels: each tile row is a run of the strip's row.
    uint8_t* d = image->tilePixels.data();
    for (size_t y = 0; y < h; ++y, d += w * 4) memcpy(d, src + y * rowStride, w * 4);
  } else if (mask == 0xE) {
    copyColourSlots(src, w, h, rowStride, image->tilePixels.data());
  } else {
    // The remaining masks keep one slot or two. Mask 0x5 gives slots 0 and 2, so each pixel is
    // stored as alpha, then green.
    int slots[4], n = 0;
    for (int slot = 0; slot < 4; ++slot)
      if (mask & (1u << slot)) slots[n++] = slot;
    uint8_t* d = image->tilePixels.data();
    for (size_t y = 0; y < h; ++y) {
      const uint8_t* p = src + y * rowStride;
      for (size_t x = 0; x < w; ++x, p += 4)
        for (int k = 0; k < n; ++k) *d++ = p[slots[k]];
    }
  }
  payload = image->tilePixels.data();
  return 0;
}

int writeTileChunk(ImageWriter* image, int32_t id, const uint8_t* src, bool isDepth) {
  const uint8_t* payload = nullptr;
  size_t length = 0;
  // Encoding comes first because the chunk's size must be set before the block begins; a failure
  // here also leaves no chunk half written.
  if (int r = encodeTile(image, src, isDepth, payload, length)) return r;
  IffFile* level = image->block;
  level->blockId = id;
  // The 8 extra bytes are the rectangle, four 16-bit numbers ahead of the pixels. A raw 64 x 64
  // tile of four slots makes 16384 + 8 = 16392.
  level->blockSize = uint32_t(length + 8);
  if (int r = iffBeginBlock(level)) return r;
  uint8_t rect[8];
  putBE16(rect, image->tileRect.x1);
  putBE16(rect + 2, image->tileRect.y1);
  putBE16(rect + 4, image->tileRect.x2);
  putBE16(rect + 6, image->tileRect.y2);
  if (int r = iffWriteData(level, rect, 8)) return r;
  if (length)
    if (int r = iffWriteData(level, payload, uint32_t(length))) return r;
  return iffEndBlock(level);
}

// First line of the filled part of each strip.
size_t stripStartLine(const ImageWriter* image) {
  return (image->state & IMG_STATE_TOP_DOWN) ? size_t(image->tileHeight) - image->linesInStrip : 0;
}

void resetLinePointers(ImageWriter* image) {
  // Starting top-down input at the last line keeps the lower picture row first in memory,
  // whichever way the lines arrive, so writeStrip cuts tiles the same way for both.
  size_t line = (image->state & IMG_STATE_TOP_DOWN) ? image->tileHeight - 1u : 0u;
  size_t offset = line * image->colourLineBytes;
  // A null line pointer marks a plane the image lacks; writeLine skips it.
  image->colourLine = image->colourStrip.empty() ? nullptr : image->colourStrip.data() + offset;
  image->twelveBitLine =
      image->twelveBitStrip.empty() ? nullptr : image->twelveBitStrip.data() + offset;
  image->depthLine =
      image->depthStrip.empty() ? nullptr : image->depthStrip.data() + line * image->depthLineBytes;
}

int writeStrip(ImageWriter* image) {
  const uint32_t n = image->linesInStrip;
  const uint32_t width = image->info.width;
  // Rows count from the bottom. At height 100 with 64-line tiles, top-down input writes rows 36 to
  // 99 first, then 0 to 35; bottom-up input writes 0 to 63, then 64 to 99.
  const uint32_t firstRow = (image->state & IMG_STATE_TOP_DOWN)
                                ? image->info.height - image->rowsWritten - n
                                : image->rowsWritten;
  const size_t start = stripStartLine(image);
  int result = 0;
  for (uint32_t x = 0; x < width && result == 0; x += image->tileWidth) {
    // The last tile takes what is left: a width of 100 with 64-pixel tiles gives 64, then 36.
    uint32_t tw = width - x < image->tileWidth ? width - x : image->tileWidth;
    image->tileRect.x1 = uint16_t(x);
    image->tileRect.y1 = uint16_t(firstRow);
    image->tileRect.x2 = uint16_t(x + tw - 1);
    image->tileRect.y2 = uint16_t(firstRow + n - 1);
    // Strip pixels in each row outside this tile; encodeTile tests it for 0 to see whether it can
    // skip the copy.
    image->rowGap = width - tw;
    size_t colourOffset = start * image->colourLineBytes + size_t(x) * 4;
    // The planes of one tile share its rectangle and go out one after the other. Each chunk is
    // written before the next is encoded, since they share the encoding buffers.
    if (!image->colourStrip.empty())
      result =
          writeTileChunk(image, iffId("RGBA"), image->colourStrip.data() + colourOffset, false);
    if (result == 0 && !image->twelveBitStrip.empty())
      result =
          writeTileChunk(image, iffId("RGB2"), image->twelveBitStrip.data() + colourOffset, false);
    if (result == 0 && !image->depthStrip.empty())
      result = writeTileChunk(
          image, iffId("ZBUF"),
          image->depthStrip.data() + start * image->depthLineBytes + size_t(x) * 4, true);
  }
  // The counters move only after the tiles are out, because firstRow and start were worked out
  // from their old values.
  image->rowsWritten += n;
  image->linesInStrip = 0;
  resetLinePointers(image);
  return result;
}

int startScanlines(ImageWriter* image) {
  // The tile group may open only directly inside the CIMG form. This runs on the first line, so
  // chunks written through image->block before then land in the form, ahead of the tiles.
  if (image->block != &image->form) return IFF_CLIENT;
  image->form.blockId = iffId("FOR4");
  image->form.blockSize = IFF_SIZE_UNKNOWN;
  image->form.groupType = iffId("TBMP");
  if (int r = iffBeginGroup(&image->form, &image->tiles)) return r;
  // imgFinish and imgCloseWrite compare block with &tiles to learn whether this group still has to
  // be ended.
  image->block = &image->tiles;

  const uint32_t flags = image->info.flags;
  // A strip holds tileHeight full lines at four bytes a pixel, even when fewer slots are stored. A
  // width of 1920 with 64-line tiles takes 1920 * 4 * 64 = 491520 bytes for each plane.
  const size_t stripBytes = size_t(image->info.width) * 4 * image->tileHeight;
  image->colourLineBytes = image->info.width * 4;
  image->depthLineBytes = image->info.width * 4;
  if (hasColourPlane(flags)) {
    if (!allocateStrip(image->colourStrip, stripBytes)) return IFF_NO_MEMORY;
    // Twelve-bit data needs a colour plane: without one the flag makes no strip, and writeLine
    // answers such a line with IMG_NO_16BITS.
    if ((flags & IMG_RGB12) && !allocateStrip(image->twelveBitStrip, stripBytes))
      return IFF_NO_MEMORY;
  }
  if ((flags & IMG_ZBUF) && !allocateStrip(image->depthStrip, stripBytes)) return IFF_NO_MEMORY;
  image->linesInStrip = 0;
  image->rowsWritten = 0;
  // Set only once every strip exists. After a failed allocation block already points at the tiles,
  // so another line gets IFF_CLIENT from the check at the top.
  image->state |= IMG_STATE_SCANLINE;
  resetLinePointers(image);
  return 0;
}

// Blue, green, red, alpha in; alpha, blue, green, red out: one byte rotation of each pixel.
void rotateLine(const uint8_t* src, uint8_t* dst, size_t pixels) {
  for (size_t i = 0; i < pixels; ++i) {
    uint32_t v;
    memcpy(&v, src + i * 4, 4);
    // On a little-endian host the four bytes load as 0xAARRGGBB; rotating left by 8 gives
    // 0xRRGGBBAA, which is stored as alpha, blue, green, red.
    v = std::endian::native == std::endian::little ? std::rotl(v, 8) : std::rotr(v, 8);
    memcpy(dst + i * 4, &v, 4);
  }
}

// Red, green, blue, alpha in; alpha, blue, green, red out: each pixel's bytes reversed.
void reverseLine(const uint8_t* src, uint8_t* dst, size_t pixels) {
  size_t i = 0;
#if defined(__SSE2__)
  // Bytes swapped in each 16-bit half, then the halves swapped.
  for (; i + 4 <= pixels; i += 4) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i * 4));
    v = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
    // R G B A has become G R A B by now; 0xB1 exchanges neighbouring 16-bit words, which gives A B
    // G R.
    v = _mm_shufflehi_epi16(_mm_shufflelo_epi16(v, 0xB1), 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i * 4), v);
  }
#endif
  // Takes the up to three pixels the vector loop leaves, or the whole line without SSE2.
  for (; i < pixels; ++i) {
    uint32_t v;
    memcpy(&v, src + i * 4, 4);
    v = __builtin_bswap32(v);
    memcpy(dst + i * 4, &v, 4);
  }
}

using LineOrder = void (*)(const uint8_t*, uint8_t*, size_t);

// Declared ahead of its body because the two public line functions, which differ only in the byte
// order they pass, come first.
int writeLine(ImageWriter* image, const uint8_t* colourLine, const float* depthLine,
              const uint8_t* twelveBitLine, LineOrder toStrip);

}  // namespace

void imgChooseTileSize(uint32_t w, uint32_t h, uint16_t& tileWidth, uint16_t& tileHeight) {
  // A strip is tileHeight full lines, so lower tiles limit its memory as images widen: 4096 * 4 *
  // 64 is 1 MiB a plane, and 16384 * 4 * 32 is 2 MiB.
  if (w <= 4096) {
    tileWidth = h <= 4096 ? 64 : 512;
    tileHeight = h <= 4096 ? 64 : 128;
  } else if (w <= 8192) {
    tileWidth = 256, tileHeight = 64;
  } else if (w <= 16384) {
    tileWidth = 1024, tileHeight = 32;
  } else {
    tileWidth = 2048, tileHeight = 16;
  }
}

int imgOpenWrite(ImageWriter* image) {
  if (!image) return IFF_CLIENT;
  if (iffInitWrite(&image->root) != 0) {
    // The failure path deletes the record, so the caller must not touch or close it after IFF_IO.
    imgCloseWrite(image);
    return IFF_IO;
  }
  if (image->root.name && image->root.name != image->nameCopy.c_str())
    image->nameCopy = image->root.name;
  // From here the name lives in the record itself, and the caller's string need not outlast this
  // call.
  image->root.name = image->nameCopy.c_str();
  image->root.blockId = iffId("FOR4");
  image->root.blockSize = IFF_SIZE_UNKNOWN;
  image->root.groupType = iffId("CIMG");
  if (iffBeginGroup(&image->root, &image->form) != 0) {
    imgCloseWrite(image);
    return IFF_IO;
  }
  image->block = &image->form;
  // Tiles on a pipe go uncompressed unless the caller allowed otherwise.
  image->info.compression = canRecompress(image) ? 1 : 0;
  // A ratio of 1 to 1, packed as imgSetAspect does: numerator in the high 16 bits, denominator in
  // the low.
  image->info.aspect = 0x00010001;
  return 0;
}

int imgSetCompression(ImageWriter* image, int value) {
  // Once the header is out, the tiles must keep the compression it announced.
  if (value >= 0 && value < 3 && canRecompress(image) && !(image->state & IMG_STATE_HEADER))
    image->info.compression = uint32_t(value);
  // Returns the value in force, so a caller sees a refused request by getting the old one back.
  return int(image->info.compression);
}

void imgSetAspect(ImageWriter* image, uint16_t numerator, uint16_t denominator) {
  // Reaches the file only when set before imgWriteHeader, which stores the field.
  image->info.aspect = uint32_t(numerator) << 16 | denominator;
}

int imgWriteHeader(ImageWriter* image, uint32_t width, uint32_t height, uint32_t flags,
                   uint32_t tileCount) {
  if (width > kMaxSide || height > kMaxSide) return IMG_BAD_SIZE;
  // Colour with matte only has no consistent channel layout: a reader would
  // take the tiles as colour the writer never stored. Refused before anything
  // is written.
  if ((flags & IMG_COLOR) && (flags & IMG_MATTE_ONLY)) return IMG_BAD_HEADER;
  image->info.flags = flags;
  image->info.width = width;
  image->info.height = height;
  imgChooseTileSize(width, height, image->tileWidth, image->tileHeight);
  // Rounds up in both directions: 100 x 100 with 64-pixel tiles gives 2 * 2 = 4. The test for zero
  // sides keeps width - 1 from wrapping; a count given by the caller is not recomputed.
  if (tileCount == 0 && width && height)
    tileCount = ((width - 1) / image->tileWidth + 1) * ((height - 1) / image->tileHeight + 1);
  image->info.tileCount = uint16_t(tileCount);
  image->info.depth = 0;

  uint8_t data[24];
  putBE32(data, width);
  putBE32(data + 4, height);
  putBE32(data + 8, image->info.aspect);
  putBE32(data + 12, flags);
  putBE16(data + 16, 0);
  putBE16(data + 18, image->info.tileCount);
  putBE32(data + 20, image->info.compression);
  if (int r = iffWriteChunk(image->block, iffId("TBHD"), 24, data)) return r;
  // Pushes the header out now, so whoever follows the output can learn the size before the first
  // tile arrives.
  fflush(image->root.stream);
  image->channels = imgChannels(flags);
  image->info.channels = image->channels;
  // An empty picture is refused only after its TBHD chunk is out. The header state stays unset, so
  // later lines get IMG_NO_HEADER.
  if (width == 0 || height == 0) return IMG_BAD_HEADER;

  // From here imgSetCompression leaves the compression as it is and lines are accepted.
  image->state |= IMG_STATE_HEADER;
  time_t now = time(nullptr);
  struct tm local;
  char text[64] = "";
  localtime_r(&now, &local);
  asctime_r(&local, text);
  // asctime_r ends its text with a newline, which the loop below drops; the chunk holds n
  // characters and no terminator.
  size_t n = strlen(text);
  while (n && (text[n - 1] == '\n' || text[n - 1] == '\r')) --n;
  return iffWriteChunk(image->block, iffId("DATE"), int32_t(n), text);
}

int imgWriteLine(ImageWriter* image, const uint8_t* colourLine, const float* depthLine,
                 const uint8_t* twelveBitLine) {
  return writeLine(image, colourLine, depthLine, twelveBitLine, rotateLine);
}

int imgWriteLineRGBA(ImageWriter* image, const uint8_t* colourLine, const float* depthLine,
                     const uint8_t* twelveBitLine) {
  return writeLine(image, colourLine, depthLine, twelveBitLine, reverseLine);
}

namespace {

int writeLine(ImageWriter* image, const uint8_t* colourLine, const float* depthLine,
              const uint8_t* twelveBitLine, LineOrder toStrip) {
  if (!image) return IFF_CLIENT;
  if (!(image->state & IMG_STATE_HEADER)) return IMG_NO_HEADER;
  if (image->state & IMG_STATE_FINISHED) return IMG_AFTER_END;
  if (!(image->state & IMG_STATE_SCANLINE))
    if (int r = startScanlines(image)) return r;

  // Refuse a plane the image lacks before anything of the line is stored.
  if (colourLine && image->colourStrip.empty()) return IMG_COLOR_ON_BLACK;
  if (twelveBitLine && image->twelveBitStrip.empty()) return IMG_NO_16BITS;
  if (depthLine && image->depthStrip.empty()) return IMG_NO_Z;

  const size_t width = image->info.width;
  // A plane the image has but the caller leaves out is cleared for this line. The strips are
  // reused, so it would otherwise keep a row of an earlier strip.
  if (image->colourLine) {
    if (colourLine)
      toStrip(colourLine, image->colourLine, width);
    else
      memset(image->colourLine, 0, image->colourLineBytes);
  }
  if (image->twelveBitLine) {
    if (twelveBitLine)
      toStrip(twelveBitLine, image->twelveBitLine, width);
    else
      memset(image->twelveBitLine, 0, image->colourLineBytes);
  }
  if (image->depthLine) {
    // Depth stays in host byte order in the strip; encodeTile puts the most significant byte
    // first.
    if (depthLine)
      memcpy(image->depthLine, depthLine, image->depthLineBytes);
    else
      memset(image->depthLine, 0, image->depthLineBytes);
  }

  image->linesInStrip++;
  if (uint32_t(image->rowsWritten) + image->linesInStrip >= image->info.height)
    return imgFinish(image);
  if (image->linesInStrip == image->tileHeight) return writeStrip(image);
  // Reached only while the strip has room. writeStrip resets the pointers itself, so they never
  // step outside the strip.
  const ptrdiff_t step = (image->state & IMG_STATE_TOP_DOWN) ? -1 : 1;
  if (image->colourLine) image->colourLine += step * ptrdiff_t(image->colourLineBytes);
  if (image->twelveBitLine) image->twelveBitLine += step * ptrdiff_t(image->colourLineBytes);
  if (image->depthLine) image->depthLine += step * ptrdiff_t(image->depthLineBytes);
  return 0;
}

}  // namespace

int imgFinish(ImageWriter* image) {
  if (!image) return IFF_CLIENT;
  // The last line has usually finished the image already, so a further call does nothing.
  if (image->state & IMG_STATE_FINISHED) return 0;
  int result = 0;
  if (image->linesInStrip) result = writeStrip(image);
  // Lines still waiting are written first, then a picture with fewer rows than its header
  // announced is reported.
  if (result == 0 && image->rowsWritten != image->info.height) result = IMG_PARTIAL;
  image->state = (image->state & ~uint32_t(IMG_STATE_SCANLINE)) | IMG_STATE_FINISHED;
  if (image->block == &image->tiles) {
    // The group is ended even after an error, and the first error is the one returned.
    int r = iffEndGroup(&image->tiles);
    if (result == 0) result = r;
    // Chunks written from now on go into the CIMG form, after the tiles.
    image->block = &image->form;
  }
  image->rowGap = 0;
  return result;
}

int imgCloseWrite(ImageWriter* image) {
  if (!image) return IFF_CLIENT;
  int result = 0;
  // Ends what is still open from the inside out: tiles, form, stream. Lines waiting in a strip are
  // not written here, so a picture cut short needs imgFinish first.
  if (image->block == &image->tiles) {
    result = iffEndGroup(&image->tiles);
    image->block = &image->form;
  }
  // Lets imgOpenWrite come through here when it fails before the form is open.
  if (image->form.parent) {
    int r = iffEndGroup(&image->form);
    if (result == 0) result = r;
  }
  if (FILE* stream = image->root.stream) {
    // A stream that cannot take its last bytes is a failed write, not a finished file.
    int fd = fileno(stream);
    // Descriptors 0 to 2 are the process's standard streams: they are flushed but stay open.
    int r = fd > 2 ? fclose(stream) : fflush(stream);
    if (r != 0 && result == 0) result = IFF_IO;
  }
  // Frees the record whatever the result, so it must come from new and not be used again.
  delete image;
  return result;
}
