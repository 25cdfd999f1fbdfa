// morphix: the output converter. Reads one native image stream on the standard input and
// writes it as a file of the given type.
//   morphix -t TYPE NAME
// The file appears only once it is complete: it is written under a temporary name beside
// NAME and renamed at the end, so a failure leaves no file behind and keeps an older NAME.
// Float types (OpenEXR, Radiance HDR) get the inverse of the look in force (PIXMO_TRANSFORM,
// PIXMO_EXPOSURE, as the input converters take them), so a float file shown and written back
// keeps its look; with raw and no exposure the bytes are the values.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/guard.h"
#include "common/native_in.h"
#include "common/native_out.h"
#include "common/program_info.h"
#include "common/raster.h"
#include "imagefile/output_types.h"
#include "look/look.h"

using namespace pixmo::tools;
OIIO_NAMESPACE_USING

namespace {

// About this much of float rows per band written to OpenEXR (at least 16 rows, one zip block).
constexpr size_t kExrBandBytes = size_t(8) << 20;

const OutputType* findType(const char* type) { return FindOutputType(type); }

// The writer of a pipe must not die of a broken pipe when we refuse early: read it dry.
void drainInput() {
  if (isatty(STDIN_FILENO)) return;
  char buffer[65536];
  while (fread(buffer, 1, sizeof buffer, stdin) > 0) {}
}

std::string writeImage(const OutputType& type, const std::string& path, const Raster& raster,
                       const ByteCurve& curve) {
  if (!type.format) {
    std::string error;
    NativeOptions options;
    options.comment = "image written by pixmo";
    return writeNative(path.c_str(), raster, error, options) ? std::string() : error;
  }
  auto out = ImageOutput::create(type.format);
  if (!out) return "no writer for this type: " + OIIO::geterror();
  const bool alpha = raster.hasAlpha && out->supports("alpha");
  // OpenEXR always gets float samples, with or without a depth plane; HDR is float too.
  const bool exr = !strcmp(type.format, "openexr");
  const bool floatType = exr || !strcmp(type.format, "hdr");
  const bool depth = raster.hasDepth && exr;
  // Grey pictures go out as RGB: every writer takes that, not every one takes one channel.
  const int channels = 3 + (alpha ? 1 : 0) + (depth ? 1 : 0);
  ImageSpec spec(int(raster.width), int(raster.height), channels,
                 floatType ? TypeDesc::FLOAT : TypeDesc::UINT8);
  spec.channelnames.clear();
  for (const char* n : {"R", "G", "B"}) spec.channelnames.push_back(n);
  // The native picture's colour is straight. OpenEXR holds colour multiplied by alpha (its
  // readers multiply nothing themselves), so it is multiplied here; the other types keep it
  // straight.
  const bool multiply = alpha && exr;
  if (alpha) {
    spec.alpha_channel = int(spec.channelnames.size());
    spec.channelnames.push_back("A");
    if (!multiply) spec.attribute("oiio:UnassociatedAlpha", 1);
  } else {
    spec.alpha_channel = -1;
  }
  if (depth) {
    spec.z_channel = int(spec.channelnames.size());
    spec.channelnames.push_back("Z");
  }
  // This libtiff refuses OpenImageIO's Exif directory; the picture does not need one.
  spec.attribute("tiff:write_exif", 0);
  if (!out->open(path, spec)) return out->geterror();

  // Rows go out a band at a time, so that no second copy of the picture is made; OpenEXR
  // compresses a band's blocks on its threads at once (one row at a time leaves it one).
  bool ok = true;
  const size_t rowSamples = size_t(raster.width) * channels;
  const uint32_t bandRows =
      floatType
          ? uint32_t(std::min<size_t>(
                std::max<size_t>(kExrBandBytes / (rowSamples * sizeof(float)), 16), raster.height))
          : 1;
  std::vector<float> floats(floatType ? rowSamples * bandRows : 0);
  std::vector<float> linear(floatType ? size_t(raster.width) * 4 : 0);
  std::vector<uint8_t> bytes(floatType ? 0 : rowSamples);
  for (uint32_t y0 = 0; y0 < raster.height && ok; y0 += bandRows) {
    const uint32_t y1 = std::min(raster.height, y0 + bandRows);
    if (floatType) {
      float* d = floats.data();
      for (uint32_t y = y0; y < y1; ++y) {
        // The inverse of the look: the bytes shown become the values that show as them.
        linearRowRgba(raster.row(y), raster.width, multiply, curve, linear.data());
        for (uint32_t x = 0; x < raster.width; ++x) {
          const float* l = linear.data() + size_t(x) * 4;
          for (int c = 0; c < 3; ++c) *d++ = l[c];
          if (alpha) *d++ = l[3];
          if (depth) *d++ = raster.depth[size_t(y) * raster.width + x];
        }
      }
      ok = out->write_scanlines(int(y0), int(y1), 0, TypeDesc::FLOAT, floats.data());
    } else {
      const uint8_t* s = raster.row(y0);
      uint8_t* d = bytes.data();
      for (uint32_t x = 0; x < raster.width; ++x, s += 4) {
        for (int c = 0; c < 3; ++c) *d++ = s[c];
        if (alpha) *d++ = s[3];
      }
      ok = out->write_scanline(int(y0), 0, TypeDesc::UINT8, bytes.data());
    }
  }
  std::string error = ok && !out->has_error() ? std::string() : out->geterror();
  if (!out->close() && error.empty()) error = out->geterror();
  if (error.empty() && out->has_error()) error = out->geterror();
  if (!ok && error.empty()) error = "write failed";
  return error;
}

// The reason for a failed write, naming the target rather than the temporary file: the system's
// reason when it left one, else the writer's text.
std::string failureReason(const std::string& error, int systemError, const std::string& temporary,
                          const std::string& target) {
  if (systemError) return strerror(systemError);
  std::string text = error;
  for (size_t at; (at = text.find(temporary)) != std::string::npos;)
    text.replace(at, temporary.size(), target);
  return text;
}

int convert(const OutputType& type, const char* name) {
  Raster raster;
  std::string error;
  if (!readNative(stdin, "stdin", raster, error)) {
    fprintf(stderr, "morphix: stdin: %s\n", error.c_str());
    return 1;
  }

  std::string path(name);
  std::string temporary = path + ".morphix-" + std::to_string(getpid());
  errno = 0;
  Look look;
  ByteCurve curve;
  const bool floatType =
      type.format && (!strcmp(type.format, "openexr") || !strcmp(type.format, "hdr"));
  if (!look.fromEnvironment(error) || (floatType && !curve.prepare(look, error))) {
    fprintf(stderr, "morphix: %s: %s\n", name, error.c_str());
    return 1;
  }
  error = writeImage(type, temporary, raster, curve);
  int systemError = error.empty() ? 0 : errno;
  if (error.empty() && rename(temporary.c_str(), path.c_str()) != 0)
    error = strerror(systemError = errno);
  if (!error.empty()) {
    remove(temporary.c_str());
    fprintf(stderr, "morphix: %s: %s\n", name,
            failureReason(error, systemError, temporary, path).c_str());
    return 1;
  }
  return 0;
}

}  // namespace

