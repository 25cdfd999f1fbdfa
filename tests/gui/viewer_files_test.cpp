// Several files in one run, and a start before the display is ready.
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "gui_support.h"
#include "viewer_run.h"

namespace {

// Closing the window of one file moves on to the next; closing the last ends the run.
TEST_F(Viewer, ClosingAWindowMovesOnToTheNextFile) {
  Samplegen("-W 50 -H 40 -p solid -C 3060c0 -M > a.iff");
  Samplegen("-W 60 -H 30 -p solid -C 30c060 -M > b.iff");
  Program run = Start({"-v", "a.iff", "b.iff"}, dir_);
  XSender x;
  const unsigned long first = FindWindow(x.display(), "Pixmo: a.iff - 50x40 - 1:1");
  ASSERT_NE(first, 0u);
  x.RequestClose(first);
  const unsigned long second = FindWindow(x.display(), "Pixmo: b.iff - 60x30 - 1:1");
  ASSERT_NE(second, 0u);
  const Client c = ClientOf(x, second);
  EXPECT_TRUE(
      PollFor([&] { return All(Grab(x.display(), c, (c.w - 60) / 2, 57, 60, 30), 0x30C060); }));
  x.RequestClose(second);
  const std::string& out = run.Output();
  EXPECT_EQ(run.Finish(10), 0);
  EXPECT_NE(out.find("2 file(s) checked, 0 error(s)"), std::string::npos) << out;
}

// A display server that is still starting when pixmo starts: the window is placed and the
// picture fitted for the real screen, not for a guessed one. A 1600-pixel image fits a 1920
// screen unshrunk; on the guessed 1280 it would be shrunk to half.
TEST_F(Viewer, AStartBeforeTheDisplayIsReadyFitsTheRealScreen) {
  Samplegen("-W 1600 -H 100 -p solid -C 3060c0 -M > wide.iff");
  // A display number no server has yet.
  int number = 0;
  for (number = 90; number < 200; ++number)
    if (access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0 &&
        access(("/tmp/.X" + std::to_string(number) + "-lock").c_str(), F_OK) != 0)
      break;
  const std::string name = ":" + std::to_string(number);
  Program run = Start({"wide.iff"}, dir_, {"DISPLAY=" + name});
  usleep(300 * 1000);
  const pid_t server = fork();
  ASSERT_GE(server, 0);
  if (server == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
           static_cast<char*>(nullptr));
    _exit(127);
  }
  Display* d = nullptr;
  PollFor([&] { return (d = XOpenDisplay(name.c_str())) != nullptr; }, 10000);
  ASSERT_NE(d, nullptr);
  const unsigned long top = FindWindow(d, "Pixmo: wide.iff - 1600x100 - 1:1");
  EXPECT_NE(top, 0u);
  if (top) {
    XWindowAttributes a;
    XGetWindowAttributes(d, top, &a);
    ::Window child;
    int sx = 0, sy = 0;
    XTranslateCoordinates(d, top, DefaultRootWindow(d), 0, 0, &sx, &sy, &child);
    EXPECT_EQ(a.width, 1600);
    EXPECT_EQ(sx, (1920 - 1600) / 2);
  }
  XCloseDisplay(d);
  kill(run.pid, SIGTERM);
  run.Finish(10);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
}

}  // namespace
