// pictrans: the universal input converter. Reads any image OpenImageIO knows and writes it
// as a native image stream.
//   pictrans [-s] [-B] [--layer NAME] [--transform srgb|raw|ocio] [--exposure STOPS]
//            [--ocio-view DISPLAY/VIEW] PATH [OUTPUT]
// OUTPUT "stdout" (the default) or "-" is the standard output, anything else a file name.
// -s and -B stand in the loader's command line and change nothing: warnings are never
// printed, and the native stream is always big-endian. Status: 0 done, 1 failed, 2 usage, 3 the
// file ends before its pixels do. Half and float samples go through the
// look (look/look.h; defaults from PIXMO_LAYER and the others); integer samples as stored.
#include <OpenImageIO/imageio.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/guard.h"
#include "common/input_check.h"
#include "common/limits.h"
#include "common/native_out.h"
#include "common/program_info.h"
#include "common/raster.h"
#include "imagefile/image.h"
#include "look/look.h"

using namespace pixmo::tools;
OIIO_NAMESPACE_USING

namespace {

void usageTo(FILE* to) {
  fprintf(to,
          "usage: pictrans [-s] [-B] [--layer NAME] [--transform srgb|raw|ocio] "
          "[--exposure STOPS] [--ocio-view DISPLAY/VIEW] image [stdout|-|output.iff]\n"
          "Writes any picture OpenImageIO reads (SGI, RLA, Cineon, DPX, ...) as a native\n"
          "image stream, on the standard output or into the named file.\n");
}

int usage() {
  usageTo(stderr);
  return 2;
}

// `prefix` is "" or a layer's "NAME.".
int channelIndex(const ImageSpec& spec, const std::string& prefix, const char* name) {
  for (int c = 0; c < spec.nchannels; ++c)
    if (spec.channelnames[c] == prefix + name) return c;
  return -1;
}

// OpenImageIO takes a "?" in a name as the start of options: such a file is opened through a
// link of a plain name, with the same extension, in a folder of our own.
struct PlainName {
  std::string folder, link;
  ~PlainName() {
    if (!link.empty()) unlink(link.c_str());
    if (!folder.empty()) rmdir(folder.c_str());
  }
  std::string of(const char* path) {
    if (!strchr(path, '?')) return path;
    const char* base = strrchr(path, '/');
    std::string ext = strrchr(base ? base : path, '.') ? strrchr(base ? base : path, '.') : "";
    if (ext.find('?') != std::string::npos) ext.clear();
    char tmpl[] = "/tmp/pictrans-XXXXXX";
    if (!mkdtemp(tmpl)) return path;
    folder = tmpl;
    std::string target = path[0] == '/' ? std::string(path) : std::string();
    if (target.empty()) {
      char cwd[4096];
      if (!getcwd(cwd, sizeof cwd)) return path;
      target = std::string(cwd) + "/" + path;
    }
    link = folder + "/image" + ext;
    if (symlink(target.c_str(), link.c_str()) != 0) link.clear();
    return link.empty() ? std::string(path) : link;
  }
};

// A reader's words for data that stops before the pixels do.
bool SaysEndOfData(const std::string& error) {
  for (const char* words : {"EOF", "end of file", "End of file", "Read error", "read error",
                            "truncat", "Premature", "premature", "short read"})
    if (error.find(words) != std::string::npos) return true;
  return false;
}

// At opening, readers that look at their format's first bytes only after reading a whole
// header say no more than "Read error" (SGI) or "Could not read header" (DPX, Cineon) for a
// header cut short, and the same for any short file: the first bytes tell the two apart.
bool HeaderCutShort(const char* path, const std::string& error) {
  for (const char* words : {"end of file", "End of file", "EOF", "truncat", "remature"})
    if (error.find(words) != std::string::npos) return true;
  if (error.find("Could not read header") == std::string::npos &&
      error.find("Read error") == std::string::npos)
    return false;
  FILE* f = fopen(path, "rb");
  if (!f) return false;
  uint8_t m[4] = {};
  const size_t n = fread(m, 1, 4, f);
  fclose(f);
  static const struct {
    uint8_t bytes[4];
    size_t size;
  } kMagic[] = {{{'S', 'D', 'P', 'X'}, 4},
                {{'X', 'P', 'D', 'S'}, 4},
                {{0x80, 0x2A, 0x5F, 0xD7}, 4},
                {{0xD7, 0x5F, 0x2A, 0x80}, 4},
                {{0x01, 0xDA}, 2}};
  for (const auto& magic : kMagic)
    if (n >= magic.size && !memcmp(m, magic.bytes, magic.size)) return true;
  return false;
}

// Libraries print complaints of their own on the standard error (libpng's "libpng error:
// ..."): while a picture is read they are caught, for the one line pictrans prints.
class CaughtErrors {
 public:
  CaughtErrors() {
    fflush(stderr);
    file_ = tmpfile();
    saved_ = file_ ? dup(2) : -1;
    if (saved_ >= 0 && dup2(fileno(file_), 2) < 0) {
      close(saved_);
      saved_ = -1;
    }
  }
  ~CaughtErrors() {
    text();
    if (file_) fclose(file_);
  }
  CaughtErrors(const CaughtErrors&) = delete;
  CaughtErrors& operator=(const CaughtErrors&) = delete;
  // What was printed; the standard error is the real one again.
  std::string text() {
    if (saved_ < 0) return {};
    fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    std::string said;
    rewind(file_);
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, file_)) > 0;) said.append(buffer, n);
    return said;
  }

 private:
  FILE* file_ = nullptr;
  int saved_ = -1;
};

