// OpenEXR scan lines compressed with zip (blocks of 16 lines) or zips (one line a block),
// decoded here instead of in the library: the library inflates through zlib, which took half
// of a 1080p frame's conversion; libdeflate inflates a block in one call at several times the
// pace. A block's data, as the library hands it over raw, is a zlib stream (or the bytes as they
// are, when compressing did not make them smaller) of the block's bytes after two steps: split
// into the even and the odd bytes (those first, these after), and each byte stored as its
// difference from the one before, plus 128. The bytes then hold each line in turn, each line
// every channel in the header's (name) order, each sample little-endian: half 2 bytes, float
// and unsigned int 4.
#include "exr_zip.h"

#include <ImfChannelList.h>
#include <ImfCompression.h>
#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "zip_bytes.h"

namespace pixmo::tools {

namespace {

struct Source {
  Imf::PixelType type;
  size_t bytes;             // a sample's
  const Imf::Slice* slice;  // where it goes; null: not asked for
};

float sampleAt(const uint8_t* p, Imf::PixelType type) {
  if (type == Imf::HALF) {
    uint16_t bits;
    std::memcpy(&bits, p, 2);
    Imath::half h;
    h.setBits(bits);
    return float(h);
  }
  float f;
  std::memcpy(&f, p, 4);
  return f;
}

// One line of one channel into its slice.
void put(const uint8_t* src, const Source& s, int64_t y, int64_t x0, int64_t width) {
  const Imf::Slice& to = *s.slice;
  char* row = to.base + y * int64_t(to.yStride) + x0 * int64_t(to.xStride);
  if (s.type == to.type) {
    if (to.xStride == s.bytes) {
      std::memcpy(row, src, size_t(width) * s.bytes);
      return;
    }
    // Sizes the compiler knows: one move a sample, not a call.
    if (s.bytes == 2)
      for (int64_t x = 0; x < width; ++x, src += 2, row += to.xStride) std::memcpy(row, src, 2);
    else
      for (int64_t x = 0; x < width; ++x, src += 4, row += to.xStride) std::memcpy(row, src, 4);
    return;
  }
  for (int64_t x = 0; x < width; ++x, src += s.bytes, row += to.xStride) {
    const float v = sampleAt(src, s.type);
    if (to.type == Imf::HALF) {
      const uint16_t bits = Imath::half(v).bits();
      std::memcpy(row, &bits, 2);
    } else {
      std::memcpy(row, &v, 4);
    }
  }
}

void fill(const Imf::Slice& to, int64_t y, int64_t x0, int64_t width) {
  char* row = to.base + y * int64_t(to.yStride) + x0 * int64_t(to.xStride);
  const float v = float(to.fillValue);
  const uint16_t bits = Imath::half(v).bits();
  for (int64_t x = 0; x < width; ++x, row += to.xStride)
    if (to.type == Imf::HALF)
      std::memcpy(row, &bits, 2);
    else
      std::memcpy(row, &v, 4);
}

}  // namespace

bool readZipLines(Imf::InputPart& part, const Imf::Header& header, const Imf::FrameBuffer& fb,
                  int top, int last) {
  const Imf::Compression compression = header.compression();
  if (header.hasTileDescription() ||
      (compression != Imf::ZIP_COMPRESSION && compression != Imf::ZIPS_COMPRESSION))
    return false;
  const Imath::Box2i& dw = header.dataWindow();
  const int64_t x0 = dw.min.x, width = int64_t(dw.max.x) - dw.min.x + 1;
  std::vector<Source> sources;
  size_t lineBytes = 0;
  for (auto c = header.channels().begin(); c != header.channels().end(); ++c) {
    const Imf::Channel& ch = c.channel();
    if (ch.xSampling != 1 || ch.ySampling != 1) return false;
    const size_t bytes = ch.type == Imf::HALF ? 2 : 4;
    const Imf::Slice* slice = fb.findSlice(c.name());
    if (slice && (ch.type == Imf::UINT || slice->type == Imf::UINT || slice->xSampling != 1 ||
                  slice->ySampling != 1 || slice->xTileCoords || slice->yTileCoords))
      return false;
    sources.push_back(Source{ch.type, bytes, slice});
    lineBytes += bytes * size_t(width);
  }
  std::vector<const Imf::Slice*> fills;
  for (auto s = fb.begin(); s != fb.end(); ++s) {
    if (header.channels().findChannel(s.name())) continue;
    if (s.slice().type == Imf::UINT || s.slice().xSampling != 1 || s.slice().ySampling != 1)
      return false;
    fills.push_back(&s.slice());
  }

  const int linesPerBlock = compression == Imf::ZIP_COMPRESSION ? 16 : 1;
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> inflater(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  if (!inflater) return false;
  std::vector<uint8_t> packed(lineBytes * size_t(linesPerBlock)),
      block(lineBytes * size_t(linesPerBlock));
  try {
    const int64_t firstBlock = (int64_t(top) - dw.min.y) / linesPerBlock;
    for (int64_t b = firstBlock;; ++b) {
      const int64_t first = dw.min.y + b * linesPerBlock;
      if (first > last || first > dw.max.y) break;
      const int64_t lines = std::min<int64_t>(linesPerBlock, int64_t(dw.max.y) - first + 1);
      const size_t expected = lineBytes * size_t(lines);
      const char* data = nullptr;
      int size = 0;
      part.rawPixelData(int(first), data, size);
      if (!data || size <= 0) return false;
      if (size_t(size) == expected) {
        std::memcpy(block.data(), data, expected);
      } else {
        size_t got = 0;
        if (libdeflate_zlib_decompress(inflater.get(), data, size_t(size), packed.data(), expected,
                                       &got) != LIBDEFLATE_SUCCESS ||
            got != expected)
          return false;
        // Differences back to bytes, then the two halves woven together again.
        undoDifferences(packed.data(), expected);
        weaveHalves(packed.data(), expected, block.data());
      }
      const uint8_t* p = block.data();
      for (int64_t y = first; y < first + lines; ++y) {
        const bool wanted = y >= top && y <= last;
        for (const Source& s : sources) {
          if (wanted && s.slice) put(p, s, y, x0, width);
          p += s.bytes * size_t(width);
        }
        if (wanted)
          for (const Imf::Slice* f : fills) fill(*f, y, x0, width);
      }
    }
  } catch (const std::exception&) {
    return false;  // the library reads the lines again and says what is wrong
  }
  return true;
}

}  // namespace pixmo::tools
