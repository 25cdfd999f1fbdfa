// samplegen: writes test pictures as native image streams with pixmo's own writer. It is
// pixmo's default test command (pixmo -d reads its standard output) and makes fixtures and
// numbered sequences for tests and the demo.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "clicks.h"
#include "common/guard.h"
#include "common/native_out.h"
#include "common/program_info.h"
#include "patterns.h"

using namespace pixmo::tools;

namespace {

// The stream is a parameter because requested help goes to the standard output and help after a
// mistake to the standard error. The pattern list is read from kPatterns, so a new table row shows
// up here by itself.
void usage(FILE* to) {
  fprintf(to,
          "usage: samplegen [options] > image.iff\n"
          "       samplegen [options] -o name.#.iff -n start end [step]\n"
          "  -W width     picture width (default 640)\n"
          "  -H height    picture height (default 480)\n"
          "  -p pattern   one of:\n");
  for (const Pattern* p = kPatterns; p->name; ++p)
    fprintf(to, "                 %-6s %s\n", p->name, p->description);
  fprintf(to,
          "  -C RRGGBB    colour of the solid pattern\n"
          "  -M           no matte (the default has one)\n"
          "  -a           matte only\n"
          "  -g           black and white (one grey channel)\n"
          "  -z           add a Z plane\n"
          "  -t           12-bit colour (RGB2 chunks with the low bits)\n"
          "  -c N         compression: 0 none, 1 run lengths, 2 QRL header over plain tiles;\n"
          "               also holds on a pipe (by default tiles on a pipe are plain)\n"
          "  -f N         frame number (default: $FRAME, else 1)\n"
          "  -o NAME      write to NAME instead of the standard output; the last run of #\n"
          "               in NAME becomes the frame number padded to four digits, as pixmo\n"
          "               reads it (shot.#.iff: shot.0001.iff), a run of @ the number padded\n"
          "               to the run's length (shot.@.iff: shot.1.iff); in a sequence\n"
          "               without either, \".N\" is appended\n"
          "  -n S E [ST]  with -o, frames S to E by ST (default 1)\n"
          "  -S NAME      also write a sound track for the frames to NAME (WAVE, 44100 Hz):\n"
          "               a click at the start of every 24th frame at 24 frames per second\n"
          "  -h, --help   this text\n"
          "  --version    the version\n");
}

// Accepts a decimal number only if the whole text is used and it lies in lo..hi; otherwise `out`
// keeps its value. A null text is refused, so the result of value() can be passed straight in.
// errno is cleared first because strtol sets it on overflow but does not reset it.
bool number(const char* text, long lo, long hi, long& out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  errno = 0;
  long v = strtol(text, &end, 10);
  if (*end || errno || v < lo || v > hi) return false;
  out = v;
  return true;
}

// The frame's name as pixmo builds it from the same pattern: any run of # is four digits
// (more when the number needs them), a run of @ as many digits as it has.
std::string frameName(const std::string& pattern, long frame) {
  // Only the last run of marks is replaced, and it ends at the last # or @ in the name. Frame 12
  // turns shot.##.iff into shot.0012.iff and shot.@@@.iff into shot.012.iff; a minus sign counts
  // towards the width.
  size_t last = pattern.find_last_of("#@");
  if (last == std::string::npos) return pattern + "." + std::to_string(frame);
  const char mark = pattern[last];
  size_t first = last;
  while (first > 0 && pattern[first - 1] == mark) --first;
  const int width = mark == '#' ? 4 : int(last - first + 1);
  char digits[32];
  snprintf(digits, sizeof digits, "%0*ld", width, frame);
  return pattern.substr(0, first) + digits + pattern.substr(last + 1);
}

struct Settings {
  long width = 640, height = 480;
  const Pattern* pattern = kPatterns;
  PatternParams params;
  bool matte = true, matteOnly = false, grey = false, depth = false, twelveBit = false;
  // -1 means that -c was not given, which writeFrame tells apart from an explicit 0.
  long compression = -1;
  const char* output = nullptr;
  const char* sound = nullptr;
  bool sequence = false;
  long start = 1, end = 1, step = 1;
};

// Builds one picture from scratch and writes it; a null path stands for the standard output.
// Failures are reported here, so callers only have to turn false into an exit status.
bool writeFrame(const Settings& s, long frame, const char* path) {
  Raster raster;
  raster.grey = s.grey;
  raster.hasAlpha = s.matte;
  raster.hasDepth = s.depth;
  std::string error;
  if (!raster.allocate(uint32_t(s.width), uint32_t(s.height), error)) {
    fprintf(stderr, "samplegen: %s\n", error.c_str());
    return false;
  }
  std::vector<uint8_t> low;
  // Zeroed and as large as rgba, since patterns other than the ramp leave it untouched and then
  // simply have no low bits.
  if (s.twelveBit) low.assign(raster.rgba.size(), 0);
  PatternParams params = s.params;
  // The frame is set in a copy, so the shared settings stay the same through a sequence.
  params.frame = int(frame);
  s.pattern->fill(raster, params, s.twelveBit ? &low : nullptr);

  NativeOptions options;
  options.compression = int(s.compression);
  // Any explicit -c, even 0, also holds on a pipe.
  options.compressOnPipe = s.compression >= 0;
  options.matteOnly = s.matteOnly;
  options.lowBits = s.twelveBit ? low.data() : nullptr;
  if (!writeNative(path, raster, error, options)) {
    fprintf(stderr, "samplegen: %s: %s\n", path ? path : "stdout", error.c_str());
    return false;
  }
  return true;
}

}  // namespace