// The reader's reason and what its library printed, as parts of one line: a part that another
// part already holds is left out.
std::string OneLine(const std::string& error, const std::string& printed) {
  std::vector<std::string> parts;
  const auto add = [&](std::string part) {
    for (const char* prefix : {"libpng error: ", "libpng warning: "})
      if (part.rfind(prefix, 0) == 0) part.erase(0, strlen(prefix));
    while (!part.empty() && (part.back() == ' ' || part.back() == '\r')) part.pop_back();
    if (!part.empty()) parts.push_back(part);
  };
  for (const std::string* text : {&error, &printed}) {
    size_t from = 0;
    for (size_t at; (at = text->find('\n', from)) != std::string::npos; from = at + 1)
      add(text->substr(from, at - from));
    add(text->substr(from));
  }
  std::string line;
  for (size_t i = 0; i < parts.size(); ++i) {
    bool held = false;
    for (size_t j = 0; j < parts.size() && !held; ++j)
      held =
          j != i && parts[j].find(parts[i]) != std::string::npos && (parts[j] != parts[i] || j < i);
    if (!held) line += (line.empty() ? "" : "; ") + parts[i];
  }
  return line;
}

// The source in one line for -v -c and --json -c, as rendex describes its own: format, samples,
// compression, the windows where they are not the plain picture, the pixel aspect when not 1.
std::string SourceLine(const char* format, const ImageSpec& spec) {
  static const struct {
    const char *oiio, *name;
  } kNames[] = {{"openexr", "OpenEXR"}, {"cineon", "Cineon"},      {"softimage", "Softimage PIC"},
                {"targa", "TGA"},       {"jpeg2000", "JPEG 2000"}, {"fits", "FITS"}};
  std::string name;
  for (const auto& n : kNames)
    if (!strcmp(format, n.oiio)) name = n.name;
  if (name.empty())
    for (const char* c = format; *c; ++c) name += char(toupper(static_cast<unsigned char>(*c)));
  std::string d = "source: " + name + ", ";
  const TypeDesc t = spec.format;
  if (t.basetype == TypeDesc::HALF || t.basetype == TypeDesc::FLOAT ||
      t.basetype == TypeDesc::DOUBLE) {
    d += t.basetype == TypeDesc::HALF ? "half" : t.basetype == TypeDesc::FLOAT ? "float" : "double";
  } else {
    const int bits = spec.get_int_attribute("oiio:BitsPerSample", int(t.size() * 8));
    d += std::to_string(bits) + " bits";
  }
  const std::string compression = spec.get_string_attribute("compression");
  if (!compression.empty()) d += ", " + compression;
  const auto box = [](int x, int y, int w, int h) {
    return std::to_string(x) + "," + std::to_string(y) + "-" + std::to_string(int64_t(x) + w - 1) +
           "," + std::to_string(int64_t(y) + h - 1);
  };
  const bool full = spec.full_width > 0 && spec.full_height > 0;
  if (spec.x || spec.y ||
      (full && (spec.full_x != spec.x || spec.full_y != spec.y || spec.full_width != spec.width ||
                spec.full_height != spec.height)))
    d += ", data window " + box(spec.x, spec.y, spec.width, spec.height) + ", display window " +
         (full ? box(spec.full_x, spec.full_y, spec.full_width, spec.full_height)
               : box(spec.x, spec.y, spec.width, spec.height));
  const float aspect = spec.get_float_attribute("PixelAspectRatio", 1.0f);
  if (aspect > 0 && std::fabs(aspect - 1.0f) > 1e-4f) {
    char text[32];
    snprintf(text, sizeof text, "%g", double(aspect));
    d += std::string(", pixel aspect ") + text;
  }
  return d.substr(0, 254);
}

