/*
 * Starts each of two programs as a child process and judges it from outside: by its window's place
 * and pixels on the X screen, its event log, its standard error and its exit status. Both tests
 * run once per program. The child gets /dev/null as standard input between fork and exec, and the
 * log is read after the child has ended, so that it is complete.
 */
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"
#include "pixmo_program.h"

namespace {

// The window layer's own runner, and the whole program started at a console
// (/dev/null is a character device, as a terminal is).
const char* const kPrograms[] = {PIXMO_BIN_DIR "/empty_window_probe", PIXMO_BIN_DIR "/pixmo"};

void StdinFromDevNull() {
  const int fd = open("/dev/null", O_RDONLY);
  dup2(fd, 0);
}

pid_t Start(const char* program, const char* eventLog, bool withDisplay) {
  const pid_t pid = fork();
  if (pid == 0) {
    StdinFromDevNull();
    if (eventLog) setenv("PIXMO_EVENT_LOG", eventLog, 1);
    if (!withDisplay) unsetenv("DISPLAY");
    execl(program, program, static_cast<char*>(nullptr));
    // Reached just when execl fails; 127 differs from the 0 and 1 the tests expect, and _exit
    // skips the exit handlers copied from the test process.
    _exit(127);
  }
  return pid;
}

class EmptyWindow : public ::testing::TestWithParam<const char*> {};

TEST_P(EmptyWindow, OpensCentredAndEndsWithStatusZeroOnClose) {
  char logPath[] = "/tmp/pixmo-events-XXXXXX";
  // mkstemp fills in the name and creates the file; the child needs just the name.
  close(mkstemp(logPath));
  const pid_t pid = Start(GetParam(), logPath, true);
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo");
  ASSERT_NE(top, 0u);
  int sx, sy, w, h;
  x.Geometry(top, &sx, &sy, &w, &h);
  // The client area below the menu bar is the centred 320 x 240 placement.
  EXPECT_EQ(sx, 480);
  // The window's height includes the 25 menu rows, so this is the client's first row. Its centre
  // is then 480 + 160 = 640 across and 392 + 120 = 512 down.
  EXPECT_EQ(sy + h - 240, 392);
  EXPECT_EQ(w, 320);
  EXPECT_EQ(h - 240, 25);
  // The viewer's grey, with one light line across the middle naming File > Open and dropping.
  const auto pixels = [&](int left, int top, int width, int height) {
    std::vector<uint32_t> out;
    // Reading the root window gives what is really on the screen; a failed read returns no pixels,
    // which the poll below takes as not yet painted.
    XImage* im = XGetImage(x.display(), DefaultRootWindow(x.display()), left, top, width, height,
                           AllPlanes, ZPixmap);
    if (!im) return out;
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) out.push_back(XGetPixel(im, c, r) & 0xFFFFFF);
    XDestroyImage(im);
    return out;
  };
  const int clientTop = sy + 25;
  EXPECT_TRUE(PollFor([&] {
    const std::vector<uint32_t> corner = pixels(sx + 2, clientTop + 2, 20, 20);
    // Rows 110 to 129 of the 240 enclose the middle, where the text line lies.
    const std::vector<uint32_t> middle = pixels(sx, clientTop + 110, w, 20);
    return !corner.empty() && corner == std::vector<uint32_t>(400, 0x202020) &&
           std::count(middle.begin(), middle.end(), 0xC0C0C0u) > 50;
  }));
  x.MoveTo(sx + 100, sy + 100);
  x.Tap(XK_q);
  // Gives the program time to take the key before the close request ends it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  x.RequestClose(top);
  EXPECT_EQ(WaitForExit(pid, 10), 0);
  std::ifstream in(logPath);
  std::stringstream log;
  log << in.rdbuf();
  unlink(logPath);
  EXPECT_NE(log.str().find("0x100 1\n"), std::string::npos) << log.str();  // the first paint
  // The tap must be logged as a press and its release on consecutive lines.
  EXPECT_NE(log.str().find("0x051 1\n0x051 0\n"), std::string::npos) << log.str();
}

TEST_P(EmptyWindow, WithoutADisplayItSaysSoAndEndsWithStatusOne) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 2);
    StdinFromDevNull();
    unsetenv("DISPLAY");
    execl(GetParam(), GetParam(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the test held its own write end open, the read loop would never see the end of the pipe.
  close(fds[1]);
  std::string err;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) err.append(buf, n);
  close(fds[0]);
  EXPECT_EQ(WaitForExit(pid, 10), 1);
  EXPECT_NE(err.find("cannot open a window"), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Programs, EmptyWindow, ::testing::ValuesIn(kPrograms),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // Test names may hold just letters, digits and underscores, so the
                           // program paths cannot serve.
                           return std::string(info.index == 0 ? "RunEmptyWindow" : "Pixmo");
                         });

}  // namespace
