// The sound track of the real pixmo: given with --sound or toggled from the File menu, heard on
// the monitor of a private PulseAudio server that ALSA's default device plays into.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/window.h"
#include "first_click.h"
#include "sound_env.h"
#include "ui/control_bar.h"
#include "ui_program.h"

namespace {

using namespace uitest;
constexpr int kRate = 44100;

// Two clicks 0.2 s apart, then silence up to 2 s: the pair shows where the track starts and
// how fast it plays.
void WriteClicks(const std::string& path) {
  std::vector<int32_t> s(static_cast<size_t>(kRate) * 2 * 2, 0);
  for (int at : {0, kRate / 5})
    for (int i = 0; i < 220; ++i)
      s[static_cast<size_t>(at + i) * 2] = s[static_cast<size_t>(at + i) * 2 + 1] = 20000;
  soundtest::writeWave(path, 2, kRate, 16, s);
}

// Times (seconds into the recording) where a click begins.
std::vector<double> Clicks(const std::string& recording) {
  const std::vector<uint8_t> bytes = soundtest::readFile(recording);
  std::vector<double> at;
  long last = -kRate;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4) {
    int16_t left;
    std::memcpy(&left, &bytes[i], 2);
    const long frame = static_cast<long>(i / 4);
    if (std::abs(left) > 8000) {
      if (frame - last > kRate / 50) at.push_back(static_cast<double>(frame) / kRate);
      last = frame;
    }
  }
  return at;
}

std::string Describe(const std::vector<double>& clicks) {
  std::string s;
  for (double c : clicks) s += std::to_string(c).substr(0, 5) + " ";
  return s;
}

// Beat frames: a row of 24 cells under the picture lights up to the frame's place in the loop,
// two pixels of each cell on each of five rows. -1 when the grab holds no whole row.
constexpr const char* kTitle = "Pixmo: shot - 96x54 - 1:1";
int LoopPlace(const std::vector<uint32_t>& pixels) {
  int lit = 0, unlit = 0;
  for (uint32_t p : pixels) {
    lit += p == 0x5ADCA0;
    unlit += p == 0x3C4050;
  }
  return lit + unlit == 240 && lit % 10 == 0 ? lit / 10 - 1 : -1;
}

class SoundTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::string("DISPLAY=") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    Samplegen(dir_.path, "-W 96 -H 54 -p beat -o shot.@ -n 1 24");
    WriteClicks((dir_.path / "clicks.wav").string());
  }
  TempDir dir_;
  std::string display_;
  // The sound server is started without a display; a copy, as putenv would keep a pointer
  // into this fixture after it is gone.
  void GiveDisplayBack() const { setenv("DISPLAY", display_.c_str() + std::strlen("DISPLAY="), 1); }
};

// Where the track was (re)started: a click, and its partner when one follows `pair` later.
struct Restarts {
  std::vector<double> at;
  size_t partnered = 0;
};
Restarts FindRestarts(const std::vector<double>& clicks, double pair) {
  Restarts r;
  for (size_t i = 0; i < clicks.size(); ++i) {
    r.at.push_back(clicks[i]);
    if (i + 1 < clicks.size() && std::abs(clicks[i + 1] - clicks[i] - pair) < 0.03) {
      ++r.partnered;
      ++i;
    }
  }
  return r;
}

