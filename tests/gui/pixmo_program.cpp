/*
 * Runs the program under test as a child process with its output on a pipe, and waits for its text
 * or its end under a time limit. Start makes the read end non-blocking, so Output takes what is
 * there and returns at once, and Prints can poll it. Finish waits for the exit first and then
 * reads what is left before it closes the pipe.
 */
#include "pixmo_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Program Start(const std::vector<std::string>& args, const fs::path& dir,
              const std::vector<std::string>& env) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (chdir(dir.c_str()) != 0) _exit(126);
    // putenv keeps the pointer itself; the strings live until execv, and only the child's
    // environment changes.
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    static const std::string program = PIXMO_BIN_DIR "/pixmo";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  // While the parent held this write end, the pipe would never report end of file.
  close(fds[1]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  Program p;
  p.pid = pid;
  p.out = fds[0];
  return p;
}

const std::string& Program::Output() {
  char buf[512];
  ssize_t n;
  while (out >= 0 && (n = read(out, buf, sizeof buf)) > 0) seen.append(buf, static_cast<size_t>(n));
  return seen;
}

int WaitForExit(pid_t pid, int seconds) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > limit) {
      kill(pid, SIGKILL);
      // Reaps the killed child so that no zombie stays behind.
      waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A child ended by a signal has no exit status and is reported as 128.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

int Program::Finish(int seconds) {
  const int status = WaitForExit(pid, seconds);
  Output();
  close(out);
  out = -1;
  return status;
}

bool PollFor(const std::function<bool()>& ok, int limitMs) {
  const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
  while (Clock::now() < limit) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // One last look after the limit, so `ok` is called at least once.
  return ok();
}

bool Prints(Program& run, const std::string& text, int limitMs) {
  return PollFor([&] { return run.Output().find(text) != std::string::npos; }, limitMs);
}
