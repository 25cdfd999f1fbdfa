// Image header reading, tile reading and placement into the picture.
#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <new>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "imagefile/image.h"

#include "imagefile/coverage.h"
#include "imagefile/place_internal.h"
#include "imagefile/reader.h"

namespace {

// Assembled byte by byte, so neither the host's byte order nor the alignment of p matters: 00 00
// 02 80 gives 640.
uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }

// Shrink 1 and the image's own size.
void defaultGeometry(ImageReader* reader) {
  // Used by imgPrepareTarget when the reader has no settle function of its own.
  reader->picture.effectiveShrink = 1;
  reader->picture.displayWidth = std::max<uint32_t>(reader->image.info.width, 1);
  reader->picture.displayHeight = std::max<uint32_t>(reader->image.info.height, 1);
}

// Reads n bytes of the current chunk into the payload buffer. The buffer grows as bytes arrive,
// so a size field that lies costs no more memory than the bytes really present.
int readPayload(ImageFile* image, uint32_t n) {
  uint32_t done = 0;
  while (done < n) {
    // With an empty buffer and n of 3 MiB, the rounds end at 1, 2 and 3 MiB, and each resize
    // happens only after the bytes before it have really been read. A buffer already large enough
    // from an earlier tile takes all n in one read.
    uint32_t want = n;
    if (want > image->payload.size()) {
      uint64_t grown = std::max<uint64_t>(uint64_t(done) * 2, 1u << 20);
      want = uint32_t(std::min<uint64_t>(grown, n));
      if (want > image->payload.size()) {
        try {
          image->payload.resize(want);
        } catch (const std::bad_alloc&) {
          return IFF_NO_MEMORY;
        }
      }
    }
    int r = iffReadData(image->block, image->payload.data() + done, want - done);
    if (r < 0) return r;
    done = want;
  }
  // Set only once everything has arrived. The vector may be longer than this tile's payload, so
  // decoders must be given this length and not payload.size().
  image->payloadLength = n;
  return IFF_OK;
}

// Copies decoded rows [firstRow, firstRow + rows) of a tile, of `bytesPerPixel`-byte pixels,
// into a display-sized plane.
void placePixels(const uint8_t* tile, const TileRect& rect, uint8_t* target, uint32_t targetW,
                 uint32_t targetH, uint32_t s, size_t bytesPerPixel, uint32_t firstRow,
                 uint32_t rows) {
  const uint32_t w = uint32_t(rect.x2) - rect.x1 + 1;
  // A tile with x from 64 to 127 at shrink 4 fills display columns 16 to 31. Both ends round down,
  // so a last display pixel that the tile covers only in part is not written by it.
  const uint32_t x0 = rect.x1 / s, y0 = rect.y1 / s;
  uint32_t x1 = (uint32_t(rect.x2) + 1) / s, y1 = (uint32_t(rect.y2) + 1) / s;  // exclusive
  x1 = std::min(x1, targetW);
  y1 = std::min(y1, targetH);
  // Display row ty takes tile row (ty - y0) * s: only those within the given rows.
  const uint64_t from = y0 + (uint64_t(firstRow) + s - 1) / s;
  // Rounding both ends up makes consecutive bands meet without a gap or a repeat. At shrink 4 with
  // y0 at 0, tile rows 10 to 19 give display rows 3 and 4 (tile rows 12 and 16), and the band
  // starting at row 20 goes on with display row 5.
  const uint64_t to = y0 + (uint64_t(firstRow) + rows + s - 1) / s;
  const uint32_t first = uint32_t(std::max<uint64_t>(y0, from));
  y1 = uint32_t(std::min<uint64_t>(y1, to));
  if (x0 >= x1 || first >= y1) return;
  const size_t cols = x1 - x0;
  for (uint32_t ty = first; ty < y1; ++ty) {
    // The band pointer starts at firstRow, so that row is subtracted. The result cannot go below
    // zero, because `from` was rounded up to the first sampled row inside the band.
    const uint8_t* src = tile + ((size_t(ty - y0) * s - firstRow) * w) * bytesPerPixel;
    uint8_t* dst = target + (size_t(ty) * targetW + x0) * bytesPerPixel;
    if (s == 1) {
      std::memcpy(dst, src, cols * bytesPerPixel);
    } else if (bytesPerPixel == 4) {
      // Shrinking takes every s-th pixel without averaging. The last column read, (cols - 1) * s,
      // stays below w because x1 was rounded down.
      for (size_t i = 0; i < cols; ++i) std::memcpy(dst + i * 4, src + i * s * 4, 4);
    }
  }
}

}  // namespace

uint16_t imgChannels(uint32_t flags) {
  // The matte-only bit wins over the colour bit: flags 0x3 give 4 channels, 0x13 give 1.
  uint16_t n = (flags & IMG_MATTE_ONLY) ? 0 : (flags & IMG_COLOR) ? 3 : 1;
  return uint16_t(n + ((flags & IMG_MATTE) ? 1 : 0));
}