// `truncated` is set when the file ends before its pixels do, in the header or after it.
bool readImage(const char* path, const Look& look, Raster& out, std::string& error, bool& truncated,
               std::vector<std::string>& notes) {
  if (!looksLikeImageFile(path, error)) return false;
  ImageSpec config;
  config.attribute("oiio:UnassociatedAlpha", 1);
  PlainName plain;
  const std::string name = plain.of(path);
  auto in = ImageInput::open(name, &config);
  if (!in) {
    error = OIIO::geterror();
    truncated = HeaderCutShort(name.c_str(), error);
    if (error.empty()) error = "cannot open";
    return false;
  }
  // A layer is a subimage (an OpenEXR part) of that name or a prefix of channel names. A file
  // of one picture has no layers to choose from: the layer chosen for others does not apply.
  std::string prefix;
  int subimage = 0;
  if (!look.layer.empty()) {
    bool found = false, layered = false;
    for (int s = 0; !found && in->seek_subimage(s, 0); ++s) {
      const ImageSpec& sp = in->spec();
      layered = layered || s > 0;
      for (const std::string& c : sp.channelnames) layered = layered || c.find('.') != c.npos;
      if (sp.get_string_attribute("oiio:subimagename") == look.layer) {
        subimage = s, found = true;
        break;
      }
      for (const std::string& c : sp.channelnames)
        if (c.rfind(look.layer + ".", 0) == 0) {
          subimage = s, prefix = look.layer + ".", found = true;
          break;
        }
    }
    if (!found && !layered) subimage = 0, found = true;
    if (!found || !in->seek_subimage(subimage, 0)) {
      error = "no layer " + look.layer;
      in->close();
      return false;
    }
  }
  // Deep parts hold several samples a pixel and are not shown: without a choice the first
  // flat part is.
  if (in->spec().deep) {
    int flat = -1;
    if (look.layer.empty())
      for (int s = 1; flat < 0 && in->seek_subimage(s, 0); ++s)
        if (!in->spec().deep) flat = s;
    if (flat < 0 || !in->seek_subimage(flat, 0)) {
      error = look.layer.empty() ? "only deep parts (several samples a pixel), which are not shown"
                                 : "part " + look.layer +
                                       " holds deep samples (several a pixel), which are not shown";
      in->close();
      return false;
    }
    subimage = flat;
  }
  const ImageSpec& spec = in->spec();
  int nch = spec.nchannels;
  int r = channelIndex(spec, prefix, "R"), g = channelIndex(spec, prefix, "G"),
      b = channelIndex(spec, prefix, "B");
  int y = channelIndex(spec, prefix, "Y"), a = spec.alpha_channel, z = spec.z_channel;
  if (!prefix.empty()) {
    a = channelIndex(spec, prefix, "A");
    if (a < 0) a = channelIndex(spec, "", "A");
    z = channelIndex(spec, prefix, "Z");
    if (z < 0) z = channelIndex(spec, "", "Z");
  }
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
  // The picture is the display window ("full" window); the data is placed in it at its
  // offset, what it leaves uncovered is clear, what lies outside is cut away.
  const int fullW = spec.full_width > 0 ? spec.full_width : spec.width;
  const int fullH = spec.full_height > 0 ? spec.full_height : spec.height;
  const int fullX = spec.full_width > 0 ? spec.full_x : spec.x;
  const int fullY = spec.full_height > 0 ? spec.full_y : spec.y;
  const bool covered = spec.x <= fullX && spec.y <= fullY &&
                       int64_t(spec.x) + spec.width >= int64_t(fullX) + fullW &&
                       int64_t(spec.y) + spec.height >= int64_t(fullY) + fullH;
  out.grey = r < 0 && g < 0 && b < 0;
  out.hasAlpha = a >= 0 || !covered;
  notes.push_back(SourceLine(in->format_name(), spec));
  if (a < 0 && !covered) notes.push_back(IMG_MATTE_FROM_COVERAGE_NOTE);
  out.hasDepth = z >= 0;
  if (spec.width <= 0 || spec.height <= 0 || spec.width > (1 << 20) ||
      !pictureFits(uint64_t(spec.width), uint64_t(spec.height), error) ||
      !out.allocate(uint32_t(fullW), uint32_t(fullH), error)) {
    in->close();
    if (error.empty()) error = "bad image size";
    return false;
  }
  const uint32_t dataW = uint32_t(spec.width), dataH = uint32_t(spec.height);
  const int64_t firstX = std::max<int64_t>(spec.x, fullX);
  const int64_t endX = std::min<int64_t>(int64_t(spec.x) + spec.width, int64_t(fullX) + fullW);
  std::vector<uint8_t> line(size_t(dataW) * 4);
  std::vector<float> depthLine(z >= 0 ? dataW : 0);
  // OpenEXR colour is multiplied by alpha; the native picture holds it straight. (Other
  // formats come as their files hold them, which for those with a matte is straight.)
  const bool multiplied = a >= 0 && !strcmp(in->format_name(), "openexr");
  // Half and float samples are linear light: through the look. Integers arrive as stored.
  const bool floats = spec.format.basetype == TypeDesc::HALF ||
                      spec.format.basetype == TypeDesc::FLOAT ||
                      spec.format.basetype == TypeDesc::DOUBLE;
  ByteCurve curve;
  if (floats && !curve.prepare(look, error)) {
    in->close();
    return false;
  }
  std::vector<float> slots(size_t(dataW) * 4), scratch(size_t(dataW) * 3);
  const int colour[3] = {out.grey ? y : r, out.grey ? y : g, out.grey ? y : b};
  // A band of rows at a time: memory grows with the rows read, and a file that ends early
  // stops at its first missing row.
  // Tiled files are read whole: their readers' scanline access is not to be trusted.
  const bool tiled = spec.tile_width > 0;
  const int band = tiled ? int(dataH) : 64;
  std::vector<float> pixels(size_t(dataW) * band * nch);
  for (int top = 0; top < int(dataH); top += band) {
    const int rows = std::min(band, int(dataH) - top);
    const bool read = tiled ? in->read_image(subimage, 0, 0, nch, TypeDesc::FLOAT, pixels.data())
                            : in->read_scanlines(subimage, 0, spec.y + top, spec.y + top + rows,
                                                 spec.z, 0, nch, TypeDesc::FLOAT, pixels.data());
    if (!read || in->has_error()) {
      error = in->geterror();
      truncated = error.empty() || SaysEndOfData(error);
      if (error.empty()) error = "cannot read the pixels";
      in->close();
      return false;
    }
    for (int i = 0; i < rows; ++i) {
      const int64_t row = int64_t(spec.y) + top + i - fullY;  // in the picture
      if (row < 0 || row >= fullH || firstX >= endX) continue;
      const float* s = pixels.data() + size_t(i) * dataW * nch;
      uint8_t* d = line.data();
      if (floats) {
        for (uint32_t x = 0; x < dataW; ++x) {
          const float* p = s + size_t(x) * nch;
          float* q = slots.data() + size_t(x) * 4;
          for (int c = 0; c < 3; ++c) q[c] = colour[c] >= 0 ? p[colour[c]] : 0.0f;
          q[3] = a >= 0 ? p[a] : 1.0f;
          if (z >= 0) depthLine[x] = p[z];
        }
        lookRow(slots.data(), dataW, false, multiplied, curve, scratch.data(), d);
      } else {
        for (uint32_t x = 0; x < dataW; ++x, s += nch, d += 4) {
          const float alpha = a >= 0 ? s[a] : 1.0f;
          const float scale = multiplied && alpha > 0.0f && alpha < 1.0f ? 1.0f / alpha : 1.0f;
          for (int c = 0; c < 3; ++c) d[c] = colour[c] >= 0 ? fromFloat(s[colour[c]] * scale) : 0;
          d[3] = a >= 0 ? fromFloat(alpha) : 255;
          if (z >= 0) depthLine[x] = s[z];
        }
      }
      const size_t from = size_t(firstX - spec.x), to = size_t(firstX - fullX);
      const size_t count = size_t(endX - firstX);
      memcpy(out.row(uint32_t(row)) + to * 4, line.data() + from * 4, count * 4);
      if (z >= 0)
        memcpy(out.depth.data() + size_t(row) * out.width + to, depthLine.data() + from,
               count * sizeof(float));
    }
  }
  in->close();
  return true;
}

}  // namespace