// Each loop of 24 frames restarts the track, with its clicks 0.2 s apart at 24 frames a second
// and twice as close at 48. A loaded machine may draw the loops slower than the rate, and a
// restart is heard a block or so late: so the loops are timed on the screen by the frames' own
// loop counter, and over several loops the restarts heard must keep their pace.
TEST_F(SoundTrack, StartsWithTheAnimationRestartsAtEveryLoopAndFollowsTheRate) {
  using Clock = std::chrono::steady_clock;
  constexpr size_t kLoops = 6;
  for (int rate : {24, 48}) {
    const double pair = 0.2 * 24 / rate;
    soundtest::useAlsaCapture(soundtest::tempDir() + "/alsa.raw", "pulse");
    soundtest::PrivatePulse server;
    ASSERT_TRUE(server.running());
    GiveDisplayBack();
    const std::string recording = soundtest::tempDir() + "/monitor.raw";
    server.startRecording(recording, kRate);
    Program run = Start({"--sound", "clicks.wav", "-r", std::to_string(rate), "shot."}, dir_.path,
                        {display_});
    XSender x;
    const unsigned long top = FindWindow(x.display(), kTitle);
    ASSERT_NE(top, 0u) << run.Output();
    int wx, wy, ww, wh;
    x.Geometry(top, &wx, &wy, &ww, &wh);

    // When the picture went back to its first frame, on the test's clock.
    const auto t0 = Clock::now();
    const auto now = [&] { return std::chrono::duration<double>(Clock::now() - t0).count(); };
    std::vector<double> wraps;
    int last = -1;
    double lastAt = 0;
    while (wraps.size() < kLoops && now() < 60) {  // only a guard against a hung program
      const int place = LoopPlace(Grab(x.display(), wx, wy, ww, wh));
      const double at = now();
      if (place < 0) continue;
      if (last >= 0 && place < last) wraps.push_back((lastAt + at) / 2);
      last = place;
      lastAt = at;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    ASSERT_EQ(wraps.size(), kLoops) << rate << ": the picture did not loop";
    // The start and a restart for each loop seen, once they have reached the recording.
    Restarts heard;
    EXPECT_TRUE(PollFor(
        [&] {
          heard = FindRestarts(Clicks(recording), pair);
          return heard.at.size() >= kLoops + 1;
        },
        30000))
        << rate << ": " << Describe(heard.at);
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0);
    EXPECT_EQ(run.Output(), "");
    server.stopRecording();
    const std::vector<double> clicks = Clicks(recording);
    heard = FindRestarts(clicks, pair);
    ASSERT_GE(heard.at.size(), kLoops + 1) << rate << ": " << Describe(clicks);

    // The track's own speed follows the rate: its two clicks `pair` apart.
    EXPECT_GE(heard.partnered, kLoops) << rate << ": " << Describe(clicks);
    // Restarts 1 to kLoops are those of the loops seen (the first click is the start): over
    // those loops they keep the picture's pace, whatever it is. A restart missed or added each
    // loop would halve or double it.
    const double seen = (wraps.back() - wraps.front()) / (kLoops - 1);
    const double paced = (heard.at[kLoops] - heard.at[1]) / (kLoops - 1);
    EXPECT_NEAR(paced, seen, seen / 4)
        << rate << ": loops of " << seen << " s seen; clicks heard " << Describe(clicks);
  }
}

// The first click is heard with the first frame, whichever way the sound reaches the server:
// ALSA's default device or the server's own client library. The frame is seen on the screen
// within a span (`resolutionMs`) and the click is stamped by the sink's monitor, so each run
// gives the click's place against the earliest and the latest moment the frame can have come.
// Up to 150 ms after the frame is what a user takes as together: a loaded machine that starts
// the sound a few frames late still passes (it is heard some 15 ms after the frame here), a
// track started a loop or several frames late does not. Before the frame, only the monitor's
// own lead (kMonitorLatencyMs) and 10 ms of stamping are allowed: a track started while the
// first frame is still being read or drawn is heard too soon. Runs whose frame could not be
// read back closely (a busy machine stealing the grab loop's turn) are measured again.
TEST_F(SoundTrack, TheFirstClickIsHeardWithinAFewFramesAfterTheFirstFrame) {
  constexpr double kAfter = 150, kBefore = firstclick::kMonitorLatencyMs + 10, kCoarse = 40;
  constexpr int kRuns = 3;
  soundtest::PrivatePulse server;
  ASSERT_TRUE(server.running());
  GiveDisplayBack();
  const std::string dir = (dir_.path / "beat").string();
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(firstclick::MakeBeatShot(PIXMO_BIN_DIR "/samplegen", dir));
  firstclick::UsePulseAsAlsaDefault(dir);
  Display* d = XOpenDisplay(nullptr);
  ASSERT_NE(d, nullptr);
  XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
  firstclick::Place place;
  firstclick::Measure(d, PIXMO_BIN_DIR "/pixmo", dir, {}, &place);
  ASSERT_GT(place.w, 0) << "the window never appeared";

  const struct {
    const char* name;
    std::vector<std::string> env;
  } paths[] = {{"ALSA default device", {}}, {"PulseAudio client", {"ZENORA_USE_DIRECTSOUND=1"}}};
  for (const auto& path : paths) {
    int measured = 0;
    std::string seen;
    for (int attempt = 0; attempt < 3 * kRuns && measured < kRuns; ++attempt) {
      const firstclick::Run r =
          firstclick::Measure(d, PIXMO_BIN_DIR "/pixmo", dir, path.env, &place);
      char text[96];
      if (!r.ok) {
        seen += "(" + r.why + ") ";
        continue;
      }
      std::snprintf(text, sizeof text, "%.1f+-%.1f ", r.offsetMs, r.resolutionMs / 2);
      seen += text;
      if (r.resolutionMs > kCoarse) continue;
      ++measured;
      EXPECT_GE(r.offsetMs + r.resolutionMs / 2, -kBefore)
          << path.name << ": heard before the frame; " << seen;
      EXPECT_LE(r.offsetMs - r.resolutionMs / 2, kAfter) << path.name << ": heard late; " << seen;
    }
    EXPECT_EQ(measured, kRuns) << path.name << ": " << seen;
    std::printf("first click after the first frame, %s (ms): %s\n", path.name, seen.c_str());
  }
  XCloseDisplay(d);
}

