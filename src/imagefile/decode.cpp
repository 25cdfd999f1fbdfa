// Tile decoders. A decoded pixel is four bytes: blue, green, red, alpha. In the payload the
// channels are slots (0 alpha, 1 blue, 2 green, 3 red), present ones stored in slot order:
//   uncompressed  pixel after pixel, each present slot one sample (16-bit samples big-endian)
//   RLE           one byte plane per present slot; packets: h, n = (h & 0x7F) + 1, then one value
//                 repeated n times (h & 0x80) or n literal bytes; packets run across row ends
//   QRL           per row, packets of 3-byte pixels (slots 1-3) that stay inside the row, then
//                 per row the alpha as RLE packets that stay inside the row
//   ZBUF          big-endian floats, or RLE of four byte planes, most significant first
// Run-length planes are expanded into contiguous scratch planes first (memset/memcpy per
// packet) and then interleaved into whole pixels in one pass, applying the slot lookups there.
#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "imagefile/image.h"
#include "imagefile/place_internal.h"

namespace {

constexpr int32_t kRGBA = iffId("RGBA");
constexpr int32_t kRGB2 = iffId("RGB2");
constexpr int32_t kZBUF = iffId("ZBUF");

// Bits set in each 4-bit slot mask.
constexpr uint8_t slotCount[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

struct Slot {
  const uint8_t* data = nullptr;  // first sample; null when the slot is absent
  size_t stride = 1;              // bytes from one pixel's sample to the next
  const uint8_t* lookup = nullptr;
};

// Slack after each scratch plane: packets are expanded in 16-byte steps that may run past
// their end, to be overwritten by the next packet.
constexpr size_t kPlaneSlack = 16;

// Expands one RLE plane of n samples into dst (n + kPlaneSlack bytes); returns the bytes used,
// or 0 on damaged data.
size_t expandPlane(const uint8_t* src, size_t len, uint8_t* dst, size_t n) {
  size_t in = 0, out = 0;
  while (out < n) {
    if (in >= len) return 0;
    const uint8_t h = src[in++];
    const size_t count = size_t(h & 0x7F) + 1;
    if (count > n - out) return 0;
    uint8_t* d = dst + out;
    if (h & 0x80) {
      if (in >= len) return 0;
      uint8_t block[16];
      std::memset(block, src[in++], 16);
      for (size_t i = 0; i < count; i += 16) std::memcpy(d + i, block, 16);
    } else {
      if (count > len - in) return 0;
      const uint8_t* s = src + in;
      if (len - in >= ((count + 15) & ~size_t(15))) {
        for (size_t i = 0; i < count; i += 16) std::memcpy(d + i, s + i, 16);
      } else {
        std::memcpy(d, s, count);  // near the payload end: no reading past it
      }
      in += count;
    }
    out += count;
  }
  return in;
}

inline uint32_t pack(uint32_t b, uint32_t g, uint32_t r, uint32_t a) {
  if constexpr (std::endian::native == std::endian::little)
    return b | g << 8 | r << 16 | a << 24;
  else
    return b << 24 | g << 16 | r << 8 | a;
}

inline void store(uint8_t* out, size_t i, uint32_t px) { std::memcpy(out + i * 4, &px, 4); }

// Builds n output pixels from the slot sources, filling the slots the image lacks.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#endif
void interleaveRun(uint8_t* out, size_t n, const Slot slot[4], uint32_t flags) {
  const bool matteOnly = flags & IMG_MATTE_ONLY;
  const bool colour = flags & IMG_COLOR;
  const bool matte = flags & IMG_MATTE;
  auto at = [&](int k, size_t i) -> uint32_t {
    uint8_t v = slot[k].data[i * slot[k].stride];
    return slot[k].lookup ? slot[k].lookup[v] : v;
  };
  if (matteOnly) {
    for (size_t i = 0; i < n; ++i) store(out, i, pack(0, 0, 0, matte ? at(0, i) : 0));
    return;
  }
  if (!colour) {
    for (size_t i = 0; i < n; ++i) {
      uint32_t g = at(2, i);
      store(out, i, pack(g, g, g, matte ? at(0, i) : 255));
    }
    return;
  }
  bool plain = true;
  for (int k = matte ? 0 : 1; k < 4; ++k) plain = plain && slot[k].stride == 1 && !slot[k].lookup;
  if (plain) {
    // The common case: contiguous planes without lookups.
    const uint8_t* b = slot[1].data;
    const uint8_t* g = slot[2].data;
    const uint8_t* r = slot[3].data;
    if (matte) {
      const uint8_t* a = slot[0].data;
      for (size_t i = 0; i < n; ++i) store(out, i, pack(b[i], g[i], r[i], a[i]));
    } else {
      for (size_t i = 0; i < n; ++i) store(out, i, pack(b[i], g[i], r[i], 255));
    }
    return;
  }
  for (size_t i = 0; i < n; ++i)
    store(out, i, pack(at(1, i), at(2, i), at(3, i), matte ? at(0, i) : 255));
}

struct Tile {
  uint32_t w, h;
  size_t n;            // pixels
  size_t stride = 0;   // output row stride in pixels
  uint32_t slotMask;
  int present;         // slots present
  size_t bytesPerSample;
};

// Interleaves a whole tile into rows `t.stride` pixels apart.
void interleave(uint8_t* out, const Tile& t, const Slot slot[4], uint32_t flags) {
  if (t.stride == t.w) {
    interleaveRun(out, t.n, slot, flags);
    return;
  }
  for (uint32_t row = 0; row < t.h; ++row) {
    Slot shifted[4];
    for (int k = 0; k < 4; ++k) {
      shifted[k] = slot[k];
      if (slot[k].data) shifted[k].data += size_t(row) * t.w * slot[k].stride;
    }
    interleaveRun(out + size_t(row) * t.stride * 4, t.w, shifted, flags);
  }
}

// Uncompressed colour: the present slots lie together per pixel.
size_t decodeRaw(const Tile& t, const uint8_t* payload, size_t length, uint8_t* out,
                 const ImageFile& image) {
  if (length != t.n * t.bytesPerSample * size_t(t.present)) return 0;
  Slot slot[4];
  int index = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(t.slotMask & (1u << k))) continue;
    slot[k].data = payload + size_t(index++) * t.bytesPerSample;
    slot[k].stride = size_t(t.present) * t.bytesPerSample;
    slot[k].lookup = image.slotLookup[k];
  }
  const bool allFour = t.slotMask == 0xF && t.bytesPerSample == 1;
  if (allFour && (image.info.flags & (IMG_COLOR | IMG_MATTE | IMG_MATTE_ONLY)) ==
                     (IMG_COLOR | IMG_MATTE) &&
      !image.slotLookup[0] && !image.slotLookup[1] && !image.slotLookup[2] &&
      !image.slotLookup[3]) {
    // Alpha, blue, green, red to blue, green, red, alpha: one byte rotation per pixel.
    for (uint32_t row = 0; row < t.h; ++row) {
      const uint8_t* src = payload + size_t(row) * t.w * 4;
      uint8_t* dst = out + size_t(row) * t.stride * 4;
      for (size_t i = 0; i < t.w; ++i) {
        uint32_t v;
        std::memcpy(&v, src + i * 4, 4);
        v = std::endian::native == std::endian::little ? std::rotr(v, 8) : std::rotl(v, 8);
        std::memcpy(dst + i * 4, &v, 4);
      }
    }
    return t.n * 4;
  }
  interleave(out, t, slot, image.info.flags);
  return t.n * 4;
}

