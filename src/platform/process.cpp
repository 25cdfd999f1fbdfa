#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

extern char** environ;

namespace {

std::map<FILE*, pid_t>& Children() {
  static std::map<FILE*, pid_t> children;
  return children;
}

// Standard-error files of the streams that keep them, and what the last one closed held.
std::map<FILE*, int>& ErrorFiles() {
  static std::map<FILE*, int> files;
  return files;
}
std::string& LastErrors() {
  static std::string text;
  return text;
}

// The file kept for f's standard error, out of the table (-1: none), taken while f is still
// open: a closed stream's address may already belong to another.
int TakeErrorFile(FILE* f) {
  auto it = ErrorFiles().find(f);
  if (it == ErrorFiles().end()) return -1;
  const int fd = it->second;
  ErrorFiles().erase(it);
  return fd;
}

// Keeps the standard-error text of a program that has ended and lets its file go.
void SettleErrors(int errFd) {
  std::string text;
  if (errFd < 0) {
    LastErrors().clear();  // a command that showed its errors itself
    return;
  }
  char buf[4096];
  ssize_t n;
  for (off_t at = 0; (n = pread(errFd, buf, sizeof buf, at)) > 0 && text.size() < 65536; at += n)
    text.append(buf, size_t(n));
  close(errFd);
  LastErrors() = text;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Starts args[0] with one end of a new pipe as its standard output (childEnd 1) or input (0),
// and errFd as its standard error when given. Our end of the pipe (close-on-exec, so later
// children cannot hold it open), or -1 with errno set.
int StartChild(const std::vector<std::string>& args, int childEnd, int errFd, bool noSignalsBlocked,
               pid_t* pid) {
  if (args.empty()) return -1;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  int ours = childEnd == 1 ? fds[0] : fds[1];
  int theirs = childEnd == 1 ? fds[1] : fds[0];

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs, childEnd);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  if (noSignalsBlocked) {
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  }
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int rc = posix_spawn(pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  close(theirs);
  if (rc != 0) {
    close(ours);
    errno = rc;
    return -1;
  }
  return ours;
}

// childEnd is 1 for the child's standard output, 0 for its standard input.
FILE* Spawn(const std::vector<std::string>& args, int childEnd, int errFd = -1) {
  pid_t pid;
  const int ours = StartChild(args, childEnd, errFd, false, &pid);
  if (ours < 0) return nullptr;
  FILE* f = fdopen(ours, childEnd == 1 ? "r" : "w");
  if (!f) {
    close(ours);
    waitpid(pid, nullptr, 0);
    return nullptr;
  }
  Children()[f] = pid;
  return f;
}

}  // namespace

std::string gProgramFolderOverride;

std::string ExecutableFolder() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  std::string path(buf, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string FindProgram(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return IsExecutableFile(name) ? name : std::string();
  std::string beside = gProgramFolderOverride.empty() ? ExecutableFolder() : gProgramFolderOverride;
  if (!beside.empty() && IsExecutableFile(beside + name)) return beside + name;
  const char* path = std::getenv("PATH");
  if (!path) return {};
  std::string list(path);
  size_t from = 0;
  while (from <= list.size()) {
    size_t colon = list.find(':', from);
    if (colon == std::string::npos) colon = list.size();
    std::string dir = list.substr(from, colon - from);
    // Relative entries (and the empty one) would name the current folder.
    if (!dir.empty() && dir[0] == '/') {
      std::string candidate = dir + (dir.back() == '/' ? "" : "/") + name;
      if (IsExecutableFile(candidate)) return candidate;
    }
    from = colon + 1;
  }
  return {};
}

void ExecProgram(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
}

FILE* SpawnReader(const std::vector<std::string>& argv) { return Spawn(argv, 1); }
FILE* SpawnWriter(const std::vector<std::string>& argv) { return Spawn(argv, 0); }

FedProgram SpawnFed(const std::vector<std::string>& argv) {
  FedProgram p;
  const int ours = StartChild(argv, 0, -1, true, &p.pid);
  if (ours < 0) return FedProgram{};
  p.input = fdopen(ours, "w");
  if (!p.input) {
    const int e = errno;
    close(ours);
    WaitProgram(p.pid);
    errno = e;
    return FedProgram{};
  }
  return p;
}

int WaitProgram(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return status;
}

FILE* SpawnReaderKeepingErrors(const std::vector<std::string>& argv) {
  // A file, not a pipe: the program never blocks on what it says, however much.
  int errFd = memfd_create("command-errors", MFD_CLOEXEC);
  if (errFd < 0) return SpawnReader(argv);
  FILE* f = Spawn(argv, 1, errFd);
  if (!f) {
    close(errFd);
    return nullptr;
  }
  ErrorFiles()[f] = errFd;
  LastErrors().clear();
  return f;
}

std::string LastCommandErrors() { return LastErrors(); }

FILE* OpenShellCommandOutput(const std::string& command) {
  return Spawn({"/bin/sh", "-c", command}, 1);
}

FILE* OpenShellCommandInput(const std::string& command) {
  return Spawn({"/bin/sh", "-c", command}, 0);
}

FILE* EmptyStream() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return nullptr;
  close(fds[1]);
  FILE* f = fdopen(fds[0], "r");
  if (!f) close(fds[0]);
  return f;
}

bool IsCommandStream(FILE* f) { return Children().count(f) != 0; }

namespace {

// The buffers of the streams OpenFileBuffered made, freed when they are closed. Read-ahead
// and verify workers open files on threads of their own.
struct StreamBuffers {
  std::mutex mutex;
  std::map<uintptr_t, std::unique_ptr<char[]>> of;  // by the stream's address
};
StreamBuffers& Buffers() {
  static StreamBuffers buffers;
  return buffers;
}

}  // namespace

FILE* OpenFileBuffered(const char* path, size_t bufferBytes) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[bufferBytes]);
  StreamBuffers& b = Buffers();
  std::lock_guard<std::mutex> lock(b.mutex);
  FILE* f = std::fopen(path, "rb");
  if (!f || !buffer) return f;  // without the memory, the stream keeps its own buffer
  if (std::setvbuf(f, buffer.get(), _IOFBF, bufferBytes) == 0)
    b.of[reinterpret_cast<uintptr_t>(f)] = std::move(buffer);
  return f;
}

