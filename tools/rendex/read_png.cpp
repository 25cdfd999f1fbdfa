// PNG through libpng: every bit depth and colour type expanded to 8 or 16-bit samples,
// 16-bit samples reduced to 8 bits by our own rounding.
#include <png.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "png_whole.h"
#include "readers.h"

namespace pixmo::tools {

bool identifyPng(const char*, const uint8_t* head, size_t n) {
  return n >= 8 && png_sig_cmp(head, 0, 8) == 0;
}

namespace {

// How the file's chunks, walked by their lengths from the signature on, end: at an IEND chunk
// inside the file, cut short (a file cut short fails here, before any row is handed on), or at
// a length no chunk may have (above 2^31 - 1: damage, not a short file).
enum class ChunkWalk { End, Cut, Broken };
ChunkWalk walkChunks(FILE* f) {
  struct stat st;
  if (fstat(fileno(f), &st) != 0) return ChunkWalk::Cut;
  const uint64_t size = uint64_t(st.st_size);
  uint64_t at = 8;
  for (int chunks = 0; chunks < 1 << 20 && at + 12 <= size; ++chunks) {
    uint8_t head[8];
    if (pread(fileno(f), head, sizeof head, off_t(at)) != ssize_t(sizeof head))
      return ChunkWalk::Cut;
    const uint64_t length = uint64_t(head[0]) << 24 | uint64_t(head[1]) << 16 |
                            uint64_t(head[2]) << 8 | uint64_t(head[3]);
    if (std::memcmp(head + 4, "IEND", 4) == 0) return ChunkWalk::End;
    if (length > 0x7FFFFFFFu) return ChunkWalk::Broken;
    at += 12 + length;
  }
  return ChunkWalk::Cut;
}
bool chunksReachTheEnd(FILE* f) { return walkChunks(f) == ChunkWalk::End; }

struct PngErrors {
  std::string* error;
};
void onPngError(png_structp png, png_const_charp msg) {
  auto* e = static_cast<PngErrors*>(png_get_error_ptr(png));
  *e->error = msg;
  png_longjmp(png, 1);
}
void onPngWarning(png_structp, png_const_charp) {}
}  // namespace

ReadResult readPng(const char* path, ReadContext& context, Raster& out, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "rb"), fclose);
  if (!f) {
    error = strerror(errno);
    return ReadResult::Failed;
  }
  switch (readWholePng(f.get(), context, out, error)) {
    case WholePng::Done:
      return ReadResult::Ok;
    case WholePng::Failed:
      return ReadResult::Failed;
    case WholePng::NotMine:
      break;
  }
  PngErrors errs{&error};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &errs, onPngError, onPngWarning);
  if (!png) {
    error = "out of memory";
    return ReadResult::Failed;
  }
  png_infop info = png_create_info_struct(png);
  std::vector<uint8_t, LazyZero<uint8_t>> buffer;
  std::vector<uint8_t> line;
  if (!info || setjmp(png_jmpbuf(png))) {
    // A read error of a file whose chunks stop short of IEND is the file's end, not damage.
    const bool cut = info && walkChunks(f.get()) == ChunkWalk::Cut;
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (error.empty()) error = "out of memory";
    return cut ? ReadResult::Truncated : ReadResult::Failed;
  }
  png_init_io(png, f.get());
  png_set_user_limits(png, kMaxSide, kMaxSide);
  png_read_info(png, info);
  uint32_t w = png_get_image_width(png, info), h = png_get_image_height(png, info);
  int colourType = png_get_color_type(png, info);
  int bitDepth = png_get_bit_depth(png, info);
  context.notes = {"source: PNG, " + std::to_string(bitDepth) + " bits"};
  const uint64_t fileChannels = png_get_channels(png, info);
  bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) || png_get_valid(png, info, PNG_INFO_tRNS);

  png_set_expand(png);  // palette to RGB, low-depth grey to 8 bits, tRNS to alpha
  if (bitDepth == 16) png_set_swap(png);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  int channels = png_get_channels(png, info);
  int depth = png_get_bit_depth(png, info);

  out.grey = !(png_get_color_type(png, info) & PNG_COLOR_MASK_COLOR);
  out.hasAlpha = alpha;
  const size_t rowBytes = png_get_rowbytes(png, info);
  // Deflate makes at most 1032 bytes of 258: a file shorter than its rows (with their filter
  // bytes) shrunk that much cannot hold them.
  const uint64_t packed = ((uint64_t(w) * bitDepth * fileChannels + 7) / 8 + 1) * h;
  struct stat st;
  if (fstat(fileno(f.get()), &st) == 0 && uint64_t(st.st_size) < packed / 1032) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (!pictureFits(w, h, error)) return ReadResult::Failed;
    error = "file incomplete: " + std::to_string(w) + "x" + std::to_string(h) +
            " pixels cannot fit in " + std::to_string(st.st_size) + " bytes";
    return walkChunks(f.get()) == ChunkWalk::Cut ? ReadResult::Truncated : ReadResult::Failed;
  }
  auto pack = [&](const uint8_t* row, uint32_t y) {
    if (depth == 16)
      packRow(reinterpret_cast<const uint16_t*>(row), channels, w, out.row(y));
    else
      packRow(row, channels, w, out.row(y));
  };
  const bool interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
  // Rows in order are handed on as they come, unless the file looks cut short (it is then
  // held, so a failure leaves no half stream); interlaced passes revisit every row, so the
  // picture is held until the last pass.
  const bool streamed = !interlaced && chunksReachTheEnd(f.get());
  if (!(streamed ? out.stream(w, h, error) : out.allocate(w, h, error))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return ReadResult::Failed;
  }
  if (!interlaced) {
    // Row by row: memory grows only as rows arrive.
    line.resize(rowBytes);
    for (uint32_t y = 0; y < h; ++y) {
      png_read_row(png, line.data(), nullptr);
      pack(line.data(), y);
      if (!out.rowDone(y, error)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return ReadResult::Failed;
      }
    }
  } else {
    buffer.resize(rowBytes * h);
    std::vector<png_bytep> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = buffer.data() + rowBytes * y;
    png_read_image(png, rows.data());
    for (uint32_t y = 0; y < h; ++y) pack(rows[y], y);
  }
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return ReadResult::Ok;
}

}  // namespace pixmo::tools