size_t decodeRle(const Tile& t, const uint8_t* payload, size_t length, uint8_t* out,
                 ImageFile& image) {
  uint8_t* planes = image.planeScratch.data();
  Slot slot[4];
  size_t in = 0;
  int index = 0;
  for (int k = 0; k < 4; ++k) {
    if (!(t.slotMask & (1u << k))) continue;
    uint8_t* plane = planes + size_t(index++) * (t.n + kPlaneSlack);
    size_t used = expandPlane(payload + in, length - in, plane, t.n);
    if (!used) return 0;
    in += used;
    slot[k].data = plane;
    slot[k].lookup = image.slotLookup[k];
  }
  interleave(out, t, slot, image.info.flags);
  return t.n * 4;
}

// One QRL pass over the rows: per row, packets h that stay inside it, n = (h & 0x7F) + 1 pixels
// from one sample repeated (h & 0x80) or n samples, each `Bytes` bytes. `value` makes what a
// sample stands for, `put(line, x, v)` stores it. False on damaged data.
template <size_t Bytes, typename Value, typename Put>
bool qrlPass(const Tile& t, const uint8_t* payload, size_t length, size_t& in, uint8_t* out,
             Value value, Put put) {
  for (uint32_t row = 0; row < t.h; ++row) {
    size_t x = 0;
    uint8_t* line = out + size_t(row) * t.stride * 4;
    while (x < t.w) {
      if (in >= length) return false;
      const uint8_t h = payload[in++];
      const size_t count = size_t(h & 0x7F) + 1;
      if (count > t.w - x) return false;
      if (h & 0x80) {
        if (length - in < Bytes) return false;
        const auto v = value(payload + in);
        in += Bytes;
        for (size_t i = 0; i < count; ++i) put(line, x + i, v);
      } else {
        if (length - in < count * Bytes) return false;
        for (size_t i = 0; i < count; ++i, in += Bytes) put(line, x + i, value(payload + in));
      }
      x += count;
    }
  }
  return true;
}

