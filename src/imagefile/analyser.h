// The per-chunk handler of image and sound forms: decodes image chunks into the picture when
// images are displayed and prints one-line descriptions when asked.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "imagefile/iff.h"

struct ImageReader;
struct ImageInfo;
struct SoundFormat;

// Receives what the descriptions say as values, for machine-readable output. Called whether or
// not anything is printed; quiet re-reads of the viewer call nothing.
struct DescriptionObserver {
  virtual ~DescriptionObserver() = default;
  virtual void header(const ImageInfo& info) = 0;
  virtual void text(int32_t id, const std::string& text) = 0;  // text chunks of <= 255 bytes
  virtual void sound(const SoundFormat& format, const std::string& compression) = 0;
  virtual void depthRange(float nearZ, float farZ) = 0;  // ZPLC
  virtual void icon(int width, int height) = 0;
  virtual void block(const IffFile& level) = 0;  // a traced block (-v)
};

// What the handler needs from the command line and the loader: a reader's settings. The shell
// keeps its reader's current before each parse (the form counters before each chunk).
struct AnalyserSettings {
  bool verbose = false;      // -v: descriptions are printed
  bool display = true;       // off with -c: tiles are decoded and placed, SSND is tested
  bool analyse = false;      // -a: tile rectangles are listed when tiles are not displayed
  bool entropy = false;      // -e: RGBA chunks feed the entropy histogram instead
  bool loadZ = true;         // off with -z: ZBUF chunks are not decoded
  bool reloadQuiet = false;  // a quiet re-read of the viewer: nothing printed, wanted form only
  int formCounter = 0;       // CIMG forms met in this parse
  int wantedForm = 0;        // the one wanted while re-reading
  DescriptionObserver* observer = nullptr;  // also told what is found, as values
  bool observeQuiet =
      false;  // the observer hears a quiet read too (a whole image read to be judged)
};

// Byte-value counts of the colour tiles of one file, for the histogram window. The loader
// takes it from its reader when the form is done and hands it on; whoever holds it last
// frees it.
struct EntropyHistogram {
  uint32_t counts[256] = {};
  uint64_t entropyByteCount = 0;
  std::string title;    // "Entropy analyzer : <image name>"
  int areaWidth = 532;  // window area, centred on the screen by the window
  int areaHeight = 320;
};

// What the last COMM chunk said.
struct SoundFormat {
  uint16_t channels = 0;
  uint32_t frames = 0;
  uint16_t sampleBits = 0;
  uint32_t rateHz = 0;
  bool sampleFormatKnown = false;
};

// Asks whether the sound output device can be opened for playback. Installed at start-up;
// without it the check behaves as if there were no device. Probed once per run.
using SoundDeviceProbe = bool (*)();
void setSoundDeviceProbe(SoundDeviceProbe probe);

constexpr int DESCRIPTION_SIZE = 512;

// The handler of one chunk of an image or sound form read by `reader`: headers and tiles go
// into the reader's picture, everything is described when its settings ask for it.
int chunkHandler(ImageReader* reader, IffFile* level);
struct ImageInfo;
void describeHeader(const ImageInfo& info, char* buffer);
int describeRegion(ImageReader* reader, IffFile* level, char* buffer);
int entropyCount(ImageReader* reader, IffFile* level);
// Reads a COMM chunk into `sound`; describes it into `buffer` when that is not null.
int describeSound(SoundFormat* sound, IffFile* level, char* buffer,
                  DescriptionObserver* observer = nullptr);
double extendedValue(const uint8_t* bytes);
int testSound(SoundFormat* sound, IffFile* level, int verbose);

// The trace line of a block on standard output: a dot per depth level, the identifier, the
// size (8 columns, or "Not yet written" / "Unknown"), the group type when there is one; "\n"
// when newline is set. The one place this line is written; callers decide whether to trace.
void traceBlock(const IffFile* level, bool newline);
