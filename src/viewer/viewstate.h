// The viewer's display settings and its four 256-entry lookup tables.
// One process-wide instance of each; the shell sets the start-up values,
// the interactive loop changes them through the operations in lookups.h.
#pragma once

#include <cstdint>

// Per-channel arrays are indexed 0 blue, 1 green, 2 red.
enum ChannelIndex { CH_BLUE = 0, CH_GREEN = 1, CH_RED = 2 };

// viewMode codes.
enum ViewModeCode {
  VIEW_MATTE = 0,
  VIEW_BLUE = 1,
  VIEW_GREEN = 2,
  VIEW_RED = 3,
  VIEW_COLOR = 4,
  VIEW_Z = 5,
  VIEW_LUMINANCE = 6,
  VIEW_INV_BUMP = 7,
  VIEW_BUMP = 8,
};

struct ViewState {
  int32_t viewMode = VIEW_COLOR;
  int32_t bumpSource = -1;
  int32_t bumpKind = 0;           // 1 after an inverted bump, 2 after a normal one
  int32_t lastViewKey = 0;        // replayed after each frame change
  int32_t controlPlane = 0;       // 0 all three, 1 blue, 2 green, 3 red
  int32_t controlComplement = 0;  // act on the complementary pair of controlPlane
  float luminance[3] = {1.0f, 1.0f, 1.0f};
  float gamma[3] = {1.0f, 1.0f, 1.0f};
  float saturation[3] = {1.0f, 1.0f, 1.0f};
  float offset[3] = {0.0f, 0.0f, 0.0f};  // in units of 1/255
  int32_t negate[3] = {0, 0, 0};
  int32_t matteReverse = 0;
  int32_t cineonToLinear = 0;
  int32_t cineonFromLog = 0;
  int32_t lookupActive = 0;
  float bumpGain = -0.1f;
  int32_t bumpColor = 0;  // 0..256, 256 = the full image colour
  int32_t zLog = 0;
  int32_t zoom = 1;
  int32_t initialZoom = 1;
  int32_t shrink = 1;
  float scrollX = 0.0f;
  float scrollY = 0.0f;
  int32_t marginX = 0;
  int32_t marginY = 0;
  int32_t doubleBuffer = 0;
  int32_t paintLines = 1;
};

// Background of the image window: red = green = blue = 0x20.
inline constexpr uint8_t kBackgroundLevel = 0x20;

// Four tables in one block: 0 identity (matte), 1 blue, 2 green, 3 red.
// Table t applies to pixel byte 3 - t of a red, green, blue, matte pixel.
// The same order is the decoder's per-slot order (A, B, G, R), so the tables
// can be installed as the decode-time lookups as they are.
struct LookupTables {
  uint8_t table[4][256];
};

extern ViewState viewState;
extern LookupTables lookupTables;

// The margins and scroll position the display geometry decides while an image is read.
void SetViewMargins(int32_t x, int32_t y);
void SetViewScroll(float x, float y);

// Modifier keys held with a key press (read from the event state by the loop).
struct Modifiers {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
};
