// Sound figures: real-time pace and queue depth of both device paths, how fast stopSound and
// restartSound return, and the speed of the resampling reader. Starts its own PulseAudio server;
// the ALSA path goes through it too, so both run at a real pace.
#include "sound/output.h"
#include "sound/track.h"
#include "sound_env.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

using namespace soundtest;
using Clock = std::chrono::steady_clock;

namespace {

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

void playedOut() {
  while (!(soundPlayback().stopRequested && !isSoundPlaying()))
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

void pace(const char* path, const std::string& file) {
  setPlaySpeed(1.0);
  setSoundFileName(file.c_str());
  loadSoundTrack();
  if (!soundPlayback().port) {
    std::printf("%-10s no port\n", path);
    return;
  }
  const auto start = Clock::now();
  restartSound();
  std::vector<double> queued;
  while (!soundPlayback().stopRequested) {
    queued.push_back(filledSamples(soundPlayback().port) / 2 / 44100.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  playedOut();
  const double took = since(start);
  std::sort(queued.begin(), queued.end());
  std::printf("%-10s 2.000 s file played in %.3f s; queued min %.3f median %.3f max %.3f s\n", path,
              took, queued.front(), queued[queued.size() / 2], queued.back());

  // stopSound while the worker waits for room, then restartSound back to the first block.
  std::vector<double> stops, restarts;
  for (int i = 0; i < 20; ++i) {
    auto t = Clock::now();
    restartSound();
    restarts.push_back(since(t) * 1000);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    t = Clock::now();
    stopSound();
    stops.push_back(since(t) * 1000);
  }
  std::sort(stops.begin(), stops.end());
  std::sort(restarts.begin(), restarts.end());
  std::printf("%-10s stopSound median %.3f max %.3f ms; restartSound median %.3f max %.3f ms\n",
              path, stops[10], stops.back(), restarts[10], restarts.back());
  unloadSoundTrack();
}

void resampling(const std::string& file) {
  SoundTrack t;
  if (!openTrackFile(t, file.c_str())) return;
  std::vector<uint8_t> block(4410 * 4 * 4);
  for (double speed : {1.0, 2.0, 0.5, 25.0 / 24}) {
    const auto start = Clock::now();
    long produced = 0;
    for (int rep = 0; rep < 20; ++rep) {
      seekTrackFrame(t, 0);
      long n;
      while ((n = fillTrackBlock(t, block.data(), 4410, speed)) > 0) produced += n;
    }
    const double s = since(start);
    std::printf("resample   speed %.3f: %.1f M frames/s (%.0fx real time at 44100)\n", speed,
                produced / s / 1e6, produced / s / 44100);
  }
  if (t.file) seekTrackFrame(t, 0);
}

}  // namespace

int main() {
  const std::string dir = tempDir();
  std::vector<int32_t> s;
  for (int f = 0; f < 88200; ++f) {
    s.push_back((f * 13) % 50000 - 25000);
    s.push_back((f * 29) % 40000 - 20000);
  }
  const std::string file = dir + "/two-seconds.wav";
  writeWave(file, 2, 44100, 16, s);

  auto server = std::make_unique<PrivatePulse>();
  if (!server->running()) {
    std::printf("no PulseAudio server could be started\n");
    return 1;
  }
  if (std::getenv("ZENORA_USE_DIRECTSOUND")) {
    useAlsaCapture(dir + "/copy.raw", "pulse");
    pace("pulseaudio", file);
  } else {
    useAlsaCapture(dir + "/copy.raw", "pulse");
    pace("alsa", file);
    resampling(file);
    // The PulseAudio path is chosen once per process: measure it in a second run of ourselves.
    std::fflush(stdout);
    setenv("ZENORA_USE_DIRECTSOUND", "1", 1);
    server.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    execl("/proc/self/exe", "bench_sound", static_cast<char*>(nullptr));
  }
  return 0;
}
