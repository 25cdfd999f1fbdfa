#include "ui/sound_commands.h"

#include "sound/track.h"
#include "viewer/bar_actions.h"
#include "viewer/window/viewer_loop.h"

namespace {

std::string g_soundFileName;

// The track at the speed that keeps it with the pictures: 24 frames a second is speed 1.
void LoadAtRate() { reloadSoundAtSpeed(playState.rate / 24.0); }

void SoundOn() { SoundTrackOn(gFrameSequence); }

}  // namespace

void ImportSoundTrack(const char* path) {
  if (!AnimationShown() || !path || !*path) return;
  g_soundFileName = path;
  setSoundFileName(path);
  LoadAtRate();
  SoundOn();
}

void ToggleSound() {
  if (playState.soundOn) {
    StopSoundTrack();
    return;
  }
  if (!AnimationShown() || g_soundFileName.empty()) return;
  setSoundFileName(g_soundFileName.c_str());
  LoadAtRate();
  SoundOn();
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
  // The viewer's entry starts the animation at its in point and restarts the schedule, which
  // starts the track.
  SoundTrackArmed();
}
