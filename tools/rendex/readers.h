// rendex's format readers: one file per format, one table row per reader, tried in order.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/limits.h"
#include "common/raster.h"
#include "look/look.h"

namespace pixmo::tools {

enum class ReadResult {
  Ok,
  Failed,       // the file is of this format but broken: `error` says why
  Unsupported,  // a variant this reader does not handle: another converter may
  Truncated,    // the file ends before its pixels do: `error` says where
};

// What a reader is asked for and what it says about its source beside the picture.
struct ReadContext {
  Look look;
  // The source in a few lines (format, samples, compression, windows, layers), carried in the
  // stream's annotations for -v -c and --json -c.
  std::vector<std::string> notes;
  // The look's curve, made the first time a float source needs it; null with `error` set
  // when the look cannot be applied.
  const ByteCurve* curve(std::string& error);
  // One row of linear float samples (1 grey, 2 grey+alpha, 3 RGB, 4 RGBA) through the look
  // into 8-bit RGBA; `multiplied`: colour multiplied by alpha, divided before the look.
  bool floatRow(const float* src, int channels, uint32_t width, uint8_t* dst, std::string& error,
                bool multiplied = false);

 private:
  std::unique_ptr<ByteCurve> curve_;
  std::string curveError_;
  std::vector<float> slots_, scratch_;
};

struct Reader {
  const char* name;
  // `head` holds the first bytes of the file (fewer when the file is shorter).
  bool (*identify)(const char* path, const uint8_t* head, size_t length);
  ReadResult (*read)(const char* path, ReadContext& context, Raster& out, std::string& error);
};

// Ends with a row whose name is null.
extern const Reader kReaders[];

bool identifyPng(const char*, const uint8_t*, size_t);
ReadResult readPng(const char*, ReadContext&, Raster&, std::string&);
bool identifyJpeg(const char*, const uint8_t*, size_t);
ReadResult readJpeg(const char*, ReadContext&, Raster&, std::string&);
bool identifyTiff(const char*, const uint8_t*, size_t);
ReadResult readTiff(const char*, ReadContext&, Raster&, std::string&);
bool identifyExr(const char*, const uint8_t*, size_t);
ReadResult readExr(const char*, ReadContext&, Raster&, std::string&);
// One line per viewable layer of an OpenEXR file: its name, then its channels.
bool listExrLayers(const char* path, std::string& lines, std::string& error);
bool identifyPnm(const char*, const uint8_t*, size_t);
ReadResult readPnm(const char*, ReadContext&, Raster&, std::string&);
bool identifyStb(const char*, const uint8_t*, size_t);
ReadResult readStb(const char*, ReadContext&, Raster&, std::string&);

}  // namespace pixmo::tools
