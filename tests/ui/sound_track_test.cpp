// The sound track of the real pixmo: given with --sound or toggled from the File menu, heard on
// the monitor of a private PulseAudio server that ALSA's default device plays into.
#include <gtest/gtest.h>

#include <X11/keysym.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "sound_env.h"
#include "ui_program.h"

namespace {

using namespace uitest;
constexpr int kRate = 44100;

// Two clicks 0.2 s apart, then silence up to 2 s: the pair shows where the track starts and
// how fast it plays.
void WriteClicks(const std::string& path) {
  std::vector<int32_t> s(static_cast<size_t>(kRate) * 2 * 2, 0);
  for (int at : {0, kRate / 5})
    for (int i = 0; i < 220; ++i) s[static_cast<size_t>(at + i) * 2] = s[static_cast<size_t>(at + i) * 2 + 1] = 20000;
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

class SoundTrack : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::string("DISPLAY=") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    Samplegen(dir_.path, "-W 32 -H 24 -p shape -o shot.# -n 1 24");
    WriteClicks((dir_.path / "clicks.wav").string());
  }
  TempDir dir_;
  std::string display_;
};

// Each loop of 24 frames restarts the track: at 24 frames a second every second with its clicks
// 0.2 s apart; at 48 every half second, the track twice as fast.
TEST_F(SoundTrack, StartsWithTheAnimationRestartsAtEveryLoopAndFollowsTheRate) {
  for (int rate : {24, 48}) {
    soundtest::useAlsaCapture(soundtest::tempDir() + "/alsa.raw", "pulse");
    soundtest::PrivatePulse server;
    ASSERT_TRUE(server.running());
    putenv(display_.data());  // the server was started without it
    const std::string recording = soundtest::tempDir() + "/monitor.raw";
    server.startRecording(recording, kRate);
    Program run = Start({"--sound", "clicks.wav", "-r", std::to_string(rate), "shot."}, dir_.path, {display_});
    XSender x;
    const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 32x24 - 1:1");
    ASSERT_NE(top, 0u) << run.Output();
    std::this_thread::sleep_for(std::chrono::milliseconds(4500));
    x.RequestClose(top);
    EXPECT_EQ(run.Finish(10), 0);
    EXPECT_EQ(run.Output(), "");
    server.stopRecording();

    const double loop = 24.0 / rate, pair = 0.2 * 24 / rate;
    const std::vector<double> clicks = Clicks(recording);
    // A restart is a click with none just before it; its partner follows `pair` later.
    std::vector<double> restarts;
    for (size_t i = 0; i < clicks.size(); ++i) {
      if (i > 0 && clicks[i] - clicks[i - 1] < pair * 1.5) continue;
      restarts.push_back(clicks[i]);
      if (i + 1 < clicks.size() && clicks[i + 1] - clicks[i] < loop * 0.6) {
        EXPECT_NEAR(clicks[i + 1] - clicks[i], pair, 0.03) << rate << ": " << Describe(clicks);
      }
    }
    ASSERT_GE(restarts.size(), 4u) << rate << ": " << Describe(clicks);
    // One restart a pass. The first pass also reads the frames from disk, and on a loaded
    // machine the viewer's passes vary around their length; the track's speed above does not.
    for (size_t i = 2; i < restarts.size(); ++i) {
      EXPECT_GT(restarts[i] - restarts[i - 1], loop * 0.5) << rate << ": " << Describe(clicks);
      EXPECT_LT(restarts[i] - restarts[i - 1], loop * 1.5) << rate << ": " << Describe(clicks);
    }
  }
}

TEST_F(SoundTrack, ToggleSoundStopsAndRestartsIt) {
  soundtest::useAlsaCapture(soundtest::tempDir() + "/alsa.raw", "pulse");
  soundtest::PrivatePulse server;
  ASSERT_TRUE(server.running());
  putenv(display_.data());
  const std::string recording = soundtest::tempDir() + "/monitor.raw";
  server.startRecording(recording, kRate);
  Program run = Start({"--sound", "clicks.wav", "-r", "24", "shot."}, dir_.path, {display_});
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 32x24 - 1:1");
  ASSERT_NE(top, 0u) << run.Output();
  int wx, wy, ww, wh;
  x.Geometry(top, &wx, &wy, &ww, &wh);
  x.MoveTo(wx + ww / 2, wy + wh / 2);
  auto toggle = [&] { MenuCommand(x, XK_f, XK_t); };  // &Toggle Sound
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
  toggle();
  std::this_thread::sleep_for(std::chrono::milliseconds(1800));
  toggle();
  std::this_thread::sleep_for(std::chrono::milliseconds(2200));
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

TEST_F(SoundTrack, WithoutASoundDeviceTheAnimationPlaysAndNothingIsSaid) {
  soundtest::useAlsaCapture("", "");  // no default device at all
  unsetenv("PULSE_SERVER");
  Program run = Start({"--sound", "clicks.wav", "shot."}, dir_.path, {display_});
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 32x24 - 1:1");
  ASSERT_NE(top, 0u) << run.Output();
  int wx, wy, ww, wh;
  x.Geometry(top, &wx, &wy, &ww, &wh);
  const auto picture = [&] { return Grab(x.display(), wx, wy + wh / 2 - 20, ww, 40); };
  const std::vector<uint32_t> first = picture();
  EXPECT_TRUE(PollFor([&] { return picture() != first; }));
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
  EXPECT_EQ(run.Output(), "");
}

TEST_F(SoundTrack, AFileThatIsNoSoundIsNamedOnOneLineAndTheAnimationPlays) {
  soundtest::useAlsaCapture("", "");
  Program run = Start({"--sound", "shot.1", "shot."}, dir_.path, {display_});
  XSender x;
  const unsigned long top = FindWindow(x.display(), "Pixmo: shot - 32x24 - 1:1");
  ASSERT_NE(top, 0u) << run.Output();
  x.RequestClose(top);
  EXPECT_EQ(run.Finish(10), 0);
  const std::string out = run.Output();
  EXPECT_EQ(out.rfind("pixmo: shot.1: cannot be played as the sound track: ", 0), 0u) << out;
  EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
}

}  // namespace
