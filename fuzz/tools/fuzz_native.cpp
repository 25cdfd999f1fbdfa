// Reads arbitrary bytes as the converters' native input (morphix's standard input): the first
// image is decoded into a picture, which must then hold exactly the size its header gave.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/native_in.h"

namespace {

FILE* memoryFile() {
  static FILE* f = [] {
    // Pictures of the fuzzer's size: large claims are refused by the limit, as in use.
    setenv("PIXMO_MAX_PIXELS", "4000000", 1);
    int fd = memfd_create("fuzz_native", 0);
    return fd >= 0 ? fdopen(fd, "w+") : nullptr;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = memoryFile();
  if (!f) return 0;
  if (ftruncate(fileno(f), 0) != 0) return 0;
  std::rewind(f);
  if (size) std::fwrite(data, 1, size, f);
  std::fflush(f);
  std::rewind(f);
  pixmo::tools::Raster raster;
  std::string error;
  if (pixmo::tools::readNative(f, "stdin", raster, error)) {
    if (raster.rgba.size() != size_t(raster.width) * raster.height * 4) std::abort();
    if (raster.hasDepth && raster.depth.size() != size_t(raster.width) * raster.height)
      std::abort();
  } else if (error.empty()) {
    std::abort();  // every refusal says why
  }
  return 0;
}
