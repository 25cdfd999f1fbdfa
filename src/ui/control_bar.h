// The control bar: a strip of icon buttons and a frame-rate field at the top of the image
// window, shown and hidden from the View menu. Its buttons drive playback directly or post
// the keyboard's keys; the play buttons show the play state.
#pragma once

#include <cstdint>

// Control ids of the bar.
enum BarControl {
  kBarToIn = 1044,
  kBarToOut = 1045,
  kBarPrevious = 1046,
  kBarNext = 1047,
  kBarPlayBackward = 1048,
  kBarPlayForward = 1049,
  kBarMatte = 1053,
  kBarColour = 1055,
  kBarDepth = 1056,
  kBarSwing = 1057,
  kBarRate = 1059,
  kBarFpsLabel = 1060,
};

// Where a control sits inside the bar, in pixels from the bar's top-left corner.
struct BarRect {
  int x = 0, y = 0, w = 0, h = 0;
};
BarRect BarControlRect(int id);
// The ten icon buttons, left to right (eleven icons: the play buttons also show a pause).
inline constexpr int kBarButtons[] = {kBarToIn,   kBarPrevious, kBarPlayBackward, kBarPlayForward,
                                      kBarNext,   kBarToOut,    kBarSwing,        kBarMatte,
                                      kBarColour, kBarDepth};
// The icon a button shows for a play direction (0 stopped, 1 forward, 2 backward) and pause.
int BarIconFor(int id, int32_t direction, bool paused);
// Where a button draws its icon, in pixels from the button's top-left corner.
inline constexpr int kIconInset = 1;

// 1 while the bar is meant to be shown (it is made with the next image window when none is
// open).
int ControlBarOpen();
void ToggleControlBar();
// Draws every button's icon, the play buttons by the play state.
void PaintBarIcons();
// Writes the current rate into the rate field while the bar is shown.
void UpdateBarRate();
// A button or the rate field was used.
void ControlBarCommand(int id);
// Adds the bar to a new image window when the bar is to be shown.
void AttachControlBar();
