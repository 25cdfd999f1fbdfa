// The common PNG, read whole in one go: not interlaced, 8 or 16 bits of grey, grey and alpha,
// RGB or RGBA, no palette and no transparency chunk. Its IDAT chunks, checked by their CRCs,
// hold one zlib stream of every row behind a filter-type byte (none, sub, up, average, Paeth
// against the pixel to the left, the row above and the pixel above-left), 16-bit samples
// most significant byte first. The stream is inflated in one call into a buffer of the known
// size (libdeflate, several times zlib's pace) and unfiltered row by row as rows are handed on.
// Anything else, or anything that does not add up, is left to libpng, whose errors say why.
#include "png_whole.h"

#include <libdeflate.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "png_filters.h"

namespace pixmo::tools {

namespace {

uint32_t be32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

struct Header {
  uint32_t width = 0, height = 0;
  int depth = 0, channels = 0;
};

// The IHDR fields this path takes; false for every other kind.
bool takeHeader(const uint8_t* d, uint32_t length, Header& h) {
  if (length != 13) return false;
  h.width = be32(d);
  h.height = be32(d + 4);
  h.depth = d[8];
  const int colourType = d[9];
  if (d[10] != 0 || d[11] != 0 || d[12] != 0) return false;  // deflate, filter set 0, no interlace
  if (h.depth != 8 && h.depth != 16) return false;
  h.channels = colourType == 0   ? 1
               : colourType == 2 ? 3
               : colourType == 4 ? 2
               : colourType == 6 ? 4
                                 : 0;
  return h.channels != 0 && h.width > 0 && h.height > 0 && h.width <= kMaxSide &&
         h.height <= kMaxSide;
}

// Memory for the inflated rows, in huge pages where the system has them: a few faults for
// the picture instead of one for every 4 KiB.
uint8_t* bigBuffer(size_t bytes) {
  constexpr size_t kHuge = size_t(2) << 20;
  if (bytes < kHuge) return static_cast<uint8_t*>(std::malloc(bytes));
  const size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
  void* p = std::aligned_alloc(kHuge, whole);
  if (p) preferHugePages(p, whole);
  return static_cast<uint8_t*>(p);
}

}  // namespace

WholePng readWholePng(FILE* f, ReadContext& context, Raster& out, std::string& error) {
  struct stat st;
  uint8_t head[33];
  Header h;
  if (fstat(fileno(f), &st) != 0 || st.st_size < 8 + 25 + 12 ||
      pread(fileno(f), head, sizeof head, 0) != ssize_t(sizeof head) || be32(head + 8) != 13 ||
      std::memcmp(head + 12, "IHDR", 4) != 0 || !takeHeader(head + 16, 13, h) ||
      !pictureFits(h.width, h.height, error)) {
    error.clear();
    return WholePng::NotMine;
  }
  const size_t bpp = size_t(h.channels) * size_t(h.depth / 8);
  const size_t rowBytes = size_t(h.width) * bpp;
  const size_t inflated = (rowBytes + 1) * h.height;
  // A file much larger than its rows would be is held by libpng row by row instead.
  const size_t size = size_t(st.st_size);
  if (size > inflated + (size_t(1) << 20)) return WholePng::NotMine;
  std::unique_ptr<uint8_t[]> file(new (std::nothrow) uint8_t[size]);
  if (!file || pread(fileno(f), file.get(), size, 0) != ssize_t(size)) return WholePng::NotMine;

  // The chunks in order: IHDR first, the IDATs one after the other, IEND last.
  std::vector<std::pair<size_t, uint32_t>> idat;  // offset, length of each IDAT's data
  size_t compressed = 0;
  bool ended = false, idatsDone = false;
  for (size_t at = 8; !ended;) {
    if (size - at < 12) return WholePng::NotMine;
    const uint32_t length = be32(&file[at]);
    if (length > size - at - 12) return WholePng::NotMine;
    const uint8_t* type = &file[at + 4];
    const uint8_t* data = type + 4;
    if (libdeflate_crc32(0, type, size_t(length) + 4) != be32(data + length))
      return WholePng::NotMine;
    const bool isIdat = std::memcmp(type, "IDAT", 4) == 0;
    if (at == 8) {
      // The header, read above.
    } else if (isIdat) {
      if (idatsDone) return WholePng::NotMine;
      idat.emplace_back(at + 8, length);
      compressed += length;
    } else {
      if (!idat.empty()) idatsDone = true;
      if (std::memcmp(type, "IEND", 4) == 0) ended = true;
      // Other critical chunks (a palette, unknown ones) and transparency are libpng's.
      else if (!(type[0] & 0x20) || std::memcmp(type, "tRNS", 4) == 0)
        return WholePng::NotMine;
    }
    at += size_t(length) + 12;
  }
  if (idat.empty()) return WholePng::NotMine;
  // One stream: the IDATs joined (most files have one or a few).
  const uint8_t* stream = &file[idat[0].first];
  std::unique_ptr<uint8_t[]> joined;
  if (idat.size() > 1) {
    joined.reset(new (std::nothrow) uint8_t[compressed]);
    if (!joined) return WholePng::NotMine;
    size_t n = 0;
    for (const auto& [offset, length] : idat) {
      std::memcpy(&joined[n], &file[offset], length);
      n += length;
    }
    stream = joined.get();
  }
  // Slack past the end for the filters' 8-byte reads.
  std::unique_ptr<uint8_t, void (*)(void*)> rows(bigBuffer(inflated + 8), std::free);
  libdeflate_decompressor* inflater = libdeflate_alloc_decompressor();
  if (!rows || !inflater) {
    if (inflater) libdeflate_free_decompressor(inflater);
    return WholePng::NotMine;
  }
  size_t got = 0;
  const libdeflate_result r =
      libdeflate_zlib_decompress(inflater, stream, compressed, rows.get(), inflated, &got);
  libdeflate_free_decompressor(inflater);
  if (r != LIBDEFLATE_SUCCESS || got != inflated) return WholePng::NotMine;
  joined.reset();
  file.reset();
  // Every filter type known before a row is handed on: a bad one is libpng's to report.
  for (uint32_t y = 0; y < h.height; ++y)
    if (rows.get()[size_t(y) * (rowBytes + 1)] > 4) return WholePng::NotMine;

  context.notes = {"source: PNG, " + std::to_string(h.depth) + " bits"};
  out.grey = h.channels < 3;
  out.hasAlpha = h.channels == 2 || h.channels == 4;
  if (!out.stream(h.width, h.height, error)) return WholePng::Failed;
  std::vector<uint8_t> zeros(rowBytes + 8, 0);
  std::vector<uint16_t> wide(h.depth == 16 ? size_t(h.width) * size_t(h.channels) : 0);
  const uint8_t* prior = zeros.data();
  for (uint32_t y = 0; y < h.height; ++y) {
    uint8_t* line = &rows.get()[size_t(y) * (rowBytes + 1)];
    uint8_t* row = line + 1;
    unfilterRow(line[0], row, prior, rowBytes, bpp);
    prior = row;
    if (h.depth == 16) {
      for (size_t i = 0; i < wide.size(); ++i) wide[i] = uint16_t(row[2 * i] << 8 | row[2 * i + 1]);
      packRow(wide.data(), h.channels, h.width, out.row(y));
    } else {
      packRow(row, h.channels, h.width, out.row(y));
    }
    if (!out.rowDone(y, error)) return WholePng::Failed;
  }
  return WholePng::Done;
}

}  // namespace pixmo::tools
