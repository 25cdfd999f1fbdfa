// make run's demo (scripts/demo.sh) on a display: the window opens on the beat animation and
// plays it with its clicks, heard on a private PulseAudio server; without a display the
// analysis and the hint are printed.
#include <gtest/gtest.h>
// X headers after the test framework: X.h defines None.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "gui_support.h"
#include "pixmo_program.h"
#include "sound_env.h"

namespace fs = std::filesystem;

namespace {

struct TempFolder {
  fs::path path;
  TempFolder() {
    char tmpl[] = "/tmp/pixmo-demo-XXXXXX";
    if (mkdtemp(tmpl)) path = tmpl;
  }
  ~TempFolder() { fs::remove_all(path); }
};

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The demo script with `out` as its folder; what it prints goes to out/log.
pid_t StartDemo(const fs::path& out, bool withDisplay) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int log = open((out / "log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(log, 1);
    dup2(log, 2);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    if (!withDisplay) unsetenv("DISPLAY");
    const std::string script = PIXMO_SOURCE_DIR "/scripts/demo.sh";
    const std::string build = fs::path(PIXMO_BIN_DIR).parent_path().string();
    execl("/bin/bash", "bash", script.c_str(), build.c_str(), out.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

// w x h pixels (0xRRGGBB) of the window's inside around its centre.
std::vector<uint32_t> GrabCentre(XSender& x, unsigned long window, int w, int h) {
  int sx, sy, ww, wh;
  x.Geometry(window, &sx, &sy, &ww, &wh);
  std::vector<uint32_t> out;
  Display* d = x.display();
  XImage* im = XGetImage(d, DefaultRootWindow(d), sx + (ww - w) / 2, sy + (wh - h) / 2,
                         static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes, ZPixmap);
  if (!im) return out;
  for (int row = 0; row < h; ++row)
    for (int col = 0; col < w; ++col)
      out.push_back(static_cast<uint32_t>(XGetPixel(im, col, row) & 0xFFFFFF));
  XDestroyImage(im);
  return out;
}

TEST(Demo, WithoutADisplayPrintsTheAnalysisAndHowToWatch) {
  TempFolder out;
  const int status = WaitForExit(StartDemo(out.path, false), 120);
  const std::string log = ReadAll(out.path / "log");
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("File : "), std::string::npos) << log;
  EXPECT_NE(log.find("CIMG"), std::string::npos) << log;
  EXPECT_NE(log.find("1 file(s) checked, 0 error(s)"), std::string::npos) << log;
  EXPECT_NE(log.find("demo: no display here; to watch the animation with its sound, run make run "
                     "on a desktop, or there: cd "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("demo: while the sound plays, space, S, the arrows and scrubbing are "
                     "locked: File > Toggle Sound turns it off"),
            std::string::npos)
      << log;
  // The animation the hint names is there, with its sound track.
  EXPECT_TRUE(fs::exists(out.path / "beat.1"));
  EXPECT_TRUE(fs::exists(out.path / "beat.96"));
  EXPECT_FALSE(fs::exists(out.path / "beat.97"));
  EXPECT_GT(fs::file_size(out.path / "clicks.wav"),
            44u + 4 * 44100 * 4 - 1);  // four seconds, 16-bit stereo
}

// Starts of the clicks in a 16-bit stereo recording (left channel), as sample positions: a
// loud sample after at least a tenth of a second of quiet.
std::vector<size_t> ClickOnsets(const std::vector<uint8_t>& bytes, int rate) {
  std::vector<size_t> onsets;
  size_t lastLoud = 0;
  bool heardAny = false;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    const int16_t left = static_cast<int16_t>(bytes[i] | bytes[i + 1] << 8);
    if (left > 8000 || left < -8000) {
      const size_t at = i / 4;
      if (!heardAny || at - lastLoud > static_cast<size_t>(rate / 10)) onsets.push_back(at);
      lastLoud = at;
      heardAny = true;
    }
  }
  return onsets;
}

TEST(Demo, OnADisplayOpensTheWindowAndPlaysWithTheClicksHeard) {
  TempFolder out;
  // The sound goes to a private PulseAudio server whose sink is recorded; ALSA, which would
  // serve without the server, records into a file of its own.
  setenv("ZENORA_USE_DIRECTSOUND", "1", 1);
  soundtest::useAlsaCapture(out.path / "alsa.raw");
  const std::string display = getenv("DISPLAY") ? getenv("DISPLAY") : "";
  soundtest::PrivatePulse pulse;  // keeps the server off the display: it is given back after
  setenv("DISPLAY", display.c_str(), 1);
  ASSERT_TRUE(pulse.running());
  setenv("PULSE_SERVER", pulse.server().c_str(), 1);
  constexpr int kRate = 44100;
  pulse.startRecording(out.path / "monitor.raw", kRate);

  const pid_t demo = StartDemo(out.path, true);
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: beat - 480x270 - 1:1", 120000);
  ASSERT_NE(top, 0u) << ReadAll(out.path / "log");
  EXPECT_EQ(x.Title(top), "Pixmo: beat - 480x270 - 1:1");

  // Playing: the hand turns by itself, so the middle of the picture changes.
  // A frame of the beat shows its dark sky or its flash around the hand.
  auto beatFrame = [](const std::vector<uint32_t>& px) {
    for (uint32_t p : px)
      if (p == 0x181C30 || p == 0xEBEBE1) return true;
    return false;
  };
  std::vector<uint32_t> first, second;
  ASSERT_TRUE(PollFor(
      [&] {
        first = GrabCentre(x, top, 160, 120);
        return beatFrame(first);
      },
      30000));
  EXPECT_TRUE(PollFor(
      [&] {
        second = GrabCentre(x, top, 160, 120);
        return beatFrame(second) && second != first;
      },
      30000));

  // A click on every 24th frame at 24 frames per second: one a second.
  std::vector<size_t> clicks;
  EXPECT_TRUE(PollFor(
      [&] {
        clicks = ClickOnsets(soundtest::readFile(out.path / "monitor.raw"), kRate);
        return clicks.size() >= 3;
      },
      30000))
      << clicks.size() << " clicks heard";
  x.RequestClose(top);
  EXPECT_EQ(WaitForExit(demo, 20), 0) << ReadAll(out.path / "log");
  pulse.stopRecording();
  unsetenv("PULSE_SERVER");
  unsetenv("ZENORA_USE_DIRECTSOUND");
  int secondApart = 0;
  for (size_t i = 1; i < clicks.size(); ++i) {
    const double gap = double(clicks[i] - clicks[i - 1]) / kRate;
    if (gap > 0.95 && gap < 1.05) ++secondApart;
  }
  EXPECT_GE(secondApart, 1) << clicks.size() << " clicks heard";
}

}  // namespace
