// pictrans: the universal input converter. Reads any image OpenImageIO knows and writes it
// as a native image stream.
//   pictrans [-s] [-B] PATH [OUTPUT]
// OUTPUT "stdout" (the default) or "-" is the standard output, anything else a file name.
// -s and -B stand in the loader's command line and change nothing: warnings are never
// printed, and the native stream is always big-endian.
#include <OpenImageIO/imageio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/guard.h"
#include "common/input_check.h"
#include "common/native_out.h"
#include "common/raster.h"

using namespace pixmo::tools;
OIIO_NAMESPACE_USING

namespace {

int usage() {
  fprintf(stderr, "usage: pictrans [-s] [-B] image [stdout|-|output.iff]\n");
  return 2;
}

int channelIndex(const ImageSpec& spec, const char* name) {
  for (int c = 0; c < spec.nchannels; ++c)
    if (spec.channelnames[c] == name) return c;
  return -1;
}

bool readImage(const char* path, Raster& out, std::string& error) {
  if (!looksLikeImageFile(path, error)) return false;
  ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  auto in = ImageInput::open(path, &config);
  if (!in) {
    error = OIIO::geterror();
    if (error.empty()) error = "cannot open";
    return false;
  }
  const ImageSpec& spec = in->spec();
  int nch = spec.nchannels;
  int r = channelIndex(spec, "R"), g = channelIndex(spec, "G"), b = channelIndex(spec, "B");
  int y = channelIndex(spec, "Y"), a = spec.alpha_channel, z = spec.z_channel;
  // Some readers name an alpha or depth channel the picture does not have (an opaque GIF's
  // alpha lies beyond its three channels): only channels that exist count.
  if (a >= nch) a = -1;
  if (z >= nch) z = -1;
  if (r < 0 && g < 0 && b < 0 && y < 0) {
    // Unnamed channels: the first three are colour (or the first alone is grey).
    if (nch >= 3)
      r = 0, g = 1, b = 2;
    else
      y = 0;
    if (a < 0 && (nch == 2 || nch == 4)) a = nch - 1;
  }
  out.grey = r < 0 && g < 0 && b < 0;
  out.hasAlpha = a >= 0;
  out.hasDepth = z >= 0;
  if (spec.width <= 0 || spec.height <= 0 ||
      !out.allocate(uint32_t(spec.width), uint32_t(spec.height), error)) {
    in->close();
    if (error.empty()) error = "bad image size";
    return false;
  }
  // OpenEXR colour is multiplied by alpha; the native picture holds it straight. (Other
  // formats come as their files hold them, which for those with a matte is straight.)
  const bool multiplied = a >= 0 && !strcmp(in->format_name(), "openexr");
  const int colour[3] = {out.grey ? y : r, out.grey ? y : g, out.grey ? y : b};
  // A band of rows at a time: memory grows with the rows read, and a file that ends early
  // stops at its first missing row.
  // Tiled files are read whole: their readers' scanline access is not to be trusted.
  const bool tiled = spec.tile_width > 0;
  const int band = tiled ? int(out.height) : 64;
  std::vector<float> pixels(size_t(out.width) * band * nch);
  for (int top = 0; top < int(out.height); top += band) {
    const int rows = std::min(band, int(out.height) - top);
    const bool read = tiled ? in->read_image(0, 0, 0, nch, TypeDesc::FLOAT, pixels.data())
                            : in->read_scanlines(0, 0, spec.y + top, spec.y + top + rows, spec.z, 0,
                                                 nch, TypeDesc::FLOAT, pixels.data());
    if (!read || in->has_error()) {
      error = in->geterror();
      if (error.empty()) error = "cannot read the pixels";
      in->close();
      return false;
    }
    for (int i = 0; i < rows; ++i) {
      const uint32_t row = uint32_t(top + i);
      const float* s = pixels.data() + size_t(i) * out.width * nch;
      uint8_t* d = out.row(row);
      for (uint32_t x = 0; x < out.width; ++x, s += nch, d += 4) {
        const float alpha = a >= 0 ? s[a] : 1.0f;
        const float scale = multiplied && alpha > 0.0f && alpha < 1.0f ? 1.0f / alpha : 1.0f;
        for (int c = 0; c < 3; ++c) d[c] = colour[c] >= 0 ? fromFloat(s[colour[c]] * scale) : 0;
        d[3] = a >= 0 ? fromFloat(alpha) : 255;
        if (z >= 0) out.depth[size_t(row) * out.width + x] = s[z];
      }
    }
  }
  in->close();
  return true;
}

}  // namespace

int convert(const char* input, const char* output);

int main(int argc, char** argv) {
  const char* input = nullptr;
  const char* output = "stdout";
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-s") || !strcmp(argv[i], "-B")) continue;
    if (!strcmp(argv[i], "--")) {
      if (i + 1 < argc) input = argv[++i], ++names;
      if (i + 1 < argc) output = argv[++i], ++names;
      break;
    }
    // Any other word is a name, so that a file called "-x.sgi" is still a file.
    if (names == 0)
      input = argv[i];
    else if (names == 1)
      output = argv[i];
    else
      return usage();
    ++names;
  }
  if (!input) return usage();
  return guarded("pictrans", input, [&] { return convert(input, output); });
}

int convert(const char* input, const char* output) {
  Raster raster;
  std::string error;
  if (!readImage(input, raster, error)) {
    fprintf(stderr, "pictrans: %s: %s\n", input, error.c_str());
    return 1;
  }
  bool toStdout = !strcmp(output, "stdout") || !strcmp(output, "-");
  if (!writeNative(toStdout ? nullptr : output, raster, error)) {
    fprintf(stderr, "pictrans: %s: %s\n", toStdout ? "stdout" : output, error.c_str());
    return 1;
  }
  return 0;
}