// Returns 0 when done or after help, 1 when a file could not be written and 2 for a bad command
// line.
int run(int argc, char** argv) {
  Settings s;
  // Read before the options so that -f overrides it; a value that is not a valid number is ignored
  // and the default frame stays.
  if (const char* env = getenv("FRAME")) {
    long f;
    if (number(env, -999999999, 999999999, f)) s.params.frame = int(f);
  }
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    // Takes the next argument and moves i past it, or gives null at the end. An option whose value
    // is refused matches no later branch and reaches the final else, where `a` still names the
    // option.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    long v = 0;
    if (!strcmp(a, "-W") && number(value(), 1, 65535, v))
      s.width = v;
    else if (!strcmp(a, "-H") && number(value(), 1, 65535, v))
      s.height = v;
    else if (!strcmp(a, "-p")) {
      const char* name = value();
      s.pattern = name ? findPattern(name) : nullptr;
      if (!s.pattern) {
        fprintf(stderr, "samplegen: unknown pattern %s\n", name ? name : "(none)");
        usage(stderr);
        return 2;
      }
    } else if (!strcmp(a, "-C")) {
      const char* c = value();
      char* end = nullptr;
      unsigned long rgb = c ? strtoul(c, &end, 16) : 0;
      // Both checks count: the length refuses F00, and the end pointer refuses 12345G.
      if (!c || *end || strlen(c) != 6) {
        fprintf(stderr, "samplegen: -C wants a colour RRGGBB\n");
        return 2;
      }
      s.params.colour = uint32_t(rgb);
    } else if (!strcmp(a, "-M"))
      s.matte = false;
    else if (!strcmp(a, "-a"))
      s.matteOnly = true;
    else if (!strcmp(a, "-g"))
      s.grey = true;
    else if (!strcmp(a, "-z"))
      s.depth = true;
    else if (!strcmp(a, "-t"))
      s.twelveBit = true;
    else if (!strcmp(a, "-c") && number(value(), 0, 2, v))
      s.compression = v;
    else if (!strcmp(a, "-f") && number(value(), -999999999, 999999999, v))
      s.params.frame = int(v);
    else if (!strcmp(a, "-S") && (s.sound = value())) {
    } else if (!strcmp(a, "-o") && (s.output = value())) {
    } else if (!strcmp(a, "-n") && number(value(), 0, 999999999, s.start) &&
               number(value(), 0, 999999999, s.end)) {
      s.sequence = true;
      // The step is optional, so the next argument is looked at first and used up only if it is a
      // number from 1 up. In -n 1 9 -z the -z is left for the next round. A step of at least 1
      // also keeps the frame loop moving forward.
      if (i + 1 < argc && number(argv[i + 1], 1, 999999999, v)) s.step = v, ++i;
    } else if (!strcmp(a, "-h")) {
      usage(stdout);
      return 0;
    } else {
      fprintf(stderr, "samplegen: bad option or value at %s\n", a);
      usage(stderr);
      return 2;
    }
  }
  // Checked after all options are read, so -n and -o may come in either order.
  if (s.sequence && !s.output) {
    fprintf(stderr, "samplegen: -n needs -o\n");
    return 2;
  }
  if (s.sequence && s.end < s.start) {
    fprintf(stderr, "samplegen: the end frame %ld is before the start %ld\n", s.end, s.start);
    return 2;
  }
  if (s.sound) {
    ClickTrack track;
    // Counts the pictures written, not the span of their numbers: 1 to 10 by 3 gives 1, 4, 7 and
    // 10, so 9 / 3 + 1 = 4 frames of sound.
    track.frames = s.sequence ? (s.end - s.start) / s.step + 1 : 1;
    std::string error;
    // The sound comes before the pictures, so a failure here ends the run with no picture written.
    if (!writeClickTrack(s.sound, track, error)) {
      fprintf(stderr, "samplegen: %s: %s\n", s.sound, error.c_str());
      return 1;
    }
  }
  if (!s.sequence) {
    std::string name = s.output ? std::string(s.output) : std::string();
    // A single picture's name without a mark is used as it stands; frameName would append the
    // frame number, which is wanted only in a sequence.
    if (name.find_first_of("#@") != std::string::npos) name = frameName(name, s.params.frame);
    return writeFrame(s, s.params.frame, s.output ? name.c_str() : nullptr) ? 0 : 1;
  }
  // Stops at the first frame that fails and leaves the earlier files in place.
  for (long f = s.start; f <= s.end; f += s.step)
    if (!writeFrame(s, f, frameName(s.output, f).c_str())) return 1;
  return 0;
}

int main(int argc, char** argv) {
  if (HelpOrVersion(argc, argv, "samplegen", usage)) return 0;
  return guarded("samplegen", "picture", [&] { return run(argc, argv); });
}