// Per-row pixel packets for slots 1-3, then per-row alpha packets when slot 0 is present.
size_t decodeQrl(const Tile& t, const uint8_t* payload, size_t length, uint8_t* out,
                 const ImageFile& image) {
  const uint8_t* const* lut = image.slotLookup;
  auto look = [&](int k, uint8_t v) -> uint32_t { return lut[k] ? lut[k][v] : v; };
  const bool matte = t.slotMask & 1;
  const uint32_t alpha = matte ? 0 : 255;
  size_t in = 0;
  auto pixel = [&](const uint8_t* s) {
    return pack(look(1, s[0]), look(2, s[1]), look(3, s[2]), alpha);
  };
  auto putPixel = [](uint8_t* line, size_t x, uint32_t px) { store(line, x, px); };
  if (!qrlPass<3>(t, payload, length, in, out, pixel, putPixel)) return 0;
  if (matte) {
    auto matteValue = [&](const uint8_t* s) { return uint8_t(look(0, s[0])); };
    auto putMatte = [](uint8_t* line, size_t x, uint8_t v) { line[x * 4 + 3] = v; };
    if (!qrlPass<1>(t, payload, length, in, out, matteValue, putMatte)) return 0;
  }
  if (image.info.flags & IMG_MATTE_ONLY) {
    // No colour in a matte-only image, whatever the tile held.
    for (uint32_t row = 0; row < t.h; ++row)
      for (size_t i = 0; i < t.w; ++i) std::memset(out + (size_t(row) * t.stride + i) * 4, 0, 3);
  }
  return t.n * 4;
}

