/*
 * Turns the command line into settings in two steps. ScanOptions moves one OptionScanner along the
 * arguments, offering each position first to the long-option parser and then to the letter parser,
 * and stores the results in gOptions, gStart and gOptionRange. FinishOptions then fills gaps from
 * the environment and passes the start settings on, so it has to follow the scan. A scan changes
 * only what its options name, which is why ResetOptions exists to restore the defaults.
 */
#include "shell/options.h"

#include <strings.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "shell/loader.h"
#include "viewer/playback.h"
#include "viewer/start_values.h"

Options gOptions;
// The zoom, shrink, cache, rate and look values gathered here are passed on only by FinishOptions.
StartSettings gStart;
OptionRange gOptionRange;
SearchPrefixes gSearchPrefixes;

static void MessageBoxToStderr(const char* text, const char* title) {
  std::fprintf(stderr, "%s: %s\n", title, text);
}
// Prints to standard error until replaced; main installs a window version before ShellMain runs,
// so messages raised during the scan use it too.
void (*gMessageBoxHook)(const char* text, const char* title) = MessageBoxToStderr;

void ShowMessageBox(const char* text, const char* title) { gMessageBoxHook(text, title); }

// Reads leading decimal digits and ignores what follows: "12abc" is 12, and null or text without a
// number is 0. Values beyond 32 bits are clamped, so 3000000000 gives INT32_MAX rather than a
// wrapped negative.
int32_t ReadInt(const char* text) {
  if (!text) return 0;
  errno = 0;
  long v = std::strtol(text, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Like ReadInt, gives 0 for null or for text that does not start with a number.
double ReadFloat(const char* text) { return text ? std::strtod(text, nullptr) : 0.0; }

// Frames per second from a name or a number. Null counts as "pal", and whatever is neither a known
// name nor a positive number gives 30, so "ntsc" reaches 30 through ReadInt's 0. Fractions are
// cut: "29.97" is 29.
int32_t RateFromText(const char* text) {
  if (!text || !strcasecmp(text, "pal")) return 25;
  if (!strcasecmp(text, "film")) return 24;
  int32_t r = ReadInt(text);
  return r > 0 ? r : 30;
}

// The root and project are joined as given, with the slashes added here, so neither needs one at
// its end.
void SearchPrefixes::build(const std::string& root, const std::string& project) {
  entry[0] = "";
  entry[1] = "./";
  entry[2] = root + "/image/" + project + "/";
  entry[3] = root + "/tex/" + project + "/";
  entry[4] = root + "/image/";
  entry[5] = root + "/tex/";
}

// Returns the next option letter, 0 for a letter not in optionString or a lone dash, and -1 when
// the options end. s.pos points at the rest of a letter cluster, or is null between arguments. For
// "-vc" the first call returns 'v' and leaves pos at "c"; the second returns 'c' and moves index
// on.
int ParseOptions(OptionScanner& s, int argc, char** argv, const char* optionString) {
  if (s.index >= argc) return -1;
  if (!s.pos || s.follow == ':') {
    const char* a = argv[s.index];
    // The first argument without a dash ends the options; index stays on it and becomes the first
    // file.
    if (a[0] != '-') return -1;
    s.pos = a + 1;
    if (*s.pos == '-') ++s.pos;
  } else if (*s.pos == '-') {
    ++s.pos;
  }
  s.follow = 0;
  s.arg = nullptr;

  char c = *s.pos;
  if (c == '\0') {  // a lone "-" or "--"
    ++s.index;
    s.pos = nullptr;
    return 0;
  }
  ++s.pos;
  // The index moves on as soon as a cluster is used up, so that a value in a separate argument is
  // already at argv[s.index] below.
  if (*s.pos == '\0') {
    ++s.index;
    s.pos = nullptr;
  }
  const char* hit = std::strchr(optionString, c);
  if (!hit) return 0;
  s.follow = hit[1];
  if (s.follow == ':') {
    // "-g2.2" and "-g 2.2" are equivalent: a value is the rest of the cluster if there is one,
    // otherwise the whole next argument, even one that starts with a dash.
    if (s.pos) {  // rest of this argument
      s.arg = s.pos;
      ++s.index;
      s.pos = nullptr;
    } else {
      if (s.index >= argc) return -1;
      s.arg = argv[s.index++];
    }
  }
  // The cast keeps the result from going negative, so no letter can be mistaken for the -1 that
  // ends the scan.
  return static_cast<unsigned char>(c);
}

// gSearchPrefixes is left alone because FinishOptions rebuilds it completely.
void ResetOptions() {
  gOptions = Options{};
  gStart = StartSettings{};
  ResetStartValues();
  gOptionRange = OptionRange{};
}

// A non-null valueName makes a value mandatory. A code that is a letter, like 'h', shares the
// short option's case in ScanOptions; codes must avoid 0, -1 and -2, which ParseLongOption uses as
// results. Descriptions are plain text that ManPage escapes.
const LongOption kLongOptions[] = {
    {"help", 'h', nullptr, "The help pages, as -h."},
    {"version", kLongVersion, nullptr, "Prints the version and ends."},
    {"sound", kLongSound, "FILE",
     "Plays FILE (WAVE, AIFF or AIFF-C) as the sound track of the animation, as Import Sound "
     "does."},
    {"control-bar", kLongControlBar, nullptr, "Shows the control bar from the start."},
    {"verify", kLongVerify, nullptr,
     "Decodes every frame of the named sequences or files without a window and reports each (ok, "
     "missing, unreadable, truncated, damaged, different) and a summary; status 0 only when every "
     "frame is ok, 1 otherwise, 2 on usage errors."},
    {"json", kLongJson, nullptr,
     "With -c, -v or --verify: one JSON object per file (JSON Lines) on standard output instead of "
     "the text."},
    {"layer", kLongLayer, "NAME",
     "Shows the layer NAME of multi-layer files (OpenEXR layers, parts and views; rendex --list "
     "FILE names them) on every frame."},
    {"transform", kLongTransform, "srgb|raw|ocio",
     "How float samples (OpenEXR, HDR, float TIFF) become 8 bits: srgb (the default) the sRGB "
     "curve, raw the linear values clamped, ocio the default display and view of the OpenColorIO "
     "config named by $OCIO. Integer sources are shown as stored."},
    {"exposure", kLongExposure, "STOPS",
     "Multiplies float colour by 2^STOPS before the transform (0 by default)."},
    {"ocio-view", kLongOcioView, "DISPLAY/VIEW",
     "The display and view of --transform ocio, instead of the config's defaults."},
    {"watch", kLongWatch, nullptr,
     "Watches the folder of the sequence being played: frames written there join the range, a "
     "frame rewritten is read again; with --verify -w, frames not yet written are waited for up "
     "to the range's end and each is reported as it completes."},
    {"watch-timeout", kLongWatchTimeout, "SECONDS",
     "How long --verify -w --watch waits, in all, for frames not yet written (600 by default); "
     "those still missing then are reported missing."},
    {nullptr, 0, nullptr, nullptr},
};

namespace {
// At the start of an argument "--name...": the option's code and its value in
// `s.arg`, -1 when the value is missing, -2 for an unknown name. 0 when the
// argument is no long option ("--" alone stays the letter scanner's).
int ParseLongOption(OptionScanner& s, int argc, char** argv) {
  // A non-null pos means the letter scanner is still inside a cluster, which has to be finished
  // first.
  if (s.pos || s.index >= argc) return 0;
  const char* a = argv[s.index];
  if (std::strncmp(a, "--", 2) != 0 || a[2] == '\0') return 0;
  const char* name = a + 2;
  const char* equals = std::strchr(name, '=');
  // Only the part before the first '=' is compared, and its length must match exactly, so
  // "--watch" does not select "watch-timeout". In "--layer=a=b" the value is "a=b".
  const size_t length = equals ? size_t(equals - name) : std::strlen(name);
  for (const LongOption* o = kLongOptions; o->name; ++o) {
    if (std::strlen(o->name) != length || std::strncmp(o->name, name, length) != 0) continue;
    ++s.index;
    s.arg = nullptr;
    // The value follows '=' or is the next argument, taken whatever it starts with, so "--exposure
    // -2" works.
    if (o->valueName) {
      if (equals)
        s.arg = equals + 1;
      else if (s.index < argc)
        s.arg = argv[s.index++];
      else
        return -1;
    } else if (equals) {
      --s.index;  // the caller names the argument at s.index
      return -2;  // a value where none belongs is as unknown as a wrong name
    }
    return o->code;
  }
  return -2;
}
}  // namespace

// firstFile is set only for Ok, where it indexes the first file name, and for UnknownLong, where
// it indexes the offending argument. Help, version and usage errors return at once, with the
// options before them already stored.
ScanResult ScanOptions(int argc, char** argv, int& firstFile) {
  OptionScanner s;
  int c;
  for (;;) {
    c = ParseLongOption(s, argc, argv);
    if (c == -2) {
      firstFile = s.index;
      return ScanResult::UnknownLong;
    }
    if (c == -1) return ScanResult::Usage;
    // Letters are tried only when no long option starts here; the scanner is shared, so either
    // parser leaves the index where the other goes on.
    if (c == 0 && (c = ParseOptions(s, argc, argv, kOptionString)) == -1) break;
    switch (c) {
      case kLongVersion:
        return ScanResult::Version;
      case kLongSound:
        gOptions.soundFile = s.arg ? s.arg : "";
        break;
      case kLongControlBar:
        gOptions.controlBar = 1;
        break;
      case kLongVerify:
        gOptions.verify = 1;
        break;
      case kLongJson:
        gOptions.json = 1;
        break;
      case kLongWatch:
        gOptions.watch = 1;
        break;
      case kLongWatchTimeout: {
        char* end = nullptr;
        const long seconds = s.arg ? std::strtol(s.arg, &end, 10) : -1;
        // The whole text must be a number from 0 to 604800, a week in seconds. "10s" fails on the
        // character left at end, and the test for empty text is needed because strtol would read
        // it as 0.
        if (!s.arg || !*s.arg || *end || seconds < 0 || seconds > 86400 * 7) {
          std::fprintf(stderr, "pixmo: --watch-timeout %s: not a number of seconds\n",
                       s.arg ? s.arg : "");
          return ScanResult::Usage;
        }
        gOptions.watchTimeout = int32_t(seconds);
        break;
      }
      case kLongLayer:
        gStart.look.layer = s.arg ? s.arg : "";
        break;
      case kLongTransform:
        if (!ParseLookTransform(s.arg, gStart.look.transform)) {
          std::fprintf(stderr, "pixmo: --transform %s: not srgb, raw or ocio\n", s.arg);
          return ScanResult::Usage;
        }
        break;
      case kLongOcioView:
        // Only the presence of a slash is checked here, not whether such a display or view exists.
        if (!s.arg || !std::strchr(s.arg, '/')) {
          std::fprintf(stderr, "pixmo: --ocio-view %s: not DISPLAY/VIEW\n", s.arg ? s.arg : "");
          return ScanResult::Usage;
        }
        gStart.look.ocioView = s.arg;
        break;
      case kLongExposure:
        if (!ParseExposure(s.arg, gStart.look.exposure)) {
          std::fprintf(stderr, "pixmo: --exposure %s: not a number of stops from -64 to 64\n",
                       s.arg);
          return ScanResult::Usage;
        }
        break;
      case 'B':
        gOptions.borderOff = 1;
        break;
      case 'C':
        ShowMessageBox("-C option not supported", "Pixmo");
        break;
      case 'R':
        ShowMessageBox("-R option not supported", "Pixmo");
        break;
      case 'D':
        ShowMessageBox("Stereo Mode Not Supported", "Pixmo");
        break;
      case 'F':
        gOptions.fullResolution = 1;
        break;
      case 'G': {
        char buf[64];
        // Going through a number normalises the text: "2.20" is exported as "2.2". Child processes
        // inherit the variable, and an existing value is replaced.
        std::snprintf(buf, sizeof buf, "%g", ReadFloat(s.arg));
        setenv("RLAGAMMA", buf, 1);
        break;
      }
      case 'K':
        gStart.cineonToLinear = true;
        break;
      case 'N':
      case 'n':
        if (c == 'N') gOptions.singleFileAnimation = 1;
        gOptionRange.start = ReadInt(s.arg);
        // The start came as the option's value; end and step are the next two arguments, and at
        // least one more must follow. In "pixmo -n 1 10 2 shot", index is 3 and argc 6, so 3 + 2 <
        // 6 holds and the scan resumes at "shot".
        if (s.index + 2 < argc) {
          gOptionRange.end = ReadInt(argv[s.index]);
          gOptionRange.step = ReadInt(argv[s.index + 1]);
          s.index += 2;
          gOptionRange.given = true;
          gStart.isAnimation = 1;
          // Settings apply in command-line order: this undoes an earlier -c, while a later one
          // still turns the display off.
          gOptions.display = 1;
        } else {
          return ScanResult::Usage;
        }
        break;
      case 'P':
        gOptions.project = s.arg;
        break;
      case 'S':
        gOptions.sequenceMode = 1;
        break;
      case 'T':
        // A negative delay counts as 0.
        gOptions.sequenceDelay = ReadInt(s.arg) < 0 ? 0 : ReadInt(s.arg);
        break;
      case 'W':
        gOptions.projectRoot = s.arg;
        break;
      case 'Z':
        gOptions.forceZInAnimation = 1;
        break;
      case 'a':
        gOptions.analyse = 1;
        break;
      case 'c':
        gOptions.display = 0;
        break;
      case 'd':
        gOptions.demo = 1;
        break;
      case 'e':
        gOptions.entropy = 1;
        break;
      case 'f':
        gOptions.skipMissingFirst = 1;
        break;
      case 'g':
        gOptions.gamma = static_cast<float>(ReadFloat(s.arg));
        break;
      case 'h':
        return ScanResult::Help;
      case 'k':
        // The given factor is scaled down, so "-k 0.5" stores 0.45.
        gStart.cacheFactor = static_cast<float>(ReadFloat(s.arg) * 0.9);
        break;
      case 'l':
        gOptions.depthLimit = ReadInt(s.arg);
        break;
      case 'm':
        gStart.zoom = ReadInt(s.arg);
        break;
      case 'p':
        gOptions.padFrameNumbers = 1;
        break;
      case 'r':
        gStart.rateText = s.arg;
        gStart.rateGiven = true;
        break;
      case 's':
        gStart.shrink = ReadInt(s.arg);
        break;
      case 't':
        gOptions.testMode = 1;
        break;
      case 'v':
        gOptions.verbose = 1;
        break;
      case 'w':
        gOptions.waitForImage = 1;
        break;
      case 'z':
        gOptions.loadZ = 0;
        break;
      default:
        return ScanResult::Usage;  // 0, -b and letters without an effect
    }
  }
  firstFile = s.index;
  return ScanResult::Ok;
}

// Call once the scan has returned Ok. Values from the command line win over environment variables,
// which win over the built-in defaults.
void FinishOptions() {
  StartView view;
  view.zoom = gStart.zoom;
  view.shrink = gStart.shrink;
  view.cacheFactor = gStart.cacheFactor;
  view.cineonToLinear = gStart.cineonToLinear;
  view.gamma = gOptions.gamma;
  // The flag, not the text, tells whether -r was used; without it the null selects 25.
  view.rate = RateFromText(gStart.rateGiven ? gStart.rateText.c_str() : nullptr);
  ApplyStartView(view);
  SetFrameLook(gStart.look);
  if (gOptions.projectRoot.empty()) {
    const char* g = std::getenv("GRAPH");
    gOptions.projectRoot = g ? g : "/usr/users/graph";
  }
  if (gOptions.project.empty()) {
    const char* p = std::getenv("PROJ");
    gOptions.project = p ? p : ".";
  }
  // Built last because the root and project may only just have been filled in. With neither option
  // nor variable set, entry 2 is "/usr/users/graph/image/./".
  gSearchPrefixes.build(gOptions.projectRoot, gOptions.project);
  // Without a frame cache the lookups are applied once, while decoding.
  InstallDecodeLookups(cacheFactor <= 0.0f);
}
