// Command-line settings and the option scanner.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "viewer/frame_look.h"

struct Options {
  int32_t borderOff = 0;
  int32_t fullResolution = 0;
  int32_t singleFileAnimation = 0;
  int32_t display = 1;
  std::string project;  // empty until the scan or the environment sets it
  std::string projectRoot;
  int32_t sequenceMode = 0;
  int32_t sequenceDelay = 0;
  int32_t forceZInAnimation = 0;
  int32_t analyse = 0;
  int32_t demo = 0;
  int32_t entropy = 0;
  int32_t skipMissingFirst = 0;
  float gamma = 1.0f;
  int32_t depthLimit = -16;
  int32_t padFrameNumbers = 0;
  int32_t testMode = 0;
  int32_t verbose = 0;
  int32_t waitForImage = 0;
  int32_t loadZ = 1;
  int32_t animationFlag = 0;
  std::string soundFile;       // --sound: the animation's sound track
  int32_t controlBar = 0;      // --control-bar: the control bar is shown from the start
  int32_t verify = 0;          // --verify: every frame decoded and judged, no window
  int32_t json = 0;            // --json: descriptions and verify results as JSON Lines
  int32_t watch = 0;           // --watch: the sequence's folder is watched for frames written
  int32_t watchTimeout = 600;  // --watch-timeout: seconds --verify -w --watch waits for frames
};

// What the options say about the argument being loaded and about the view. FinishOptions
// hands the view's part to the viewer (viewer/start_values.h); what was not given leaves the
// viewer's own value.
struct StartSettings {
  int32_t isAnimation = 0;
  std::string rateText;  // as typed after -r; empty when not given
  bool rateGiven = false;
  std::optional<int32_t> zoom;       // -m
  std::optional<int32_t> shrink;     // -s
  std::optional<float> cacheFactor;  // -k, scaled
  bool cineonToLinear = false;       // -K
  FrameLook look;                    // --layer, --transform, --exposure
};

// The -n / -N range given among the options.
struct OptionRange {
  bool given = false;
  int32_t start = 1, end = 1, step = 1;
};

extern Options gOptions;
extern StartSettings gStart;
extern OptionRange gOptionRange;

// The six prefixes tried in order when an image file is opened.
struct SearchPrefixes {
  std::array<std::string, 6> entry;
  void build(const std::string& root, const std::string& project);
};
extern SearchPrefixes gSearchPrefixes;

constexpr const char* kOptionString = "G:C::::BR::CSpfFtadehctvwzZT:g:b:k:l:m:r:s:W:P:n:::N:::DK";

// Scanner state kept between calls of ParseOptions.
struct OptionScanner {
  int index = 1;              // next argument of argv
  const char* pos = nullptr;  // inside the argument being scanned; null when none
  char follow = 0;            // character after the last letter in the option string
  const char* arg = nullptr;  // argument of the last letter that takes one
};

// Next option letter, 0 for a letter outside `optionString`, -1 when the options end.
int ParseOptions(OptionScanner& s, int argc, char** argv, const char* optionString);

// Long options: a whole argument "--name" (or "--name=value", or "--name value"
// when the option takes a value) among the letters. Codes lie above the letters.
enum LongOptionCode {
  kLongVersion = 0x100,
  kLongSound,
  kLongControlBar,
  kLongVerify,
  kLongJson,
  kLongLayer,
  kLongTransform,
  kLongExposure,
  kLongWatch,
  kLongWatchTimeout,
  kLongOcioView,
};
struct LongOption {
  const char* name;
  int code;                 // a letter of the option string, or a LongOptionCode
  const char* valueName;    // null when the option takes no value
  const char* description;  // for the manual page
};
extern const LongOption kLongOptions[];

// Reads the options of argv the way the program does. On the usage path the
// function returns Usage, on the help path Help, for --version Version; for a
// long option nobody knows UnknownLong with `firstFile` at that argument;
// otherwise Ok and `firstFile` is the index of the first non-option argument.
enum class ScanResult { Ok, Usage, Help, Version, UnknownLong };
ScanResult ScanOptions(int argc, char** argv, int& firstFile);

// Everything derived after the scan: rate, clamps, prefixes from the
// environment, the view settings and lookup tables.
void FinishOptions();

// Resets all option-driven state to the start-up defaults (for a fresh run).
void ResetOptions();

// Rate text to frames per second: pal 25, film 24, a positive integer, else 30.
int32_t RateFromText(const char* text);

// The standard decimal conversions: sign and leading digits, 0 when none.
int32_t ReadInt(const char* text);
double ReadFloat(const char* text);

// A message box of the window layer; standard error until a window exists.
void ShowMessageBox(const char* text, const char* title);
extern void (*gMessageBoxHook)(const char* text, const char* title);