int imgReadHeader(ImageFile* image) {
  uint8_t d[24];
  // A chunk of fewer than 24 bytes fails here, before any field of info changes. Bytes beyond the
  // 24 stay unread, and the next iffReadHeader skips them.
  int r = iffReadData(image->block, d, 24);
  if (r < 0) return r;
  ImageInfo& info = image->info;
  info.width = be32(d);
  info.height = be32(d + 4);
  info.aspect = be32(d + 8);
  info.flags = be32(d + 12);
  info.depth = be16(d + 16);
  info.tileCount = be16(d + 18);
  info.compression = be32(d + 20);
  info.channels = imgChannels(info.flags);
  image->channels = info.channels;
  image->colourLineBytes = uint32_t(info.channels) * info.width;
  image->depthLineBytes = 4 * info.width;
  // The fields keep the values just read; the cleared state bit and the return code are what tell
  // callers not to use them.
  if (info.width == 0 || info.height == 0) {
    image->state &= ~IMG_STATE_HEADER;
    return IMG_BAD_HEADER;
  }
  image->state |= IMG_STATE_HEADER;
  return IFF_OK;
}

namespace {

// The rectangle and the payload of the tile chunk at image->block.
int readTileData(ImageFile* image) {
  // Must be called straight after the chunk's header was read: the sizes below are counted from
  // blockSize, which does not shrink as data is consumed.
  IffFile* level = image->block;
  // Reset before anything can fail, so that imgCopyTile cannot take the pixels of the previous
  // tile for this one.
  image->decodedBytes = 0;
  uint8_t rect[8];
  if (level->blockSize < 8 || (level->blockSize & 0x80000000u)) {
    // A tile needs its rectangle; an unknown size cannot be read as one piece.
    return level->blockSize & 0x80000000u ? IFF_BAD_SIZE : IFF_SHORT;
  }
  int r = iffReadData(level, rect, 8);
  if (r < 0) return r;
  image->tileRect = {be16(rect), be16(rect + 2), be16(rect + 4), be16(rect + 6)};
  // A payload longer than its rectangle could hold uncompressed is damaged: refused from the
  // rectangle, before any of it is read.
  if (level->blockSize - 8 > imgRawTileBytes(image)) return IFF_COMPRESSION;
  return readPayload(image, level->blockSize - 8);
}

}  // namespace

int imgReadTileBands(ImageFile* image, TileBandSink sink, void* user) {
  int r = readTileData(image);
  if (r < 0) return r;
  r = imgDecodeTileBands(image, image->payload.data(), image->payloadLength, sink, user);
  // The decoder's byte count is folded into IFF_OK, so a damaged tile, for which it returns 0, is
  // not reported as an error here.
  return r < 0 ? r : IFF_OK;
}

int imgReadTile(ImageFile* image) {
  int r = readTileData(image);
  if (r < 0) return r;
  r = imgDecodeTile(image, image->payload.data(), image->payloadLength);
  return r < 0 ? r : IFF_OK;
}

void imgFreeBuffers(ImageFile* image) {
  // Swapping with an empty temporary gives the memory back, where clear() would keep the capacity.
  // The header fields and the tile rectangle are left alone.
  std::vector<uint8_t>().swap(image->payload);
  ScratchBytes().swap(image->tilePixels);
  ScratchBytes().swap(image->planeScratch);
  image->payloadLength = 0;
  image->decodedBytes = 0;
}

void imgFreePicture(ImageBuffer* buffer) {
  PixelPlane().swap(buffer->pixels);
  DepthPlane().swap(buffer->depthPlane);
}

void imgSwapRedBlue(ImageBuffer* buffer) {
  uint8_t* p = buffer->pixels.data();
  // Bounded by the plane as well as by the display size: a plane kept from a larger image has
  // pixels beyond the picture, and a freed one has none.
  const size_t n =
      std::min(buffer->pixels.size() / 4, size_t(buffer->displayWidth) * buffer->displayHeight);
  imgSwapRedBlueBytes(p, n);
}

namespace {

// On a little-endian host the bytes 11 22 33 44 load as 0x44332211 and become 0x44112233, which is
// stored as 33 22 11 44.
inline uint32_t swapWord(uint32_t v) {
  // Memory bytes 0 and 2 of a word loaded in host order.
  if constexpr (std::endian::native == std::endian::little)
    return (v & 0xFF00FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16);
  else
    return (v & 0x00FF00FFu) | ((v >> 16) & 0xFF00u) | ((v & 0xFF00u) << 16);
}

}  // namespace

