#include "viewer_run.h"

// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Program Start(const std::vector<std::string>& args, const fs::path& dir, const std::vector<std::string>& env) {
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
    for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
    std::vector<char*> argv;
    static const std::string program = PIXMO_BIN_DIR "/pixmo";
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(fds[1]);
  fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  return {pid, fds[0]};
}

void ReadSome(Program& r, std::string* out) {
  char buf[512];
  ssize_t n;
  while ((n = read(r.out, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
}

int Finish(Program& r, int seconds, std::string* out) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(r.pid, &status, WNOHANG) != r.pid) {
    if (Clock::now() > limit) {
      kill(r.pid, SIGKILL);
      waitpid(r.pid, nullptr, 0);
      close(r.out);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ReadSome(r, out);
  close(r.out);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

Client ClientOf(XSender& x, unsigned long top) {
  Client c;
  int sx, sy, w, h;
  x.Geometry(top, &sx, &sy, &w, &h);
  constexpr int kMenuBar = 25;
  c.x = sx;
  c.y = sy + kMenuBar;
  c.w = w;
  c.h = h - kMenuBar;
  return c;
}

std::vector<uint32_t> Grab(Display* d, const Client& c, int left, int bottom, int w, int h) {
  std::vector<uint32_t> out;
  XImage* im = XGetImage(d, DefaultRootWindow(d), c.x + left, c.y + c.h - bottom - h, static_cast<unsigned>(w),
                         static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!im) return out;
  for (int row = h - 1; row >= 0; --row)
    for (int col = 0; col < w; ++col) out.push_back(static_cast<uint32_t>(XGetPixel(im, col, row) & 0xFFFFFF));
  XDestroyImage(im);
  return out;
}

bool PollFor(const std::function<bool()>& ok, int limitMs) {
  const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
  while (Clock::now() < limit) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return ok();
}

bool All(const std::vector<uint32_t>& px, uint32_t value) {
  if (px.empty()) return false;
  for (uint32_t p : px)
    if (p != value) return false;
  return true;
}

bool Any(const std::vector<uint32_t>& px, uint32_t value) {
  for (uint32_t p : px)
    if (p == value) return true;
  return false;
}

void Viewer::SetUp() {
  char tmpl[] = "/tmp/pixmo-viewer-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  dir_ = tmpl;
}

void Viewer::TearDown() { fs::remove_all(dir_); }

void Viewer::Samplegen(const std::string& args) {
  const std::string cmd = std::string(PIXMO_BIN_DIR "/samplegen ") + args;
  ASSERT_EQ(std::system(("cd " + dir_.string() + " && " + cmd).c_str()), 0) << cmd;
}
