// Parses arbitrary bytes as an IFF stream served from an in-memory regular file: every group is
// walked, every chunk of a form goes through the chunk handler, so image headers are read and
// tiles decoded and placed. The first byte picks the settings: display on or off, shrink,
// analyse, entropy, verbose, depth loading.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>

#include "imagefile/analyser.h"
#include "imagefile/form_walk.h"
#include "imagefile/image.h"
#include "imagefile/reader.h"

namespace {

uint32_t shrink = 1;
ImageReader reader;

// Like the display geometry: the requested shrink, raised until the picture fits a screen.
void fitGeometry(ImageReader* r) {
  uint32_t s = shrink;
  const ImageInfo& info = r->image.info;
  while (info.width / s > 1280 || info.height / s > 1024) ++s;
  r->picture.effectiveShrink = s;
  r->picture.displayWidth = info.width / s;
  r->picture.displayHeight = info.height / s;
}

int onForm(IffFile* level) {
  const bool image = level->groupType == iffId("CIMG");
  if (image) ++reader.settings.formCounter;
  const int r = imgWalkForm(&reader, level);
  if (image) {
    // The loader's end-of-form work.
    imgEndForm(&reader, false);
    imgFreePicture(&reader.picture);
    reader.histogram.reset();
    reader.headerSeen = false;
  }
  return r;
}

FILE* memoryFile() {
  static FILE* f = [] {
    std::freopen("/dev/null", "w", stdout);  // descriptions are exercised, not shown
    reader.settle = fitGeometry;
    int fd = memfd_create("fuzz_iff", 0);
    return fd >= 0 ? fdopen(fd, "w+") : nullptr;
  }();
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = memoryFile();
  if (!f || size < 1) return 0;
  const uint8_t mode = data[0];
  ++data;
  --size;
  if (ftruncate(fileno(f), 0) != 0) return 0;
  std::rewind(f);
  if (size) std::fwrite(data, 1, size, f);
  std::fflush(f);
  std::rewind(f);

  AnalyserSettings s;
  s.display = mode & 1;
  s.analyse = mode & 2;
  s.entropy = (mode & 0x0C) == 0x0C;
  s.verbose = mode & 0x10;
  s.loadZ = !(mode & 0x20);
  shrink = 1 + (mode >> 6);
  reader.settings = s;
  reader.headerSeen = false;
  reader.image.state = 0;

  IffFile root = imgFormRoot(f, (mode & 0x40) ? "stdin" : "fuzz/input.iff", onForm);
  int r = iffParseFile(&root);
  char text[IFF_ERROR_TEXT_SIZE];
  iffErrorText(r, text);
  imgFreePicture(&reader.picture);
  imgFreeBuffers(&reader.image);
  reader.histogram.reset();
  return 0;
}
