// The sound track from the File menu and from the command line.
#pragma once

#include <string>

// Import Sound with a chosen file: while an animation is shown, the track plays with it from
// its in point at rate / 24.
void ImportSoundTrack(const char* path);
// Toggle Sound: off when on; on again (the last imported file) while an animation is shown.
void ToggleSound();
// Any open command: the track stops and is unloaded.
void StopSoundTrack();

// A track given on the command line: true when it can be played; otherwise `why` says what is
// wrong with it.
bool CommandLineSoundUsable(const char* path, std::string* why);
// Loads the command-line track for an animation about to be shown, as Import Sound does; the
// viewer's entry then starts it with the schedule. Nothing for a still image, or while a
// track already plays.
void PrepareCommandLineSound(const char* path, bool animation);