TEST_F(SoundTrack, ToggleSoundStopsAndRestartsIt) {
  soundtest::useAlsaCapture(soundtest::tempDir() + "/alsa.raw", "pulse");
  soundtest::PrivatePulse server;
  ASSERT_TRUE(server.running());
  GiveDisplayBack();
  const std::string recording = soundtest::tempDir() + "/monitor.raw";
  server.startRecording(recording, kRate);
  Program run = Start({"--sound", "clicks.wav", "-r", "24", "shot."}, dir_.path, {display_});
  XSender x;
  const unsigned long top = FindWindow(x.display(), kTitle);
  ASSERT_NE(top, 0u) << run.Output();
  int wx, wy, ww, wh;
  x.Geometry(top, &wx, &wy, &ww, &wh);
  x.MoveTo(wx + ww / 2, wy + wh / 2);
  auto toggle = [&] { MenuCommand(x, XK_f, XK_t); };  // &Toggle Sound
  const auto heard = [&] { return Clicks(recording).size(); };
  EXPECT_TRUE(PollFor([&] { return heard() >= 2; }, 30000));
  toggle();
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));  // the silence to be heard
  const size_t before = heard();
  toggle();
  EXPECT_TRUE(PollFor([&] { return heard() >= before + 2; }, 30000));
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
  server.stopRecording();

  // Clicks, a silence of more than a loop while off, clicks again.
  const std::vector<double> clicks = Clicks(recording);
  size_t gap = 0;
  for (size_t i = 1; i < clicks.size(); ++i)
    if (clicks[i] - clicks[i - 1] > 1.5) gap = i;
  EXPECT_GE(gap, 2u) << Describe(clicks);
  EXPECT_GE(clicks.size() - gap, 2u) << Describe(clicks);
}

// No device to play on: the animation plays as if it had no track, says so once, and every
// key works: space pauses it.
TEST_F(SoundTrack, WithoutASoundDeviceTheAnimationPlaysFreeAndSaysSoOnce) {
  soundtest::useAlsaCapture("", "");  // no default device at all
  unsetenv("PULSE_SERVER");
  Program run = Start({"--sound", "clicks.wav", "shot."}, dir_.path, {display_});
  XSender x;
  const unsigned long top = FindWindow(x.display(), kTitle);
  ASSERT_NE(top, 0u) << run.Output();
  int wx, wy, ww, wh;
  x.Geometry(top, &wx, &wy, &ww, &wh);
  x.MoveTo(wx + ww / 2, wy + wh / 2);
  const auto picture = [&] { return Grab(x.display(), wx, wy + wh / 2 - 20, ww, 40); };
  const std::vector<uint32_t> first = picture();
  EXPECT_TRUE(PollFor([&] { return picture() != first; }));
  x.Tap(XK_space);
  // Paused: the same picture over a whole loop of grabs (it changes every frame while playing).
  std::vector<uint32_t> held;
  EXPECT_TRUE(PollFor([&] {
    held = picture();
    for (int i = 0; i < 30; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(40));
      if (picture() != held) return false;
    }
    return true;
  }));
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
  EXPECT_EQ(run.Output(), "pixmo: no sound device: playing without the sound track\n");
}

// CPU seconds (user and system) the process has used, from /proc.
double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  std::istringstream fields(line.substr(line.rfind(')') + 2));
  std::string f;
  unsigned long utime = 0, stime = 0;
  for (int i = 3; fields >> f; ++i) {
    if (i == 14) utime = std::stoul(f);
    if (i == 15) {
      stime = std::stoul(f);
      break;
    }
  }
  return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// With the sound on, the keys it locks leave the message bar (black across the foot) and