size_t decodeDepth(const Tile& t, const uint8_t* payload, size_t length, uint8_t* out,
                   ImageFile& image) {
  const uint8_t* p[4];
  auto at = [&](size_t i) { return out + ((i / t.w) * t.stride + i % t.w) * 4; };
  if (length == t.n * 4) {
    for (size_t i = 0; i < t.n; ++i) {
      const uint8_t* s = payload + i * 4;
      uint32_t bits = uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3];
      std::memcpy(at(i), &bits, 4);
    }
    return t.n * 4;
  }
  size_t in = 0;
  for (int plane = 0; plane < 4; ++plane) {
    uint8_t* dst = image.planeScratch.data() + size_t(plane) * (t.n + kPlaneSlack);
    size_t used = expandPlane(payload + in, length - in, dst, t.n);
    if (!used) return 0;
    in += used;
    p[plane] = dst;
  }
  for (size_t i = 0; i < t.n; ++i) {
    uint32_t bits = uint32_t(p[0][i]) << 24 | uint32_t(p[1][i]) << 16 | uint32_t(p[2][i]) << 8 |
                    p[3][i];
    std::memcpy(at(i), &bits, 4);
  }
  return t.n * 4;
}

bool grow(ScratchBytes& v, size_t n) {
  if (v.size() >= n) return true;
  try {
    v.clear();
    v.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

}  // namespace

namespace {

enum class Scheme { Depth, Raw, Qrl, Rle };

struct Plan {
  Tile t;
  Scheme scheme;
};

// Checks a tile and readies the scratch planes: < 0 an error, 0 nothing to decode, 1 ready.
int planTile(ImageFile* image, uint32_t length, Plan* plan) {
  image->decodedBytes = 0;
  if (!(image->state & IMG_STATE_HEADER)) return IMG_NO_HEADER;
  const IffFile* level = image->block;
  const int32_t id = level ? level->blockId : 0;
  const ImageInfo& info = image->info;
  const TileRect& r = image->tileRect;
  if (r.x2 < r.x1 || r.y2 < r.y1) return 0;  // an empty rectangle decodes to nothing

  Tile& t = plan->t;
  t.w = uint32_t(r.x2) - r.x1 + 1;
  t.h = uint32_t(r.y2) - r.y1 + 1;
  t.n = size_t(t.w) * t.h;
  t.stride = t.w;
  uint32_t compression;
  size_t bytesPerPixel;
  if (id == kRGBA || id == kRGB2) {
    compression = info.compression;
    bytesPerPixel = info.channels;
    t.slotMask = (info.flags & IMG_COLOR) ? 0xE : (info.flags & IMG_MATTE_ONLY) ? 0 : 0x4;
    if (info.flags & IMG_MATTE) t.slotMask |= 0x1;
    t.bytesPerSample = info.depth ? 2 : 1;
  } else if (id == kZBUF) {
    compression = IMG_RLE;
    bytesPerPixel = 4;
    t.slotMask = 0x1;
    t.bytesPerSample = 4;
  } else {
    return 0;
  }
  t.present = slotCount[t.slotMask];

  // Depth samples are floats whatever the colour sample size.
  const uint64_t raw =
      uint64_t(t.n) * bytesPerPixel * ((info.depth && id != kZBUF) ? 2 : 1);
  if (length > raw) return IFF_COMPRESSION;
  if (length == raw) compression = IMG_UNCOMPRESSED;
  // Run-length data expands at most 64 times; a rectangle larger than its payload could ever
  // fill is damaged and must not make us allocate for it.
  if (t.n > uint64_t(length) * 64 + 128) return 0;
  // No picture beyond the limit is built, and no tile larger than it is decoded.
  if (t.n > imgMaxPixels() || uint64_t(info.width) * info.height > imgMaxPixels())
    return IMG_BAD_SIZE;
  if (compression > IMG_QRL) return 0;  // QR4 and unknown schemes are not decoded

  if (id == kZBUF) {
    plan->scheme = Scheme::Depth;
    if (length != raw && !grow(image->planeScratch, (t.n + kPlaneSlack) * 4)) return IFF_NO_MEMORY;
  } else if (compression == IMG_UNCOMPRESSED) {
    plan->scheme = Scheme::Raw;
  } else if (compression == IMG_QRL && t.bytesPerSample == 1 && t.present >= 3) {
    plan->scheme = Scheme::Qrl;
  } else {
    plan->scheme = Scheme::Rle;
    if (!grow(image->planeScratch, (t.n + kPlaneSlack) * size_t(t.present)))
      return IFF_NO_MEMORY;
  }
  return 1;
}

// Decodes into rows `stride` pixels apart; returns the bytes produced, 0 after damaged data.
size_t runTile(ImageFile* image, Plan& plan, const uint8_t* payload, uint32_t length,
               uint8_t* out, size_t stride) {
  plan.t.stride = stride;
  switch (plan.scheme) {
    case Scheme::Depth: return decodeDepth(plan.t, payload, length, out, *image);
    case Scheme::Raw: return decodeRaw(plan.t, payload, length, out, *image);
    case Scheme::Qrl: return decodeQrl(plan.t, payload, length, out, *image);
    case Scheme::Rle: return decodeRle(plan.t, payload, length, out, *image);
  }
  return 0;
}

void noteDamage(ImageFile* image) {
  ++image->damagedTileCount;
  if (image->damagedTiles.size() < IMG_TILE_LIST_MAX) image->damagedTiles.push_back(image->tileRect);
}

}  // namespace

uint64_t imgRawTileBytes(const ImageFile* image) {
  if (!(image->state & IMG_STATE_HEADER) || !image->block) return UINT64_MAX;
  const int32_t id = image->block->blockId;
  const TileRect& r = image->tileRect;
  if (r.x2 < r.x1 || r.y2 < r.y1) return UINT64_MAX;
  const uint64_t n = (uint64_t(r.x2) - r.x1 + 1) * (uint64_t(r.y2) - r.y1 + 1);
  if (id == kRGBA || id == kRGB2) return n * image->info.channels * (image->info.depth ? 2 : 1);
  if (id == kZBUF) return n * 4;
  return UINT64_MAX;
}

int imgDecodeTile(ImageFile* image, const uint8_t* payload, uint32_t length) {
  Plan plan;
  int r = planTile(image, length, &plan);
  if (r == 0) noteDamage(image);
  if (r <= 0) return r;
  if (!grow(image->tilePixels, plan.t.n * 4)) return IFF_NO_MEMORY;
  const size_t produced = runTile(image, plan, payload, length, image->tilePixels.data(), plan.t.w);
  if (produced == 0) noteDamage(image);
  image->decodedBytes = produced;
  return int(produced > 0x7FFFFFFF ? 0x7FFFFFFF : produced);
}

int imgDecodeAndPlace(ImageFile* image, const uint8_t* payload, uint32_t length, int isDepth) {
  Plan plan;
  const int planned = planTile(image, length, &plan);
  if (planned < 0) return planned;
  int r = 0;
  uint8_t* target = imgPrepareTarget(isDepth, &r);
  if (!target) return r;
  if (planned == 0) {
    noteDamage(image);
    return 0;
  }
  const ImageBuffer& b = imageBuffer;
  const TileRect& rect = image->tileRect;
  // Straight into the picture when nothing is shrunk or cut off and a damaged tile is found
  // out before any pixel is written (everything but QRL, which writes as it goes).
  if (b.effectiveShrink == 1 && rect.x2 < b.displayWidth && rect.y2 < b.displayHeight &&
      plan.scheme != Scheme::Qrl) {
    uint8_t* at = target + (size_t(rect.y1) * b.displayWidth + rect.x1) * 4;
    if (runTile(image, plan, payload, length, at, b.displayWidth) == 0) noteDamage(image);
    image->decodedBytes = 0;  // tilePixels does not hold this tile
    return 0;
  }
  if (!grow(image->tilePixels, plan.t.n * 4)) return IFF_NO_MEMORY;
  image->decodedBytes = runTile(image, plan, payload, length, image->tilePixels.data(), plan.t.w);
  if (image->decodedBytes == 0) noteDamage(image);
  imgCopyTile(isDepth);
  return 0;
}
