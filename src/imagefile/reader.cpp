// Whole-image reading through a reader record, and the end of a form.
#include "imagefile/reader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <new>

#include "imagefile/form_walk.h"

namespace {

// One whole-image read: which form is wanted and whether it was read.
struct WholeRead {
  ImageReader* reader;
  int wanted;
  bool done = false;
};

int onForm(IffFile* level) {
  WholeRead& w = *static_cast<WholeRead*>(level->user);
  ImageReader* reader = w.reader;
  if (w.done) return IFF_DONE;
  const bool image = level->groupType == iffId("CIMG");
  if (image && ++reader->settings.formCounter != w.wanted) return IFF_IGNORED;
  if (int r = imgWalkForm(reader, level)) return r;
  if (image) {
    w.done = true;
    return IFF_DONE;
  }
  return 0;
}

}  // namespace

bool imgEndForm(ImageReader* reader, bool keepBuffers) {
  imgSettleHeldPlanes(&reader->picture);
  const bool present = !reader->picture.pixels.empty() || !reader->picture.depthPlane.empty();
  if (present && !reader->image.viewOrder) imgSwapRedBlue(&reader->picture);
  if (!keepBuffers) imgFreeBuffers(&reader->image);
  return present && reader->headerSeen;
}

int imgReadImage(ImageReader* reader, FILE* stream, const char* name, int wanted, int wait) {
  if (reader->error) return reader->error;
  const AnalyserSettings saved = reader->settings;
  AnalyserSettings s;
  s.display = true;
  s.reloadQuiet = true;  // nothing printed, only the wanted form counts
  s.wantedForm = wanted;
  s.observer = saved.observer;  // told of the wanted form's chunks, when someone listens
  s.observeQuiet = true;
  reader->settings = s;
  reader->image.viewOrder = true;  // nobody looks at the picture before the form ends
  reader->headerSeen = false;
  reader->image.state = 0;
  reader->image.damagedTileCount = 0;
  reader->image.damagedTiles.clear();
  // The planes are read into again where large enough: a reader that reads frame after frame
  // takes no new memory for each. What the tiles leave uncovered is cleared at the end.
  reader->picture.pixels.clear();
  reader->picture.depthPlane.clear();
  reader->picture.clearForRead = true;

  WholeRead w{reader, wanted};
  IffFile root = imgFormRoot(stream, name, onForm);
  root.user = &w;
  root.wait = wait;
  int r = iffParseFile(&root);
  if (r == IFF_DONE) r = 0;
  reader->settings = saved;
  if (r == 0 && !(w.done && reader->headerSeen)) r = IMG_NO_HEADER;
  // A form that ended in error keeps the pixels it placed, as the loader leaves them.
  if (r == 0) {
    imgEndForm(reader, false);
  } else {
    imgSettleHeldPlanes(&reader->picture);
    imgFreeBuffers(&reader->image);
  }
  reader->error = r;
  return r;
}

constexpr size_t kFileBufferBytes = size_t(256) << 10;

int imgReadImageFile(ImageReader* reader, const char* path, int wanted) {
  if (reader->error) return reader->error;
  FILE* f = std::fopen(path, "rb");
  if (!f) return reader->error = IFF_NOT_IFF;
  if (!reader->fileBuffer) reader->fileBuffer.reset(new (std::nothrow) char[kFileBufferBytes]);
  if (reader->fileBuffer) std::setvbuf(f, reader->fileBuffer.get(), _IOFBF, kFileBufferBytes);
  const int r = imgReadImage(reader, f, path, wanted);
  std::fclose(f);
  return r;
}

int imgReadImageFd(ImageReader* reader, int fd, const char* name, int wanted) {
  if (reader->error) return reader->error;
  const int own = dup(fd);
  FILE* f = own >= 0 ? fdopen(own, "rb") : nullptr;
  if (!f) {
    if (own >= 0) close(own);
    return reader->error = IFF_IO;
  }
  const int r = imgReadImage(reader, f, name, wanted);
  std::fclose(f);
  return r;
}

int imgReadImageMemory(ImageReader* reader, const void* data, size_t size, const char* name,
                       int wanted) {
  if (reader->error) return reader->error;
  // The container reads a regular file (it seeks and asks for its size): an anonymous one.
  const int fd = memfd_create("pixmo-image", MFD_CLOEXEC);
  FILE* f = fd >= 0 ? fdopen(fd, "w+b") : nullptr;
  if (!f) {
    if (fd >= 0) close(fd);
    return reader->error = IFF_IO;
  }
  if ((size && std::fwrite(data, 1, size, f) != size) || std::fflush(f) != 0) {
    std::fclose(f);
    return reader->error = IFF_IO;
  }
  std::rewind(f);
  const int r = imgReadImage(reader, f, name, wanted);
  std::fclose(f);
  return r;
}

int imgReaderError(const ImageReader* reader) { return reader->error; }

void imgResetReader(ImageReader* reader) {
  reader->error = 0;
  reader->headerSeen = false;
  reader->image.state = 0;
  imgFreePicture(&reader->picture);
  imgFreeBuffers(&reader->image);
}
