#include "ui/sound_commands.h"

#include <cstdio>

#include "sound/track.h"
#include "viewer/bar_actions.h"
#include "viewer/window/viewer_loop.h"

namespace {

std::string g_soundFileName;

// The track at the speed that keeps it with the pictures: 24 frames a second is speed 1.
void LoadAtRate() { reloadSoundAtSpeed(playState.rate / 24.0); }

void SoundOn() { SoundTrackOn(gFrameSequence); }

constexpr const char* kNoDevice = "no sound device: playing without the sound track";

// A track loaded without a device to play on: the animation goes on as if there were none,
// every key free. Said once on standard error; in the window each time it is asked for.
bool DeviceFound(bool inWindow) {
  if (soundTrackHasPort()) return true;
  unloadSoundTrack();
  static bool said = false;
  if (!said) std::fprintf(stderr, "pixmo: %s\n", kNoDevice);
  said = true;
  if (inWindow) ShowMessage(kNoDevice);
  return false;
}

// A file the track cannot play: named with the reason, the animation plays on without it.
bool Playable(const char* path) {
  const std::string why = trackFileProblem(path);
  if (why.empty()) return true;
  char text[600];
  std::snprintf(text, sizeof text, "%s: cannot be played as the sound track: %s", path,
                why.c_str());
  std::fprintf(stderr, "pixmo: %s\n", text);
  ShowMessage(text);
  return false;
}

}  // namespace

void ImportSoundTrack(const char* path) {
  if (!AnimationShown() || !path || !*path) return;
  if (!Playable(path)) return;
  g_soundFileName = path;
  setSoundFileName(path);
  LoadAtRate();
  if (DeviceFound(true)) SoundOn();
}

void ToggleSound() {
  if (playState.soundOn) {
    StopSoundTrack();
    return;
  }
  if (!AnimationShown() || g_soundFileName.empty()) return;
  if (!Playable(g_soundFileName.c_str())) return;
  setSoundFileName(g_soundFileName.c_str());
  LoadAtRate();
  if (DeviceFound(true)) SoundOn();
}

void StopSoundTrack() {
  if (!playState.soundOn) return;
  stopSound();
  unloadSoundTrack();
  SoundTrackOff();
}

bool CommandLineSoundUsable(const char* path, std::string* why) {
  *why = trackFileProblem(path);
  return why->empty();
}

void PrepareCommandLineSound(const char* path, bool animation) {
  if (!animation || playState.soundOn || !path || !*path) return;
  g_soundFileName = path;
  setSoundFileName(path);
  LoadAtRate();
  if (!DeviceFound(false)) return;
  // The viewer's entry starts the animation at its in point and restarts the schedule, which
  // starts the track.
  SoundTrackArmed();
}
