// JPEG through libjpeg; grey stays grey, everything else is asked for as RGB. CMYK files
// are left to the universal converter.
#include <cstdio>
// clang-format off
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <csetjmp>
#include <cstring>
#include <memory>
#include <vector>

#include "readers.h"

namespace pixmo::tools {

bool identifyJpeg(const char*, const uint8_t* head, size_t n) {
  return n >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF;
}

namespace {
struct JpegErrors {
  jpeg_error_mgr mgr;
  jmp_buf jump;
  bool hitEnd = false;  // the data ran out: the library made up an end and went on
};
void onJpegError(j_common_ptr cinfo) {
  longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
}
void onJpegMessage(j_common_ptr) {}
void onJpegEmit(j_common_ptr cinfo, int level) {
  if (level >= 0) return;
  cinfo->err->num_warnings++;
  if (cinfo->err->msg_code == JWRN_JPEG_EOF)
    reinterpret_cast<JpegErrors*>(cinfo->err)->hitEnd = true;
}

// True when the file's last bytes are the end-of-image marker. A file cut short is held
// whole instead of streamed, so that its failure leaves no half stream.
bool endsWithEoi(FILE* f) {
  uint8_t tail[2];
  return fseek(f, -2, SEEK_END) == 0 && fread(tail, 1, 2, f) == 2 && tail[0] == 0xFF &&
         tail[1] == 0xD9 && fseek(f, 0, SEEK_SET) == 0;
}
}  // namespace

ReadResult readJpeg(const char* path, ReadContext& context, Raster& out, std::string& error) {
  std::unique_ptr<FILE, int (*)(FILE*)> f(fopen(path, "rb"), fclose);
  if (!f) {
    error = strerror(errno);
    return ReadResult::Failed;
  }
  jpeg_decompress_struct cinfo;
  JpegErrors errs;
  cinfo.err = jpeg_std_error(&errs.mgr);
  errs.mgr.error_exit = onJpegError;
  errs.mgr.output_message = onJpegMessage;
  errs.mgr.emit_message = onJpegEmit;
  std::vector<uint8_t> line;
  const volatile bool whole = endsWithEoi(f.get());
  if (!whole) fseek(f.get(), 0, SEEK_SET);
  if (setjmp(errs.jump)) {
    char text[JMSG_LENGTH_MAX];
    errs.mgr.format_message(reinterpret_cast<j_common_ptr>(&cinfo), text);
    error = text;
    jpeg_destroy_decompress(&cinfo);
    return errs.hitEnd ? ReadResult::Truncated : ReadResult::Failed;
  }
  // A file that ends before its last scan: the library fills the rest with grey and goes on.
  auto cutShort = [&] {
    if (!errs.hitEnd) return false;
    error = "Premature end of JPEG file";
    jpeg_destroy_decompress(&cinfo);
    return true;
  };
  jpeg_create_decompress(&cinfo);
  jpeg_stdio_src(&cinfo, f.get());
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK) {
    jpeg_destroy_decompress(&cinfo);
    return ReadResult::Unsupported;
  }
  context.notes = {std::string("source: JPEG, 8 bits, ") +
                   (cinfo.progressive_mode ? "progressive" : "baseline") +
                   (cinfo.jpeg_color_space == JCS_GRAYSCALE ? ", grey" : "")};
  out.grey = cinfo.jpeg_color_space == JCS_GRAYSCALE;
  cinfo.out_color_space = out.grey ? JCS_GRAYSCALE : JCS_RGB;
  bool direct = false;  // scanlines decoded straight into the row as red, green, blue, alpha
#ifdef JCS_ALPHA_EXTENSIONS
  if (!out.grey) {
    cinfo.out_color_space = JCS_EXT_RGBA;  // alpha 255, as repacking gives it
    direct = true;
  }
#endif
  if (cutShort()) return ReadResult::Truncated;
  // Scanlines come in order: each is handed on as it is decoded.
  if (!(whole ? out.stream(cinfo.image_width, cinfo.image_height, error)
              : out.allocate(cinfo.image_width, cinfo.image_height, error))) {
    jpeg_destroy_decompress(&cinfo);
    return ReadResult::Failed;
  }
  jpeg_start_decompress(&cinfo);
  if (cutShort()) return ReadResult::Truncated;
  int channels = cinfo.output_components;
  if (!direct) line.resize(size_t(cinfo.output_width) * channels);
  while (cinfo.output_scanline < cinfo.output_height) {
    uint32_t y = cinfo.output_scanline;
    JSAMPROW rowPtr = direct ? out.row(y) : line.data();
    jpeg_read_scanlines(&cinfo, &rowPtr, 1);
    if (cutShort()) return ReadResult::Truncated;
    if (!direct) packRow(line.data(), channels, out.width, out.row(y));
    if (!out.rowDone(y, error)) {
      jpeg_destroy_decompress(&cinfo);
      return ReadResult::Failed;
    }
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return ReadResult::Ok;
}

}  // namespace pixmo::tools
