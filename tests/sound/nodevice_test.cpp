// A machine with no sound device and no PulseAudio server: everything fails quietly.
#include "sound/device.h"
#include "sound/output.h"
#include "sound/port.h"
#include "sound_env.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace soundtest;

TEST(NoDevice, OpeningFailsQuietly) {
  useAlsaCapture("", "");                   // no default device at all
  setenv("ZENORA_USE_DIRECTSOUND", "", 1);  // asked for, but no server answers
  setenv("PULSE_SERVER", ("unix:" + tempDir() + "/no-such-socket").c_str(), 1);

  testing::internal::CaptureStderr();
  EXPECT_FALSE(soundDeviceAvailable());
  EXPECT_TRUE(initSoundOutput());
  EXPECT_FALSE(soundOutputUsesPulse());  // fell back to ALSA
  PortConfig* c = newConfig();
  EXPECT_EQ(openPort("audio", "w", c), nullptr);
  freeConfig(c);
  EXPECT_TRUE(shutdownSoundOutput());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(NoDevice, DeviceQueryFindsARecordingDevice) {
  useAlsaCapture(tempDir() + "/capture.raw");
  EXPECT_TRUE(soundDeviceAvailable());
}