static void usageTo(FILE* to) {
  std::string known;
  for (const OutputType* t = OutputTypes(); t->type; ++t)
    known += std::string(known.empty() ? "" : " ") + t->type;
  fprintf(to,
          "usage: morphix -t type name < image.iff\n"
          "Writes the native image stream on the standard input as the file NAME of TYPE:\n"
          "  %s\n"
          "The file appears only once it is complete.\n",
          known.c_str());
}

int main(int argc, char** argv) {
  if (HelpOrVersion(argc, argv, "morphix", usageTo)) return 0;
  const char* typeName = nullptr;
  const char* name = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-t") && i + 1 < argc && !typeName)
      typeName = argv[++i];
    else if (!name)
      name = argv[i];  // any other word, even one starting with '-', is the name
    else
      name = nullptr, typeName = nullptr, i = argc;
  }
  if (!typeName || !name || !*name) {
    fprintf(stderr, "usage: morphix -t type name < image.iff\n");
    return 2;
  }
  const OutputType* type = findType(typeName);
  if (!type) {
    std::string known;
    for (const OutputType* t = OutputTypes(); t->type; ++t)
      known += std::string(known.empty() ? "" : " ") + t->type;
    fprintf(stderr, "morphix: cannot write images of type \"%s\" (types: %s)\n", typeName,
            known.c_str());
    drainInput();
    return 1;
  }

  capAddressSpace();
  return guarded("morphix", name, [&] { return convert(*type, name); });
}
