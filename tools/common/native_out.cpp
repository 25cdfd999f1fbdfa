#include "common/native_out.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imagefile/iff.h"
#include "imagefile/writer.h"

namespace pixmo::tools {

namespace {
std::string describe(int code) {
  char text[IFF_ERROR_TEXT_SIZE];
  return iffErrorText(code, text);
}
// Opens the writer on `stream` and writes what comes before the first row: the options' chunks
// and the header. 0 or the writer's error; *opened false when the writer could not be opened.
int startImage(ImageWriter* image, FILE* stream, const char* name, const Raster& raster,
               const NativeOptions& options, bool* opened) {
  image->root.stream = stream;
  image->root.name = name;
  *opened = false;
  if (int r = imgOpenWrite(image)) return r;
  *opened = true;
  // Set after opening, which clears the low flag bits.
  if (options.compressOnPipe) image->root.flags |= IFF_F_ALLOW_RECOMPRESS;
  if (options.compression >= 0) imgSetCompression(image, options.compression);
  int result = 0;
  if (options.comment)
    result = iffWriteChunk(image->block, iffId("COMT"), int32_t(strlen(options.comment) + 1),
                           options.comment);
  for (const std::string& note : options.annotations) {
    const std::string text = note.size() > 254 ? note.substr(0, 251) + "..." : note;
    if (result == 0)
      result = iffWriteChunk(image->block, iffId("ANNO"), int32_t(text.size() + 1), text.c_str());
  }

  uint32_t flags = 0;
  if (options.matteOnly)
    flags = IMG_MATTE_ONLY | (raster.hasAlpha ? IMG_MATTE : 0);
  else
    flags = (raster.grey ? 0 : IMG_COLOR) | (raster.hasAlpha ? IMG_MATTE : 0) |
            (options.lowBits ? IMG_RGB12 : 0);
  if (raster.hasDepth) flags |= IMG_ZBUF;

  image->state |= IMG_STATE_TOP_DOWN;
  if (raster.aspectNumerator != raster.aspectDenominator && raster.aspectNumerator &&
      raster.aspectDenominator)
    imgSetAspect(image, raster.aspectNumerator, raster.aspectDenominator);
  if (result == 0) result = imgWriteHeader(image, raster.width, raster.height, flags, 0);
  return result;
}

}  // namespace

bool writeNative(const char* path, const Raster& raster, std::string& error,
                 const NativeOptions& options) {
  // A file is written under a temporary name beside it and renamed once complete, so a
  // failure (a full disk) leaves an older file of that name as it was.
  const std::string temporary =
      path ? std::string(path) + ".part-" + std::to_string(getpid()) : std::string();
  FILE* stream = path ? fopen(temporary.c_str(), "wb") : stdout;
  if (!stream) {
    error = strerror(errno);
    return false;
  }
  errno = 0;
  auto* image = new ImageWriter{};
  bool opened = false;
  int result = startImage(image, stream, path ? path : "stdout", raster, options, &opened);
  if (!opened) {
    error = describe(result);
    if (path) remove(temporary.c_str());
    return false;
  }
  const bool colour = !(options.matteOnly && !raster.hasAlpha);
  // Rows go to the writer as they are held: red, green, blue, alpha.
  for (uint32_t y = 0; y < raster.height && result == 0; ++y) {
    const uint8_t* lowRow =
        options.lowBits ? options.lowBits + size_t(y) * raster.width * 4 : nullptr;
    const float* z = raster.hasDepth ? raster.depth.data() + size_t(y) * raster.width : nullptr;
    result = imgWriteLineRGBA(image, colour ? raster.row(y) : nullptr, z, lowRow);
  }
  int writeErrno = errno;
  int closed = imgCloseWrite(image);
  if (result == 0) result = closed;
  if (result == 0 && !path && fflush(stdout) != 0) result = IFF_IO;
  if (writeErrno == 0) writeErrno = errno;
  if (result == 0 && path && rename(temporary.c_str(), path) != 0) {
    error = strerror(errno);
    remove(temporary.c_str());
    return false;
  }
  if (result != 0) {
    // The system's reason says more than the writer's code when the stream failed.
    error = result == IFF_IO && writeErrno ? strerror(writeErrno) : describe(result);
    if (path) remove(temporary.c_str());
    return false;
  }
  return true;
}

NativeRowWriter::~NativeRowWriter() {
  // Not finished (the reader failed): nothing more is written, so the stream stays cut short
  // and reads as such, never as a complete picture.
  delete image_;
}

bool NativeRowWriter::start(const Raster& shape, std::string& error) {
  if (notes_) options_.annotations = *notes_;
  errno = 0;
  image_ = new ImageWriter{};
  bool opened = false;
  const int result = startImage(image_, stdout, "stdout", shape, options_, &opened);
  if (!opened) {
    delete image_;
    image_ = nullptr;
  }
  colour_ = !(options_.matteOnly && !shape.hasAlpha);
  if (result != 0) {
    error = result == IFF_IO && errno ? strerror(errno) : describe(result);
    return false;
  }
  return true;
}

bool NativeRowWriter::put(const uint8_t* rgba, std::string& error) {
  if (!image_) {
    error = describe(IFF_CLIENT);
    return false;
  }
  errno = 0;
  const int result = imgWriteLineRGBA(image_, colour_ ? rgba : nullptr, nullptr, nullptr);
  if (result != 0) {
    error = result == IFF_IO && errno ? strerror(errno) : describe(result);
    return false;
  }
  return true;
}

bool NativeRowWriter::finish(std::string& error) {
  if (!image_) {
    error = describe(IFF_CLIENT);
    return false;
  }
  errno = 0;
  int result = imgCloseWrite(image_);
  image_ = nullptr;
  if (result == 0 && fflush(stdout) != 0) result = IFF_IO;
  if (result != 0) {
    error = result == IFF_IO && errno ? strerror(errno) : describe(result);
    return false;
  }
  return true;
}

}  // namespace pixmo::tools
