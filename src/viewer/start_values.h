// The viewer's start-up values as the program above hands them down: the view size, the play
// rate, the cache factor and the lookups, and their resets between arguments. The viewer's
// records (viewState, playState, cacheFactor) are written here and by the viewer itself only.
#pragma once

#include <cstdint>
#include <optional>

// The cache factor of a still image and of a fresh start.
inline constexpr float kDefaultCacheFactor = 0.9f;

// What the command line says about the view. Values not given leave the viewer's own.
struct StartView {
  std::optional<int32_t> zoom;    // clamped to 1..8
  std::optional<int32_t> shrink;  // at least 1
  std::optional<float> cacheFactor;
  bool cineonToLinear = false;  // lookups on, Cineon to linear
  float gamma = 1.0f;           // on every channel; other than 1 turns the lookups on
  int32_t rate = 25;            // frames per second, also the rate Ctrl returns to
};

// Applies the values, clamps zoom and shrink, makes the zoom the initial one and builds the
// lookup tables.
void ApplyStartView(const StartView& start);

// View state, play state and cache factor as at start-up.
void ResetStartValues();

// The view size an argument starts with, or is set back to after it.
void SetViewSize(int32_t zoom, int32_t shrink);
// The zoom Ctrl with keypad 5 returns to and zooming out stops at.
void SetInitialZoom(int32_t zoom);
void SetCacheFactor(float factor);
