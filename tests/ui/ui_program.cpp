#include "ui_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace uitest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {
// Windows of the program come and go while the test looks for them: a window that went away
// between listing and asking is no failure of the test.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }
const auto g_errors = XSetErrorHandler(IgnoreXError);
}  // namespace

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

int Program::Finish(int seconds) {
  const auto limit = Clock::now() + std::chrono::seconds(seconds);
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) != pid) {
    if (Clock::now() > limit) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
      Output();
      close(out);
      out = -1;
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Output();
  close(out);
  out = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

bool PollFor(const std::function<bool()>& ok, int limitMs) {
  const auto limit = Clock::now() + std::chrono::milliseconds(limitMs);
  while (Clock::now() < limit) {
    if (ok()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  return ok();
}

std::vector<uint32_t> Grab(Display* d, int x, int y, int w, int h) {
  std::vector<uint32_t> out;
  XImage* im = XGetImage(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(w), static_cast<unsigned>(h),
                         AllPlanes, ZPixmap);
  if (!im) return out;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col) out.push_back(static_cast<uint32_t>(XGetPixel(im, col, row) & 0xFFFFFF));
  XDestroyImage(im);
  return out;
}

void Type(XSender& x, const std::string& text) {
  for (char c : text) {
    unsigned long sym = static_cast<unsigned char>(c);
    bool shift = false;
    if (c == '.') sym = XK_period;
    else if (c == '/') sym = XK_slash;
    else if (c == '-') sym = XK_minus;
    else if (c == '_') sym = XK_minus, shift = true;
    else if (c == '#') sym = XK_3, shift = true;
    if (shift) x.Key(XK_Shift_L, true);
    x.Tap(sym);
    if (shift) x.Key(XK_Shift_L, false);
    x.Sync();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void AltTap(XSender& x, unsigned long keysym) {
  x.Key(XK_Alt_L, true);
  x.Tap(keysym);
  x.Key(XK_Alt_L, false);
  x.Sync();
}

void Click(XSender& x, int sx, int sy) {
  x.MoveTo(sx, sy);
  x.Sync();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  x.Button(1, true);
  x.Button(1, false);
  x.Sync();
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/pixmo-ui-XXXXXX";
  if (mkdtemp(tmpl)) path = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path, ec);
}

void Samplegen(const fs::path& dir, const std::string& args) {
  const std::string cmd = "cd " + dir.string() + " && " PIXMO_BIN_DIR "/samplegen " + args;
  if (std::system(cmd.c_str()) != 0) throw std::runtime_error(cmd);
}

}  // namespace uitest
