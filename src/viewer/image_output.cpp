#include "viewer/image_output.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <map>
#include <new>
#include <pthread.h>
#include <unistd.h>
#include <vector>

#include "imagefile/writer.h"

namespace {

OutputConverter gConverter;
// Converter tokens of the writers that feed one, until CloseImageOutput.
std::map<ImageFile*, void*> gConverterTokens;

std::string FrameText(int frame, bool pad) {
  char text[32];
  std::snprintf(text, sizeof text, pad ? "%04d" : "%d", frame);
  return text;
}

std::string SaveDialogName(const OutputNameInputs& in) {
  const std::string& name = in.saveName;
  size_t last = name.rfind('#');
  if (last != std::string::npos) {
    size_t first = last;
    while (first > 0 && name[first - 1] == '#') --first;
    char digits[32];
    std::snprintf(digits, sizeof digits, "%0*d", int(last - first + 1), in.frame);
    return name.substr(0, first) + digits + name.substr(last + 1);
  }
  if (!in.saveAnimation) return name;
  // Only a "." of the file's own name: one in a folder name is not an extension.
  size_t slash = name.rfind('/');
  size_t dot = name.rfind('.');
  std::string number = std::to_string(in.frame);
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return name + number;
  return name.substr(0, dot) + number + name.substr(dot);
}

// Writing into a converter that has gone away must give an error, not end the program.
class PipeSignalBlock {
 public:
  PipeSignalBlock() {
    sigemptyset(&pipeSet_);
    sigaddset(&pipeSet_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet_, &old_);
  }
  ~PipeSignalBlock() {
    if (!sigismember(&old_, SIGPIPE)) {
      // Take back a SIGPIPE raised meanwhile before it can be delivered.
      timespec zero{0, 0};
      while (sigtimedwait(&pipeSet_, nullptr, &zero) == SIGPIPE) {
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PipeSignalBlock(const PipeSignalBlock&) = delete;
  PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

 private:
  sigset_t pipeSet_;
  sigset_t old_;
};

}  // namespace

namespace {
SaveChoice g_saveChoice;
}  // namespace

void SetSaveChoice(const SaveChoice& choice) { g_saveChoice = choice; }
const SaveChoice& CurrentSaveChoice() { return g_saveChoice; }

std::string ImageOutputName(const OutputNameInputs& in) {
  if (in.saveNameSet) return SaveDialogName(in);
  if (in.overwriteMode) {
    if (!in.isAnimation) return in.currentImageName;
    return in.searchPrefix + in.animationName + "." + FrameText(in.frame, in.padFrameNumbers);
  }
  return in.searchPrefix + "pixmo.out." + FrameText(in.frame, in.padFrameNumbers);
}

void SetOutputConverter(const OutputConverter& converter) { gConverter = converter; }

ImageFile* OpenImageOutput(const char* name, const char* type, int* result) {
  int ignored;
  if (!result) result = &ignored;
  ImageFile* image = new (std::nothrow) ImageFile();
  if (!image) {
    *result = IFF_NO_MEMORY;
    return nullptr;
  }
  FILE* stream = nullptr;
  void* token = nullptr;
  if (!name || std::strcmp(name, "stdout") == 0) {
    std::fflush(stdout);
    int fd = dup(STDOUT_FILENO);
    if (fd >= 0) {
      stream = fdopen(fd, "w");
      if (!stream) {
        int e = errno;
        close(fd);
        errno = e;
      }
    }
  } else {
    bool found = false;
    if (type && *type && gConverter.start) stream = gConverter.start(name, type, &token, &found);
    if (!found) stream = std::fopen(name, "wb");
  }
  if (!stream) {
    int e = errno;
    delete image;
    errno = e;
    *result = IFF_IO;
    return nullptr;
  }
  image->root.stream = stream;
  image->root.name = name ? name : "stdout";
  if (imgOpenWrite(image) != 0) {  // the record and the stream are gone then
    int e = errno;
    if (token) gConverter.finish(token);
    errno = e;
    *result = IFF_IO;
    return nullptr;
  }
  if (token) gConverterTokens[image] = token;
  *result = 0;
  return image;
}

int CloseImageOutput(ImageFile* image) {
  void* token = nullptr;
  auto it = gConverterTokens.find(image);
  if (it != gConverterTokens.end()) {
    token = it->second;
    gConverterTokens.erase(it);
  }
  int r = imgCloseWrite(image);
  // The converter has its whole input once the stream is closed; the file is complete only
  // when it has finished.
  if (token && !gConverter.finish(token) && r == 0) {
    errno = EIO;
    r = IFF_IO;
  }
  return r;
}

int WriteShownPicture(ImageFile* image, const ShownPicture& p) {
  static const char kComment[] = "image written by pixmo";
  int first = iffWriteChunk(image->block, iffId("COMT"), int32_t(sizeof kComment), kComment);
  const uint32_t flags = p.hasMatte ? IMG_COLOR | IMG_MATTE : IMG_COLOR;
  const size_t width = p.width > 0 ? size_t(p.width) : 0;
  const size_t height = p.height > 0 ? size_t(p.height) : 0;
  if (p.hasMatte && p.shown && p.frame && p.frame != p.shown) {
    for (size_t i = 3; i < width * height * 4; i += 4) p.shown[i] = p.frame[i];
  }
  image->state |= IMG_STATE_TOP_DOWN;
  int r = imgWriteHeader(image, uint32_t(width), uint32_t(height), flags, 0);
  if (first == 0) first = r;
  // Each row goes through a copy in the writer's byte order, so the shown picture is never
  // left exchanged or inverted.
  std::vector<uint8_t> row(width * 4);
  for (size_t y = height; y-- > 0 && first == 0;) {
    const uint8_t* line = nullptr;
    if (p.shown) {
      const uint8_t* src = p.shown + y * width * 4;
      for (size_t x = 0; x < width * 4; x += 4) {
        row[x] = src[x + 2];
        row[x + 1] = src[x + 1];
        row[x + 2] = src[x];
        row[x + 3] = p.matteReverse ? uint8_t(src[x + 3] ^ 0xFF) : src[x + 3];
      }
      line = row.data();
    }
    r = imgWriteLine(image, line, nullptr, nullptr);
    if (first == 0) first = r;
  }
  return first;
}

std::string WriteProgressText(int inPoint, int outPoint, int step, int current) {
  const int64_t by = step < 1 ? 1 : step;
  const int64_t total = outPoint < inPoint ? 1 : (int64_t(outPoint) - inPoint) / by + 1;
  int64_t n = (int64_t(current) - inPoint) / by + 1;
  n = n < 1 ? 1 : n > total ? total : n;
  return "writing frame " + std::to_string(n) + " of " + std::to_string(total);
}

bool WriteCurrentImage(const std::string& name, const char* type, const ShownPicture& picture,
                       const std::function<void()>& showWritingBar, FILE* err) {
  if (name.size() > kMaxOutputName) {
    std::fprintf(err, "%s: %s\n", name.c_str(), std::strerror(ENAMETOOLONG));
    return false;
  }
  PipeSignalBlock noPipeSignal;
  int r = 0;
  ImageFile* image = OpenImageOutput(name.c_str(), type, &r);
  if (!image) {
    std::fprintf(err, "%s: %s\n", name.c_str(), std::strerror(errno));
    return false;
  }
  if (showWritingBar) showWritingBar();
  std::fprintf(err, "pixmo : writing %s ...", name.c_str());
  std::fflush(err);
  int written = WriteShownPicture(image, picture);
  int writeErrno = errno;
  int closed = CloseImageOutput(image);
  int failure = written != 0 ? written : closed;
  if (written != 0) errno = writeErrno;
  if (failure == 0) {
    std::fprintf(err, "done\n");
  } else {
    char text[IFF_ERROR_TEXT_SIZE];
    std::fprintf(err, "failed\n%s : %s\n", name.c_str(), iffErrorText(failure, text));
  }
  std::fflush(err);
  return failure == 0;
}
