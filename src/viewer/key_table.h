// The bindings of the image window in one table: which key, character or button does what,
// beside the words the help pages say about it. The window dispatches through the table and
// the help pages print their key lists from it, so the two cannot drift apart.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "display/events.h"
#include "viewer/viewstate.h"

struct ViewFrame;
struct ViewKeyResult;

// What a bound code does; the window carries it out (viewer/window/bindings.cpp).
enum class KeyAction : uint8_t {
  ScrubOrPan,
  PickPixel,
  Paint,
  Pause,
  Step,
  NextFrame,
  PreviousFrame,
  PlayBackward,
  PlayForward,
  Swing,
  RealTime,
  RateUp,
  RateDown,
  Reload,
  Write,
  Overwrite,
  SelectView,
  BumpGainUp,
  BumpGainDown,
  BumpColorUp,
  BumpColorDown,
  DitherOn,
  DitherOff,
  ToggleDoubleBuffer,
  ShowTiles,
  ResetLookups,
  Cineon,
  Negative,
  Print,
  LuminanceDown,
  LuminanceUp,
  GammaDown,
  GammaUp,
  SaturationDown,
  SaturationUp,
  OffsetDown,
  OffsetUp,
  PlaneRed,
  PlaneGreen,
  PlaneBlue,
  PlaneAll,
  Tracking,
  TrackingData,
  LuminanceCurve,
  Scroll,
  ResetView,
  ZoomIn,
  ZoomOut,
  ExposureStep,
  ExposureReset,
  LayerStep,
  CloseWindow,
  FitToWindow,
  FullScreen,
  PixelReadout,
  WheelZoom,
};

// The help page a row is listed on. Unlisted rows are bound but on no page: the pages keep
// the lists they have always had.
enum class KeyPage : uint8_t { Keyboard, Mouse, Lookups, Animation, Unlisted };

enum class RowKind : uint8_t {
  Keys,    // "keys : effect"; further lines of the effect stand under its first
  Remark,  // lines in the effects column, about the rows above
  Note,    // lines from the left margin; an empty note is a blank line
};

// What a view key shows. Adding a view mode is one such row and its select function
// (viewmodes.h), which checks that the frame has the view, draws it and sets viewMode.
struct ViewKey {
  int mode = -1;                    // the ViewModeCode it shows; -1 on other keys
  const char* label = "";           // the label bar's words for the view ("": none); a
                                    // bump's stand before its source's bump label
  const char* bumpLabel = nullptr;  // the label of a bump computed from the view (null: none)
  ViewKeyResult (*select)(int key, const ViewKey& view, Modifiers mods, ViewFrame& frame) = nullptr;
};

struct KeyCode {
  int code;  // a key code (vk::), a button (EV_*_BUTTON) or a character event (CharCode)
  KeyAction action;
  ViewKey view = {};  // SelectView codes only
};

struct KeyRow {
  KeyPage page;
  RowKind kind;
  const char* keys;    // Keys rows: the column before the colon; else ""
  const char* effect;  // plain text (a percent sign is one), lines split at '\n'
  std::vector<KeyCode> codes;
};

// The event code of a character a punctuation key produced.
constexpr int CharCode(char c) { return EV_CHAR_BASE + static_cast<unsigned char>(c); }

// Every row, in the order of the pages.
const std::vector<KeyRow>& KeyTable();

// The binding of an event code, nullptr when it has none. A punctuation key first pressed
// with Shift arrives as its shifted character and finds the binding of the plain one.
const KeyCode* FindKey(int code);

// The view key row of a view mode (the first such code), nullptr when no key shows it.
const ViewKey* ViewKeyOfMode(int mode);

// The lines a page lists, as printed (each ends with '\n').
std::string KeyList(KeyPage page);