void imgSwapRedBluePortable(uint8_t* pixels, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    uint32_t v;
    // Copying through memcpy lets the pixels have any alignment and breaks no aliasing rule.
    std::memcpy(&v, pixels + i * 4, 4);
    v = swapWord(v);
    std::memcpy(pixels + i * 4, &v, 4);
  }
}

bool imgVectorPathsAllowed() {
  // The environment is read once, at the first call; changing the variable later has no effect in
  // this process.
  static const bool allowed = [] {
    const char* v = std::getenv("PIXMO_KERNELS");
    return !(v && std::strcmp(v, "portable") == 0);
  }();
  return allowed;
}

void imgSwapRedBlueBytes(uint8_t* pixels, size_t n) {
#if defined(__SSE2__)
  if (!imgVectorPathsAllowed()) return imgSwapRedBluePortable(pixels, n);
  // The same masks as the little-endian case of swapWord, applied to four pixels at once; bytes 1
  // and 3 stay in place.
  const __m128i keep = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
  const __m128i low = _mm_set1_epi32(0xFF);
  size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(pixels + i * 4);
    const __m128i v = _mm_loadu_si128(at);
    const __m128i moved = _mm_or_si128(_mm_and_si128(_mm_srli_epi32(v, 16), low),
                                       _mm_slli_epi32(_mm_and_si128(v, low), 16));
    _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(v, keep), moved));
  }
  // The zero to three pixels left over: for n = 10 the loop does eight and two remain.
  imgSwapRedBluePortable(pixels + i * 4, n - i);
#else
  imgSwapRedBluePortable(pixels, n);
#endif
}

uint8_t* imgPrepareTarget(ImageReader* reader, int isDepth, int* result) {
  *result = IFF_OK;
  (reader->settle ? reader->settle : defaultGeometry)(reader);
  ImageBuffer& b = reader->picture;
  if (b.effectiveShrink < 1) b.effectiveShrink = 1;
  b.displayWidth = std::max<uint32_t>(b.displayWidth, 1);
  b.displayHeight = std::max<uint32_t>(b.displayHeight, 1);
  const uint64_t count = uint64_t(b.displayWidth) * b.displayHeight;
  // Both planes take 4 bytes per pixel, so one test serves either. A picture of 32768 by 16384
  // needs exactly 2 GiB and still passes.
  if (count * 4 > IMG_MAX_BUFFER_BYTES) {
    *result = IFF_NO_MEMORY;
    return nullptr;
  }
  // With limitPlaced, a 20000 by 20000 image shown at 5000 by 5000 counts as 25 million pixels
  // instead of 400 million.
  const uint64_t limited = reader->image.limitPlaced
                               ? count
                               : uint64_t(reader->image.info.width) * reader->image.info.height;
  if (limited > imgMaxPixels()) {
    *result = IMG_BAD_SIZE;
    return nullptr;
  }
  ImageBuffer::PlaneClearing& clearing = isDepth ? b.depthClearing : b.colourClearing;
  try {
    // This function runs for every tile, but `prepared` lets only the first tile of each plane in
    // here. Clearing again for a later one would wipe the tiles already placed.
    if (b.clearForRead && !clearing.prepared) {
      // Planes handed over to start cleared: placed tiles are noted where they land one to
      // one, and only the rest is cleared at the end; elsewhere the plane is cleared now.
      clearing.prepared = true;
      clearing.placed.clear();
      // Noted rectangles are in image coordinates and match the plane only when nothing is shrunk
      // or resized. The bound on the tile count keeps the list of notes short.
      const bool oneToOne = b.effectiveShrink == 1 && b.displayWidth == reader->image.info.width &&
                            b.displayHeight == reader->image.info.height &&
                            reader->image.info.tileCount <= IMG_TILE_LIST_MAX;
      const bool held = isDepth ? imgGrowPlaneUncleared(b.depthPlane, count)
                                : imgGrowPlaneUncleared(b.pixels, count * 4);
      clearing.deferred = held && oneToOne;
      if (held && !oneToOne) {
        if (isDepth)
          std::fill(b.depthPlane.begin(), b.depthPlane.begin() + long(count), 0.0f);
        else
          std::fill(b.pixels.begin(), b.pixels.begin() + long(count * 4), uint8_t{0});
      }
    } else if (isDepth) {
      // Buffers kept from a larger image (sequence mode) are reused as they are.
      imgGrowPlane(b.depthPlane, count);
    } else {
      imgGrowPlane(b.pixels, count * 4);
    }
  } catch (const std::bad_alloc&) {
    *result = IFF_NO_MEMORY;
    return nullptr;
  }
  if (!isDepth && b.keepTileList && b.tileList.size() < IMG_TILE_LIST_MAX)
    b.tileList.push_back(reader->image.tileRect);
  // The pointer holds only until the plane is next resized, so callers should fetch it again for
  // each tile.
  return isDepth ? reinterpret_cast<uint8_t*>(b.depthPlane.data()) : b.pixels.data();
}