int CloseStream(FILE* f) {
  if (!f) return 0;
  auto it = Children().find(f);
  if (it == Children().end()) {
    StreamBuffers& b = Buffers();
    std::lock_guard<std::mutex> lock(b.mutex);
    if (fileno(f) > 2) {
      const uintptr_t address = reinterpret_cast<uintptr_t>(f);
      std::fclose(f);
      b.of.erase(address);  // under the lock: no other stream can have this address yet
    }
    return 0;
  }
  pid_t pid = it->second;
  Children().erase(it);
  const int errFd = TakeErrorFile(f);
  std::fclose(f);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  SettleErrors(errFd);
  return status;
}

int CloseCommandInput(FILE* f) { return CloseStream(f); }

bool DetachStream(FILE* f) {
  if (!f) return false;
  auto it = Children().find(f);
  pid_t pid = it == Children().end() ? -1 : it->second;
  if (pid > 0) Children().erase(it);
  const int errFd = TakeErrorFile(f);
  bool ok = std::freopen("/dev/null", "rb", f) != nullptr;
  if (pid > 0) {
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {}
  }
  SettleErrors(errFd);
  return ok;
}

bool ReattachStream(FILE* f, const std::string& path, long offset) {
  if (!std::freopen(path.c_str(), "rb", f)) return false;
  if (std::fseek(f, offset, SEEK_SET) == 0) return true;
  std::fclose(f);
  return false;
}
