// OpenEXR and TIFF are read by modules of their own (rendex-exr.so, rendex-tiff.so), loaded
// when a file of theirs comes: OpenEXR's and libtiff's libraries (and theirs) cost every
// rendex process about a millisecond each of start-up otherwise, for every frame of a PNG or
// JPEG sequence. A module finds what it uses of rendex (the look, the picture, the stream) in
// rendex itself, which exports it.
#include <dlfcn.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "platform/process.h"
#include "reader_part.h"
#include "readers.h"

namespace pixmo::tools {

namespace {

// The module `file`'s part, loaded once; null with a message when it cannot be.
const ReaderPart* load(const char* file, std::once_flag& once, const ReaderPart*& part,
                       std::string& why, std::string& error) {
  std::call_once(once, [&] {
    const std::string folder = ExecutableFolder();
    why = std::string(file) + " is neither in " + folder + " nor in " + folder + "../lib/pixmo/";
    for (const std::string& path : {folder + file, folder + "../lib/pixmo/" + file}) {
      if (access(path.c_str(), F_OK) != 0) continue;
      void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      auto entry =
          module ? reinterpret_cast<ReaderPartEntry>(dlsym(module, "pixmo_reader_part")) : nullptr;
      if (!entry) {
        why = module ? path + ": no entry point" : std::string(dlerror());
        return;
      }
      part = entry();
      return;
    }
  });
  if (!part) error = "cannot load the reader: " + why;
  return part;
}

const ReaderPart* exrPart(std::string& error) {
  static std::once_flag once;
  static const ReaderPart* part = nullptr;
  static std::string why;
  return load("rendex-exr.so", once, part, why, error);
}

const ReaderPart* tiffPart(std::string& error) {
  static std::once_flag once;
  static const ReaderPart* part = nullptr;
  static std::string why;
  return load("rendex-tiff.so", once, part, why, error);
}

}  // namespace

bool identifyTiff(const char*, const uint8_t* h, size_t n) {
  return n >= 4 && ((h[0] == 'I' && h[1] == 'I' && h[2] == 42 && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 42) ||
                    (h[0] == 'I' && h[1] == 'I' && h[2] == 43 && h[3] == 0) ||
                    (h[0] == 'M' && h[1] == 'M' && h[2] == 0 && h[3] == 43));
}

bool identifyExr(const char*, const uint8_t* h, size_t n) {
  return n >= 4 && h[0] == 0x76 && h[1] == 0x2F && h[2] == 0x31 && h[3] == 0x01;
}

ReadResult readTiff(const char* path, ReadContext& context, Raster& out, std::string& error) {
  const ReaderPart* part = tiffPart(error);
  return part ? part->read(path, context, out, error) : ReadResult::Failed;
}

ReadResult readExr(const char* path, ReadContext& context, Raster& out, std::string& error) {
  const ReaderPart* part = exrPart(error);
  return part ? part->read(path, context, out, error) : ReadResult::Failed;
}

bool listExrLayers(const char* path, std::string& lines, std::string& error) {
  const ReaderPart* part = exrPart(error);
  return part && part->list(path, lines, error);
}

}  // namespace pixmo::tools
