/*
 * Runs a child program with its standard output on a pipe and hands the caller a record of the
 * pipe's read end and the process id. That record is the only state the steps share: spawning
 * fills it, the optional stdio stream reads through a pointer to it, and ending it closes the pipe
 * and reaps the child. The stream must therefore be closed before the record is moved or
 * destroyed, and ending comes last, even after a timeout has killed the child.
 */
#include "platform/output_program.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <new>
#include <thread>

extern char** environ;

namespace {

// The process's environment with `extra` entries put in place of those of the same name.
std::vector<char*> EnvironmentWith(const std::vector<std::string>& extra) {
  std::vector<char*> env;
  for (char** e = environ; e && *e; ++e) {
    bool replaced = false;
    for (const std::string& x : extra) {
      const size_t eq = x.find('=');
      // Comparing through the '=' keeps an entry for "AB=" from replacing "ABC=1".
      if (eq != std::string::npos && std::strncmp(*e, x.c_str(), eq + 1) == 0) replaced = true;
    }
    if (!replaced) env.push_back(*e);
  }
  // The pointers borrow the strings of `extra`, which must outlive the returned vector.
  for (const std::string& x : extra) env.push_back(const_cast<char*>(x.c_str()));
  env.push_back(nullptr);
  return env;
}

struct IdleLimited {
  OutputProgram* program;
  int idleMs;
  bool* timedOut;
};

ssize_t ReadIdleLimited(void* cookie, char* buf, size_t size) {
  IdleLimited& c = *static_cast<IdleLimited*>(cookie);
  for (;;) {
    pollfd p{c.program->output, POLLIN, 0};
    const int r = poll(&p, 1, c.idleMs);
    if (r < 0 && errno == EINTR) continue;
    if (r == 0) {
      // Nothing for too long: the program hangs. Killed, it is reaped by EndOutputProgram.
      if (c.program->pid > 0) kill(c.program->pid, SIGKILL);
      if (c.timedOut) *c.timedOut = true;
      return 0;
    }
    if (r < 0) return -1;
    const ssize_t n = read(c.program->output, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n;
  }
}

int CloseIdleLimited(void* cookie) {
  auto* c = static_cast<IdleLimited*>(cookie);
  if (c->program->output >= 0) close(c->program->output);
  // Marks the descriptor closed, so that EndOutputProgram does not close the number again after it
  // may have been reused.
  c->program->output = -1;
  delete c;
  return 0;
}

// Waits up to `ms` for the process to end; true when it did (and was reaped into *status).
bool WaitFor(pid_t pid, int ms, int* status) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p{pidfd, POLLIN, 0};
    while (poll(&p, 1, ms) < 0 && errno == EINTR) {}
    close(pidfd);
    return waitpid(pid, status, WNOHANG) == pid;
  }
  // Kernels without process descriptors: looked at every millisecond.
  for (int waited = 0;; ++waited) {
    const pid_t r = waitpid(pid, status, WNOHANG);
    if (r == pid) return true;
    if (r < 0 && errno != EINTR) return false;
    // With ms = 5 the process is looked at six times with five sleeps between; with 0, just once.
    if (waited >= ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace

OutputProgram SpawnOutputProgram(const std::vector<std::string>& argv,
                                 const std::vector<std::string>& environment) {
  OutputProgram p;
  if (argv.empty() || argv[0].empty()) {
    errno = ENOENT;
    return p;
  }
  int fds[2];
  // Close-on-exec keeps programs started meanwhile by other threads from inheriting the write end,
  // which would hold back end of file here. The dup2 below gives the child a descriptor 1 without
  // that flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return p;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // Whatever the starting thread blocks, the program starts with no signal blocked.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env = EnvironmentWith(environment);
  const int rc = posix_spawn(&p.pid, args[0], &actions, &attributes, args.data(), env.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's own write end has to go, or reads would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    p = OutputProgram{};
    // posix_spawn returns its error instead of setting errno; it is stored after close, which
    // could overwrite it.
    errno = rc;
    return p;
  }
  // A frame's stream is megabytes: a larger pipe takes it in fewer turns of both sides.
  fcntl(fds[0], F_SETPIPE_SZ, 1 << 20);
  p.output = fds[0];
  return p;
}

FILE* OpenIdleLimitedOutput(OutputProgram& program, int idleMs, bool* timedOut) {
  if (program.output < 0) return nullptr;
  auto* cookie = new (std::nothrow) IdleLimited{&program, idleMs, timedOut};
  if (!cookie) return nullptr;
  cookie_io_functions_t io{};
  io.read = ReadIdleLimited;
  io.close = CloseIdleLimited;
  FILE* f = fopencookie(cookie, "rb", io);
  if (!f) delete cookie;
  return f;
}

int EndOutputProgram(OutputProgram& program, int graceMs) {
  // Closing before the wait releases a child blocked on a full pipe: its write fails instead of
  // using up the grace time.
  if (program.output >= 0) close(program.output);
  program.output = -1;
  if (program.pid <= 0) return -1;
  int status = 0;
  if (!WaitFor(program.pid, graceMs, &status)) {
    kill(program.pid, SIGKILL);
    while (waitpid(program.pid, &status, 0) < 0 && errno == EINTR) {}
  }
  // A second call now returns -1 and cannot signal a reused process id.
  program.pid = -1;
  return status;
}