// Needs imgPrepareTarget to have succeeded for this plane, since nothing here sizes it.
void imgCopyTile(ImageReader* reader, int isDepth) {
  ImageBuffer& b = reader->picture;
  const ImageFile& image = reader->image;
  const TileRect& rect = image.tileRect;
  // Only a tile decoded whole reaches the picture; a damaged one leaves its rectangle as it was.
  if (rect.x2 < rect.x1 || rect.y2 < rect.y1) return;
  const size_t tileBytes = (size_t(rect.x2) - rect.x1 + 1) * (size_t(rect.y2) - rect.y1 + 1) * 4;
  // The buffer may be larger than this tile, so its size alone proves nothing; decodedBytes must
  // match exactly. A 64 by 64 tile needs 16384 bytes.
  if (image.decodedBytes != tileBytes || image.tilePixels.size() < tileBytes) return;
  uint8_t* target = isDepth ? reinterpret_cast<uint8_t*>(b.depthPlane.data()) : b.pixels.data();
  placePixels(image.tilePixels.data(), rect, target, b.displayWidth, b.displayHeight,
              b.effectiveShrink, 4, 0, uint32_t(rect.y2) - rect.y1 + 1);
  // Reached only after the pixels are in place. A tile refused above is not noted, so under
  // deferred clearing its rectangle counts as uncovered and is zeroed at the end.
  imgNotePlaced(&b, isDepth, rect);
}

void imgNotePlaced(ImageBuffer* buffer, int isDepth, const TileRect& rect) {
  ImageBuffer::PlaneClearing& c = isDepth ? buffer->depthClearing : buffer->colourClearing;
  // Note a rectangle only when all of it has been written: imgSettleHeldPlanes leaves noted areas
  // as they are, and old pixels would show through.
  if (c.deferred) c.placed.push_back(rect);
}

void imgSettleHeldPlanes(ImageBuffer* b) {
  if (!b->clearForRead) return;
  // Dropped first, so a second call returns at once and cannot wipe the finished picture.
  b->clearForRead = false;
  const size_t w = b->displayWidth, h = b->displayHeight;
  for (int isDepth = 0; isDepth < 2; ++isDepth) {
    ImageBuffer::PlaneClearing& c = isDepth ? b->depthClearing : b->colourClearing;
    uint8_t* plane = isDepth ? reinterpret_cast<uint8_t*>(b->depthPlane.data()) : b->pixels.data();
    const size_t bytes = isDepth ? b->depthPlane.size() * sizeof(float) : b->pixels.size();
    if (!c.prepared) {
      // Nothing of this read reached the plane: all of it starts cleared.
      if (bytes) std::memset(plane, 0, bytes);
    } else if (c.deferred && w * h * 4 <= bytes) {
      const TileCoverage gaps = imgTileCoverage(uint32_t(w), uint32_t(h), c.placed, SIZE_MAX);
      // Gap corners are inclusive. In a picture 100 wide with columns 0 to 63 placed, the gap runs
      // from 64 to 99 and 144 bytes are zeroed per row.
      for (const TileRect& g : gaps.uncovered)
        for (size_t y = g.y1; y <= g.y2; ++y)
          std::memset(plane + (y * w + g.x1) * 4, 0, (size_t(g.x2) - g.x1 + 1) * 4);
    }
    // Forgetting `prepared` makes the next read that asks for clearing start afresh.
    c = ImageBuffer::PlaneClearing{};
  }
}

// Unlike imgCopyTile, this neither checks the tile nor notes it as placed, because a band is only
// part of the rectangle. The plane must already have been sized by imgPrepareTarget.
void imgPlaceBand(ImageReader* reader, int isDepth, const uint8_t* band, uint32_t firstRow,
                  uint32_t rows) {
  ImageBuffer& b = reader->picture;
  uint8_t* target = isDepth ? reinterpret_cast<uint8_t*>(b.depthPlane.data()) : b.pixels.data();
  placePixels(band, reader->image.tileRect, target, b.displayWidth, b.displayHeight,
              b.effectiveShrink, 4, firstRow, rows);
}

int imgPlaceTile(ImageReader* reader, int isDepth) {
  int r;
  // Sizing comes first because it may move the plane; imgCopyTile then looks up the address
  // itself.
  if (!imgPrepareTarget(reader, isDepth, &r)) return r;
  imgCopyTile(reader, isDepth);
  return IFF_OK;
}

int imgReadAndPlaceTile(ImageReader* reader, int isDepth) {
  ImageFile* image = &reader->image;
  int r = readTileData(image);
  // A failed read returns before the picture has been sized or written.
  if (r < 0) return r;
  return imgDecodeAndPlace(reader, image->payload.data(), image->payloadLength, isDepth);
}