// playing backward is refused without spinning: the program then waits like an idle one.
TEST_F(SoundTrack, LockedKeysSaySoAndARefusedPlayWaitsIdle) {
  soundtest::useAlsaCapture(soundtest::tempDir() + "/alsa.raw", "pulse");
  soundtest::PrivatePulse server;
  ASSERT_TRUE(server.running());
  GiveDisplayBack();
  Program run =
      Start({"--sound", "clicks.wav", "--control-bar", "-r", "24", "shot."}, dir_.path, {display_});
  XSender x;
  const unsigned long top = FindWindow(x.display(), kTitle);
  ASSERT_NE(top, 0u) << run.Output();
  int wx, wy, ww, wh;
  x.Geometry(top, &wx, &wy, &ww, &wh);
  x.MoveTo(wx + ww / 2, wy + wh / 2);
  // The foot of the window mostly black: 15 of its last 30 rows, more than half black each.
  const auto bar = [&] {
    const std::vector<uint32_t> rows = Grab(x.display(), wx, wy + wh - 30, ww, 30);
    int black = 0;
    for (int y = 0; y < 30; ++y) {
      const auto from = rows.begin() + static_cast<long>(y) * ww;
      black += std::count(from, from + ww, 0u) > ww / 2;
    }
    return black >= 15;
  };

  const unsigned long keys[] = {XK_space, XK_s, XK_Left};
  for (unsigned long key : keys) {
    EXPECT_TRUE(PollFor([&] { return !bar(); }, 10000)) << key << ": the last message stays";
    x.Tap(key);
    EXPECT_TRUE(PollFor(bar)) << key << ": no message";
  }
  // The control bar's play buttons too.
  for (int button : {kBarPlayForward, kBarPlayBackward}) {
    EXPECT_TRUE(PollFor([&] { return !bar(); }, 10000)) << button << ": the last message stays";
    const BarRect r = BarControlRect(button);
    Click(x, wx + r.x + r.w / 2, wy + kMenuBarHeight + r.y + r.h / 2);
    EXPECT_TRUE(PollFor(bar)) << button << ": no message";
  }
  x.MoveTo(wx + ww / 2, wy + wh / 2);
  x.Tap(XK_comma);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = CpuSeconds(run.pid);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double used = (CpuSeconds(run.pid) - before) / 3;
  EXPECT_LT(used, 0.10) << "share of a core used while refused";
  std::printf("a core's share used while playing backward is refused: %.1f %%\n", used * 100);
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
  EXPECT_EQ(run.Output(), "");
}

TEST_F(SoundTrack, AFileThatIsNoSoundIsNamedOnOneLineAndTheAnimationPlays) {
  soundtest::useAlsaCapture("", "");
  Program run = Start({"--sound", "shot.1", "shot."}, dir_.path, {display_});
  XSender x;
  const unsigned long top = FindWindow(x.display(), kTitle);
  ASSERT_NE(top, 0u) << run.Output();
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
  const std::string out = run.Output();
  EXPECT_EQ(out.rfind("pixmo: shot.1: cannot be played as the sound track: ", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

// Every file the track refuses is named with its reason before the window opens, and the
// animation plays without it: rates that once divided by zero, a pipe that once hung the start,
// codings the library does not decode, a rate of 0 and a file without frames.
TEST_F(SoundTrack, EachRefusedFileSaysWhyAndTheAnimationPlays) {
  soundtest::useAlsaCapture("", "");
  const std::string dir = dir_.path.string();
  const std::vector<int32_t> quiet(200, 0);
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* why;
  } cases[] = {
      {"huge.wav", [&](const std::string& p) { soundtest::writeWave(p, 4, 1 << 30, 16, quiet); },
       "a sample rate of 1.07374e+09 Hz cannot be played (1 to 768000 Hz)"},
      {"zero.wav", [&](const std::string& p) { soundtest::writeWave(p, 2, 0, 16, quiet); },
       "the sample rate is 0"},
      {"empty.aiff", [](const std::string& p) { soundtest::writeAiff(p, 2, 44100, 16, {}); },
       "the file holds no sound (0 frames)"},
      {"pipe", [](const std::string& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); },
       "not a regular file"},
      {"alaw.wav",
       [&](const std::string&) {
         ASSERT_EQ(
             std::system(
                 ("cd " + dir + " && sox -n -r 8000 -c 1 -e a-law alaw.wav synth 0.2").c_str()),
             0);
       },
       "WAVE format 6 (A-law) is not supported"},
  };
  for (const auto& c : cases) {
    c.make(dir + "/" + c.name);
    Program run = Start({"--sound", c.name, "shot."}, dir_.path, {display_});
    XSender x;
    const unsigned long top = FindWindow(x.display(), kTitle);
    ASSERT_NE(top, 0u) << c.name << ": " << run.Output();
    int wx, wy, ww, wh;
    x.Geometry(top, &wx, &wy, &ww, &wh);
    const auto picture = [&] { return Grab(x.display(), wx, wy + wh / 2 - 20, ww, 40); };
    const std::vector<uint32_t> first = picture();
    EXPECT_TRUE(PollFor([&] { return picture() != first; })) << c.name << ": not playing";
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0) << c.name;
    EXPECT_EQ(run.Output(), std::string("pixmo: ") + c.name +
                                ": cannot be played as the sound track: " + c.why + "\n");
  }
}

}  // namespace
