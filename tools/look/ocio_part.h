// The OpenColorIO side of the look, a module the converters load only when the ocio transform
// is asked for: the library and its own (a YAML parser and more) cost every converter process
// a few milliseconds of start-up otherwise, for every frame of a sequence.
#pragma once
#include <cstddef>

namespace pixmo::tools {

struct OcioPart {
  // The display/view transform of the config at `config` from its scene-linear role (else its
  // default colour space) both ways; `view` is "DISPLAY/VIEW" or empty for the config's
  // defaults. Null with a message in `error` (`size` bytes) when it cannot be made.
  void* (*open)(const char* config, const char* view, char* error, size_t size);
  // `n` pixels of three floats in place, the forward or the inverse transform.
  void (*apply)(void* transform, bool inverse, float* rgb, long n);
  void (*close)(void* transform);
};

// File name of the module: beside the converters in the build, in lib/pixmo under an install
// prefix.
inline constexpr const char* kOcioPartFile = "pixmo-ocio.so";

}  // namespace pixmo::tools

extern "C" {
const pixmo::tools::OcioPart* pixmo_ocio_part();
using OcioPartEntry = const pixmo::tools::OcioPart* (*)();
}
