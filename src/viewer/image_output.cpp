#include "viewer/image_output.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "imagefile/output_types.h"
#include "imagefile/writer.h"

namespace {

OutputConverter gConverter;

// A named output goes to a temporary file beside its target and takes the target's name only
// once it is complete, so a failed write (a full disk, a converter that gives up) never
// damages the file that was there.
struct PendingOutput {
  void* token = nullptr;  // the converter feeding on the stream, if any
  std::string temp;       // empty when the output is written in place
  std::string target;
};
std::map<ImageWriter*, PendingOutput> gPending;

// A symbolic link is followed, so that the file it names is replaced, not the link.
std::string ResolvedTarget(const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return name;
  char real[PATH_MAX];
  return realpath(name.c_str(), real) ? std::string(real) : name;
}

mode_t NewFileMode() {
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Creates the temporary file beside `target`: ".STEM.pixmo-XXXXXX.EXT", mode taken from the
// file it will replace. Returns the open descriptor, -1 with errno set.
int CreateTemporaryBeside(const std::string& target, std::string* temp) {
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  std::string ext;
  if (size_t dot = base.rfind('.');
      dot != std::string::npos && dot > 0 && base.size() - dot <= 16) {
    ext = base.substr(dot);
    base.erase(dot);
  }
  // Room for the marks within a file name's 255 bytes.
  if (base.size() > 200) base.resize(200);
  std::string path = folder + "." + base + ".pixmo-XXXXXX" + ext;
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  const int fd = mkostemps(buffer.data(), static_cast<int>(ext.size()), O_CLOEXEC);
  if (fd < 0) return -1;
  *temp = buffer.data();
  struct stat st;
  const mode_t mode = stat(target.c_str(), &st) == 0 ? st.st_mode & 07777 : NewFileMode();
  fchmod(fd, mode);
  return fd;
}

// The temporary file's data on the disk before its name replaces the target's.
bool SyncFile(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

void DropTemporary(const std::string& temp) {
  if (temp.empty()) return;
  const int e = errno;
  unlink(temp.c_str());
  errno = e;
}

std::string FrameText(int frame, bool pad) {
  char text[32];
  std::snprintf(text, sizeof text, pad ? "%04d" : "%d", frame);
  return text;
}

std::string SaveDialogName(const OutputNameInputs& in) {
  const std::string& name = in.saveName;
  size_t last = name.rfind('#');
  // Only the last run of # is replaced, zero-padded to its length: "a#b##.pic" with frame 7
  // becomes "a#b07.pic". A frame wider than the run keeps all its digits.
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
  // Frame 12 turns "walk.pic" into "walk12.pic" and "out.d/walk" into "out.d/walk12".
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
      while (sigtimedwait(&pipeSet_, nullptr, &zero) == SIGPIPE) {}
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

// finish is called without a null check once start has given a token, so both belong together.
// Replacing the converter while a writer is open would pass the old token to the new finish.
void SetOutputConverter(const OutputConverter& converter) { gConverter = converter; }

ImageWriter* OpenImageOutput(const char* name, const char* type, int* result) {
  int ignored;
  if (!result) result = &ignored;
  ImageWriter* image = new (std::nothrow) ImageWriter();
  if (!image) {
    *result = IFF_NO_MEMORY;
    return nullptr;
  }
  FILE* stream = nullptr;
  PendingOutput pending;
  auto fail = [&](int e) {
    DropTemporary(pending.temp);
    delete image;
    errno = e;
    *result = IFF_IO;
    return nullptr;
  };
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
    pending.target = ResolvedTarget(name);
    struct stat st;
    const bool exists = stat(pending.target.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) return fail(EISDIR);
    // A device or a named pipe cannot be replaced: it is written as it is.
    const bool inPlace = exists && !S_ISREG(st.st_mode);
    int fd = -1;
    if (!inPlace) {
      fd = CreateTemporaryBeside(pending.target, &pending.temp);
      if (fd < 0) return fail(errno);
    }
    const char* path = inPlace ? name : pending.temp.c_str();
    bool found = false;
    if (type && *type && gConverter.start) {
      if (fd >= 0) close(fd);
      fd = -1;
      stream = gConverter.start(path, type, &pending.token, &found);
    }
    if (!found) {
      if (fd >= 0) {
        stream = fdopen(fd, "wb");
        if (!stream) close(fd);
      } else {
        stream = std::fopen(path, "wb");
      }
    }
  }
  if (!stream) return fail(errno);
  image->root.stream = stream;
  image->root.name = name ? name : "stdout";
  if (imgOpenWrite(image) != 0) {  // the record and the stream are gone then
    int e = errno;
    if (pending.token) gConverter.finish(pending.token);
    DropTemporary(pending.temp);
    errno = e;
    *result = IFF_IO;
    return nullptr;
  }
  if (pending.token || !pending.temp.empty()) gPending[image] = pending;
  *result = 0;
  return image;
}

int CloseImageOutput(ImageWriter* image, bool complete) {
  PendingOutput pending;
  auto it = gPending.find(image);
  if (it != gPending.end()) {
    pending = it->second;
    gPending.erase(it);
  }
  int r = imgCloseWrite(image);
  int e = errno;
  if (!complete && r == 0) {
    e = EIO;
    r = IFF_IO;
  }
  // The converter has its whole input once the stream is closed; the file is complete only
  // when it has finished.
  if (pending.token && !gConverter.finish(pending.token) && r == 0) {
    e = EIO;
    r = IFF_IO;
  }
  if (!pending.temp.empty()) {
    if (r == 0 &&
        (!SyncFile(pending.temp) || rename(pending.temp.c_str(), pending.target.c_str()) != 0)) {
      e = errno;
      r = IFF_IO;
    }
    if (r != 0) DropTemporary(pending.temp);
  }
  errno = e;
  return r;
}

int WriteShownPicture(ImageWriter* image, const ShownPicture& p) {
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

OverwritePlan PlanOverwrite(const std::string& name, bool foreignFile, int storedBits) {
  OverwritePlan plan;
  auto refuse = [&](const std::string& why) {
    plan.allowed = false;
    plan.refusal = "not written over: " + why;
    return plan;
  };
  if (storedBits > 8) return refuse(std::to_string(storedBits) + " bits a sample");
  if (!foreignFile) return plan;
  const std::string type = OutputTypeOfName(name);
  // A foreign file named as a native one (an Amiga picture) must not become a native file.
  if (type.empty() || type == "iff") {
    const std::string ext = NameExtension(name);
    return refuse(ext.empty() ? std::string("type not known") : "cannot write ." + ext);
  }
  plan.type = type;
  return plan;
}

std::string TypeRefusal(const std::string& type) {
  if (type.empty() || FindOutputType(type)) return {};
  return "not written: cannot write ." + type;
}

bool WriteCurrentImage(const std::string& name, const char* type, const ShownPicture& picture,
                       const std::function<void()>& showWritingBar, FILE* err,
                       std::string* failureText) {
  auto tell = [failureText](const std::string& text) {
    if (failureText) *failureText = text;
  };
  if (name.size() > kMaxOutputName) {
    std::fprintf(err, "%s: %s\n", name.c_str(), std::strerror(ENAMETOOLONG));
    tell("not written: name too long");
    return false;
  }
  PipeSignalBlock noPipeSignal;
  struct stat before;
  const bool existed =
      name != "stdout" && stat(name.c_str(), &before) == 0 && S_ISREG(before.st_mode);
  int r = 0;
  ImageWriter* image = OpenImageOutput(name.c_str(), type, &r);
  if (!image) {
    const std::string why = std::strerror(errno);
    std::fprintf(err, "%s: %s\n", name.c_str(), why.c_str());
    tell("not written: " + why);
    return false;
  }
  if (showWritingBar) showWritingBar();
  std::fprintf(err, "pixmo : writing %s ...", name.c_str());
  std::fflush(err);
  int written = WriteShownPicture(image, picture);
  int writeErrno = errno;
  // A picture the writer refused leaves a stream that holds less than it: never let it replace
  // the target.
  int closed = CloseImageOutput(image, written == 0);
  int failure = written != 0 ? written : closed;
  if (written != 0) errno = writeErrno;
  if (failure == 0) {
    std::fprintf(err, "done\n");
  } else {
    char text[IFF_ERROR_TEXT_SIZE];
    std::fprintf(err, "failed\n%s : %s\n", name.c_str(), iffErrorText(failure, text));
    if (existed) std::fprintf(err, "%s : left as it was\n", name.c_str());
    tell(existed ? "writing failed, file left as it was" : "writing failed");
  }
  std::fflush(err);
  return failure == 0;
}