int convert(const char* input, const char* output, const Look& look);

int main(int argc, char** argv) {
  if (HelpOrVersion(argc, argv, "pictrans", usageTo)) return 0;
  const char* input = nullptr;
  const char* output = "stdout";
  int names = 0;
  Look look;
  std::string error;
  if (!look.fromEnvironment(error)) {
    fprintf(stderr, "pictrans: %s\n", error.c_str());
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "-s") || !strcmp(argv[i], "-B")) continue;
    if (names == 0) {
      const int taken = look.option(argv[i], i + 1 < argc ? argv[i + 1] : nullptr, error);
      if (taken < 0) {
        fprintf(stderr, "pictrans: %s\n", error.c_str());
        return 2;
      }
      if (taken > 0) {
        ++i;
        continue;
      }
    }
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
  capAddressSpace();
  return guarded("pictrans", input, [&] { return convert(input, output, look); });
}

int convert(const char* input, const char* output, const Look& look) {
  Raster raster;
  std::string error;
  bool truncated = false;
  NativeOptions options;
  bool read;
  std::string printed;
  {
    CaughtErrors caught;
    read = readImage(input, look, raster, error, truncated, options.annotations);
    printed = caught.text();
  }
  if (!read) {
    // One line: some readers explain over several, and their libraries print beside them.
    error = OneLine(error, printed);
    if (error.empty()) error = "cannot read the picture";
    // Status 3 tells a file that ends early from other failures, as rendex's does.
    fprintf(stderr, "pictrans: %s: %s%s\n", input, truncated ? "file ends early: " : "",
            error.c_str());
    return truncated ? 3 : 1;
  }
  bool toStdout = !strcmp(output, "stdout") || !strcmp(output, "-");
  if (!writeNative(toStdout ? nullptr : output, raster, error, options)) {
    fprintf(stderr, "pictrans: %s: %s\n", toStdout ? "stdout" : output, error.c_str());
    return 1;
  }
  return 0;
}
