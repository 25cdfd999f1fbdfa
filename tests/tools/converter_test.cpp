// The converter programs as pixmo runs them: foreign files in, native streams out (rendex,
// pictrans), native streams in, foreign files out (morphix), and the test pictures (samplegen).
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "common/native_in.h"
#include "common/raster.h"
#include "converter_fixture.h"
#include "run_program.h"

using pixmo::tools::Raster;
using testing_run::run;
namespace fs = std::filesystem;
// Starts the converter programs as separate processes and judges them by exit status, standard
// error and the files they leave. Inputs are made on the spot, by writeFixture from a sample
// function or by samplegen, and where fixture pixels are checked, the same sample function gives
// the expected values. A native stream goes from a program's standard output into a file in the
// test's own folder, and readStream decodes it into a Raster for comparison. The file must
// therefore be written by a run that has ended before it is read.
OIIO_NAMESPACE_USING

namespace {

// Must be an absolute path: some runs change the child's working folder before the program starts,
// and a relative one would then be looked up from there.
const std::string kBin = PIXMO_BIN_DIR;

class Converters : public ConverterFolder {};

// A fixture file written through OpenImageIO: sample(x, y, c) gives each value as a float in
// the file's own type (0..255, 0..65535 or any float).
bool writeFixture(const std::string& path, int w, int h, int channels, TypeDesc type,
                  const std::function<float(int, int, int)>& sample, bool withZ = false) {
  auto out = ImageOutput::create(path);
  if (!out) return false;
  ImageSpec spec(w, h, channels + (withZ ? 1 : 0), type);
  if (channels == 4 || channels == 2) spec.attribute("oiio:UnassociatedAlpha", 1);
  spec.attribute("tiff:write_exif", 0);
  if (withZ) {
    spec.channelnames.back() = "Z";
    spec.z_channel = channels;
  }
  std::vector<float> data(size_t(w) * h * spec.nchannels);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < spec.nchannels; ++c)
        data[(size_t(y) * w + x) * spec.nchannels + c] = sample(x, y, c);
  // Float data scaled to the integer range the type holds.
  float scale = type == TypeDesc::UINT8    ? 1.0f / 255.0f
                : type == TypeDesc::UINT16 ? 1.0f / 65535.0f
                                           : 1.0f;
  for (float& v : data) v *= scale;
  if (withZ)
    for (size_t i = channels; i < data.size(); i += spec.nchannels) data[i] /= scale;
  bool ok = out->open(path, spec) && out->write_image(TypeDesc::FLOAT, data.data()) && out->close();
  return ok && !out->has_error();
}

float sample8(int x, int y, int c) { return float((x * 7 + y * 13 + c * 50) & 255); }
float sampleSmooth(int x, int y, int c) { return float(x * 4 + y * 2 + c * 20); }
float sample16(int x, int y, int c) { return float((x * 977 + y * 331 + c * 12345) & 0xFFFF); }
float sampleHalf(int x, int y, int c) {
  if (c == 4) return 0.5f + float(x + y);              // Z
  return float((x * 3 + y * 5 + c * 7) % 70) / 64.0f;  // exact in half, some above 1
}

// The documented conversion of a linear sample: the sRGB curve, clamped, rounded to 8 bits.
int srgbByte(double v) {
  const double e = v < 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return e <= 0 ? 0 : e >= 1 ? 255 : int(e * 255 + 0.5);
}

TEST_F(Converters, RendexReadsEachFormatWithItsOwnReader) {
  struct Case {
    const char* file;
    int channels;
    TypeDesc type;
    float (*sample)(int, int, int);
    int tolerance;
    bool z;
  } cases[] = {
      {"a.png", 4, TypeDesc::UINT8, sample8, 0, false},
      {"b.png", 3, TypeDesc::UINT16, sample16, 0, false},
      {"g.png", 1, TypeDesc::UINT8, sample8, 0, false},
      {"c.tif", 3, TypeDesc::UINT8, sample8, 0, false},
      {"d.tif", 4, TypeDesc::UINT16, sample16, 0, false},
      {"e.exr", 4, TypeDesc::HALF, sampleHalf, 0, true},
      {"f.jpg", 3, TypeDesc::UINT8, sampleSmooth, 12, false},
      {"h.bmp", 3, TypeDesc::UINT8, sample8, 0, false},
      {"i.tga", 4, TypeDesc::UINT8, sample8, 0, false},
      {"j.ppm", 3, TypeDesc::UINT8, sample8, 0, false},
      {"k.hdr", 3, TypeDesc::FLOAT, sampleHalf, 3, false},
      {"l.tif", 3, TypeDesc::FLOAT, sampleHalf, 0, false},
  };
  const int w = 37, h = 23;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(writeFixture(at(c.file), w, h, c.channels, c.type, c.sample, c.z))
        << OIIO::geterror();
    auto r = run(kBin + "/rendex", {at(c.file)}, "", at("out.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    Raster img;
    ASSERT_TRUE(readStream(at("out.iff"), img));
    ASSERT_EQ(img.width, uint32_t(w));
    ASSERT_EQ(img.height, uint32_t(h));
    EXPECT_EQ(img.grey, c.channels < 3);
    EXPECT_EQ(img.hasAlpha, c.channels == 4 || c.channels == 2);
    EXPECT_EQ(img.hasDepth, c.z);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          int src = ch < 3 ? (c.channels < 3 ? 0 : ch) : (c.channels == 4 ? 3 : -1);
          float v = src < 0 ? -1 : c.sample(x, y, src);
          // OpenEXR colour is multiplied by alpha; the native picture's is straight.
          float a = c.channels == 4 ? c.sample(x, y, 3) : 1.0f;
          if (c.type == TypeDesc::HALF && ch < 3 && a > 0.0f && a < 1.0f) v /= a;
          // Float colour is shown through the sRGB curve; the matte stays linear.
          int want = src < 0                      ? 255
                     : c.type == TypeDesc::UINT8  ? int(v)
                     : c.type == TypeDesc::UINT16 ? pixmo::tools::from16(uint16_t(v))
                     : ch < 3                     ? srgbByte(v)
                                                  : pixmo::tools::fromFloat(v);
          worst = std::max(worst, std::abs(int(img.row(uint32_t(y))[x * 4 + ch]) - want));
        }
    EXPECT_LE(worst, c.tolerance);
    if (c.z) {
      EXPECT_EQ(img.depth[size_t(5) * w + 7], sampleHalf(7, 5, 4));
    }
  }
}

// A PNG made here, byte by byte: each row filtered with the type `filters` gives it in turn,
// 16-bit samples most significant byte first, the data in IDAT chunks of `chunk` bytes.
std::string makePng(int w, int h, int channels, int depth, const std::vector<int>& filters,
                    const std::function<int(int, int, int)>& sample, size_t chunk,
                    bool interlaced = false) {
  const size_t bpp = size_t(channels) * size_t(depth / 8), rowBytes = size_t(w) * bpp;
  std::vector<uint8_t> raw, prior(rowBytes, 0), row(rowBytes);
  auto paeth = [](int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) {
        const int v = sample(x, y, c);
        uint8_t* at = &row[size_t(x) * bpp + size_t(c) * (depth / 8)];
        if (depth == 16)
          at[0] = uint8_t(v >> 8), at[1] = uint8_t(v);
        else
          at[0] = uint8_t(v);
      }
    const int type = filters[size_t(y) % filters.size()];
    raw.push_back(uint8_t(type));
    for (size_t i = 0; i < rowBytes; ++i) {
      const int a = i >= bpp ? row[i - bpp] : 0, b = prior[i], c = i >= bpp ? prior[i - bpp] : 0;
      const int predicted = type == 1   ? a
                            : type == 2 ? b
                            : type == 3 ? (a + b) / 2
                            : type == 4 ? paeth(a, b, c)
                                        : 0;
      raw.push_back(uint8_t(row[i] - predicted));
    }
    prior = row;
  }
  uLongf packedSize = compressBound(uLong(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  compress2(packed.data(), &packedSize, raw.data(), uLong(raw.size()), 9);
  packed.resize(packedSize);
  std::string png("\x89PNG\r\n\x1a\n", 8);
  auto put32 = [](std::string& s, uint32_t v) {
    for (int k = 3; k >= 0; --k) s.push_back(char(v >> (8 * k)));
  };
  auto addChunk = [&](const char* type, const uint8_t* data, size_t n) {
    put32(png, uint32_t(n));
    std::string body(type, 4);
    body.append(reinterpret_cast<const char*>(data), n);
    png += body;
    put32(png, uint32_t(crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()))));
  };
  std::string ihdr;
  put32(ihdr, uint32_t(w));
  put32(ihdr, uint32_t(h));
  const int colourType = channels == 1 ? 0 : channels == 2 ? 4 : channels == 3 ? 2 : 6;
  ihdr += {char(depth), char(colourType), 0, 0, char(interlaced ? 1 : 0)};
  addChunk("IHDR", reinterpret_cast<const uint8_t*>(ihdr.data()), ihdr.size());
  const uint8_t gamma[4] = {0, 0, 0xB1, 0x8F};
  addChunk("gAMA", gamma, 4);
  for (size_t at = 0; at < packed.size(); at += chunk)
    addChunk("IDAT", packed.data() + at, std::min(chunk, packed.size() - at));
  addChunk("tEXt", reinterpret_cast<const uint8_t*>("Comment\0made here"), 17);
  addChunk("IEND", nullptr, 0);
  return png;
}

// PNG of every sample kind, every row filter and data split over several chunks give the
// samples written; so do ones converted by ImageMagick, interlaced or with a palette (read row
// by row through libpng), and one whose data is damaged fails without a picture.
TEST_F(Converters, RendexReadsPngOfEveryKindAndFilter) {
  struct Case {
    const char* what;
    int channels, depth;
    std::vector<int> filters;
    size_t chunk;
    const char* magick;  // ImageMagick's options when it writes the file from ours
  } cases[] = {
      {"grey 8, all filters", 1, 8, {0, 1, 2, 3, 4}, 1 << 20, nullptr},
      {"grey+alpha 8, all filters", 2, 8, {4, 3, 2, 1, 0}, 100, nullptr},
      {"RGB 8, all filters", 3, 8, {1, 4, 0, 3, 2}, 1 << 20, nullptr},
      {"RGBA 8, average and Paeth", 4, 8, {3, 4}, 333, nullptr},
      {"RGBA 8, sub and up", 4, 8, {1, 2}, 1 << 20, nullptr},
      {"grey 16, all filters", 1, 16, {0, 1, 2, 3, 4}, 1 << 20, nullptr},
      {"grey+alpha 16, all filters", 2, 16, {2, 4, 1, 3, 0}, 1 << 20, nullptr},
      {"RGB 16, all filters", 3, 16, {4, 4, 3, 1, 2, 0}, 257, nullptr},
      {"RGBA 16, all filters", 4, 16, {3, 1, 4, 2, 0}, 1 << 20, nullptr},
      {"RGB 8 interlaced", 3, 8, {4}, 1 << 20, "-interlace PNG"},
      {"RGBA 16 interlaced", 4, 16, {4}, 1 << 20, "-interlace PNG"},
      {"palette", 3, 8, {0}, 1 << 20, "-colors 200 -define png:color-type=3"},
  };
  const int w = 41, h = 29;
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = at("k" + std::to_string(n++) + ".png");
    const bool palette = c.magick && std::strstr(c.magick, "color-type=3");
    // A palette holds few colours: the samples then take a few values only.
    auto sample = [&](int x, int y, int ch) {
      const int v = palette ? ((x / 4) * 40 + (y / 8) * 90 + ch * 70) % 256
                            : (x * 37 + y * 91 + ch * 59 + x * y) % 256;
      return c.depth == 8 ? v : (v * 257) ^ ((x * 13 + y * 7 + ch) & 0xFF);
    };
    std::ofstream(name, std::ios::binary)
        << makePng(w, h, c.channels, c.depth, c.filters, sample, c.chunk);
    if (c.magick) {
      if (std::system("command -v convert > /dev/null 2>&1") != 0) continue;
      const std::string make = "convert " + name + " " + c.magick + " " + name + ".png";
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
      fs::rename(name + ".png", name);
    }
    auto r = run(kBin + "/rendex", {name}, "", at("out.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    Raster img;
    ASSERT_TRUE(readStream(at("out.iff"), img));
    ASSERT_EQ(img.width, uint32_t(w));
    ASSERT_EQ(img.height, uint32_t(h));
    EXPECT_EQ(img.grey, c.channels < 3);
    EXPECT_EQ(img.hasAlpha, c.channels % 2 == 0);
    int wrong = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int ch = 0; ch < 4; ++ch) {
          const bool has = ch < 3 || c.channels % 2 == 0;
          const int v = sample(x, y, c.channels < 3 ? (ch < 3 ? 0 : 1) : ch);
          const int want = !has ? 255 : c.depth == 8 ? v : pixmo::tools::from16(uint16_t(v));
          const int got = img.row(uint32_t(y))[x * 4 + ch];
          if (got != want && wrong++ < 3)
            ADD_FAILURE() << "pixel " << x << "," << y << " sample " << ch << ": " << got << " for "
                          << want;
        }
    EXPECT_EQ(wrong, 0);
  }
  // A CRC that does not match the data: libpng's error, nothing on standard output.
  std::string bad = makePng(
      w, h, 4, 8, {4}, [](int x, int y, int c) { return (x + y + c) & 255; }, 1 << 20);
  const size_t idat = bad.find("IDAT");
  ASSERT_NE(idat, std::string::npos);
  bad[idat + 10] = char(~bad[idat + 10]);
  std::ofstream(at("crc.png"), std::ios::binary) << bad;
  auto r = run(kBin + "/rendex", {at("crc.png")}, "", at("out.iff"));
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("crc.png"), std::string::npos) << r.err;
}

// BMP rows may be stored bottom first (a positive height) or top first (a negative one): both
// must give the same picture.
TEST_F(Converters, RendexReadsBmpRowsInEitherOrder) {
  const int w = 5, h = 3;
  auto bmp = [&](bool topFirst) {
    const int stride = (w * 3 + 3) / 4 * 4;
    std::string data;
    for (int i = 0; i < h; ++i) {
      const int y = topFirst ? i : h - 1 - i;  // picture row, 0 at the top
      for (int x = 0; x < w; ++x)
        for (int c : {2, 1, 0}) data += char(uint8_t(sample8(x, y, c)));
      data.append(size_t(stride - w * 3), '\0');
    }
    auto le = [](uint32_t v, int n) {
      std::string b;
      for (int i = 0; i < n; ++i) b += char((v >> (8 * i)) & 0xFF);
      return b;
    };
    return "BM" + le(54 + uint32_t(data.size()), 4) + le(0, 4) + le(54, 4) + le(40, 4) +
           le(uint32_t(w), 4) + le(uint32_t(topFirst ? -h : h), 4) + le(1, 2) + le(24, 2) +
           le(0, 4) + le(uint32_t(data.size()), 4) + le(2835, 4) + le(2835, 4) + le(0, 4) +
           le(0, 4) + data;
  };
  Raster pictures[2];
  for (int topFirst = 0; topFirst < 2; ++topFirst) {
    SCOPED_TRACE(topFirst ? "top row first" : "bottom row first");
    std::ofstream(at("rows.bmp"), std::ios::binary) << bmp(topFirst);
    auto r = run(kBin + "/rendex", {at("rows.bmp")}, "", at("out.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(readStream(at("out.iff"), pictures[topFirst]));
    ASSERT_EQ(pictures[topFirst].height, uint32_t(h));
  }
  EXPECT_EQ(pictures[0].rgba, pictures[1].rgba);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c)
        EXPECT_EQ(pictures[1].row(uint32_t(y))[x * 4 + c], uint8_t(sample8(x, y, c)))
            << x << "," << y;
}

TEST_F(Converters, PictransReadsWhatRendexCannotAndRendexHandsItOver) {
  for (const char* file : {"a.sgi", "b.dpx", "c.rla"}) {
    SCOPED_TRACE(file);
    ASSERT_TRUE(writeFixture(at(file), 20, 10, 4, TypeDesc::UINT8, sample8)) << OIIO::geterror();
    auto direct = run(kBin + "/pictrans", {"-s", "-B", at(file), "stdout"}, "", at("direct.iff"));
    ASSERT_EQ(direct.status, 0) << direct.err;
    auto handed = run(kBin + "/rendex", {at(file)}, "", at("handed.iff"));
    ASSERT_EQ(handed.status, 0) << handed.err;
    Raster a, b;
    ASSERT_TRUE(readStream(at("direct.iff"), a));
    ASSERT_TRUE(readStream(at("handed.iff"), b));
    EXPECT_EQ(a.width, 20u);
    EXPECT_TRUE(a.hasAlpha);
    EXPECT_EQ(a.rgba, b.rgba);
    EXPECT_EQ(a.row(3)[5 * 4 + 1], uint8_t(sample8(5, 3, 1)));
    EXPECT_EQ(a.row(3)[5 * 4 + 3], uint8_t(sample8(5, 3, 3)));
  }
}

TEST_F(Converters, BrokenAndMissingInputsFailOnStandardError) {
  ASSERT_TRUE(writeFixture(at("whole.png"), 64, 64, 3, TypeDesc::UINT8, sample8));
  std::string png = testing_run::slurp(at("whole.png"));
  std::ofstream(at("cut.png"), std::ios::binary) << png.substr(0, png.size() / 2);
  std::ofstream(at("junk.xyz")) << "this is not a picture at all";
  for (const char* file : {"missing.png", "cut.png", "junk.xyz"}) {
    auto r = run(kBin + "/rendex", {at(file)}, "", at("out.iff"));
    EXPECT_NE(r.status, 0) << file;
    EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(at("out.iff")), 0u) << file;  // no half stream on standard output
  }
  auto r = run(kBin + "/pictrans", {"-s", "-B", at("junk.xyz"), "stdout"}, "", at("out.iff"));
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(fs::file_size(at("out.iff")), 0u);
}

// Rows are handed on to the stream as they are decoded: a PNG whose data is damaged past its
// first rows (its chunks all there) fails after rows were written, and what it wrote reads as
// a stream cut short, never as a whole picture.
TEST_F(Converters, DataDamagedPastTheFirstRowsLeavesAStreamCutShort) {
  const struct {
    const char* file;
    const char* mark;  // the damage goes near the end of the data block it names
  } cases[] = {{"damaged.png", "IDAT"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    // Compressed data (not stored blocks), so that damage to it is found by the decoder.
    ASSERT_TRUE(writeFixture(at(c.file), 256, 256, 4, TypeDesc::UINT8, sample8));
    std::string bytes = testing_run::slurp(at(c.file));
    const size_t block = bytes.rfind(c.mark);
    ASSERT_NE(block, std::string::npos);
    ASSERT_GE(block, 4u);
    const auto* length = reinterpret_cast<const uint8_t*>(bytes.data() + block - 4);
    const size_t end =
        block + 4 +
        (size_t(length[0]) << 24 | size_t(length[1]) << 16 | size_t(length[2]) << 8 | length[3]);
    ASSERT_LE(end, bytes.size());
    // Rows before the damage decode and go out first.
    ASSERT_GT(end - block, 400u);
    for (size_t i = end - 200; i < end - 100; ++i) bytes[i] = char(~bytes[i]);
    std::ofstream(at(c.file), std::ios::binary) << bytes;
    auto r = run(kBin + "/rendex", {at(c.file)}, "", at("out.iff"));
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    EXPECT_GT(fs::file_size(at("out.iff")), 0u);  // rows went out before the damage
    FILE* f = fopen(at("out.iff").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Raster img;
    std::string error;
    EXPECT_FALSE(pixmo::tools::readNative(f, "out.iff", img, error));
    fclose(f);
  }
}

TEST_F(Converters, MorphixWritesEachTypeAndTheFileReadsBack) {
  // A colour picture with a matte from samplegen, then each type and back through rendex.
  ASSERT_EQ(
      run(kBin + "/samplegen", {"-W", "48", "-H", "30", "-p", "ramp"}, "", at("src.iff")).status,
      0);
  Raster src;
  ASSERT_TRUE(readStream(at("src.iff"), src));
  struct Case {
    const char* type;
    bool alpha;
    int tolerance;
  } cases[] = {
      {"iff", true, 0},
      {"bmp", true, 0},
      {"rgb", true, 0},
      {"tga", true, 0},
      {"tif", true, 0},
      {"rla", true, 0},
      {"ppm", false, 0},
      {"png", true, 0},
      {"exr", true, 0},
      {"dpx", true, 0},
      {"hdr", false, 24},  // one exponent for three
                           // channels: a dark one beside a
                           // bright one is coarse
      {"jpg", false, 48},
      {"gif", true, 255},  // gif: a palette, only the size
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    std::string name = at(std::string("out.") + c.type);
    auto r = run(kBin + "/morphix", {"-t", c.type, name}, at("src.iff"), at("morphix.out"));
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(fs::exists(name));
    EXPECT_EQ(fs::file_size(at("morphix.out")), 0u);  // standard output stays clean
    r = run(kBin + "/rendex", {name}, "", at("back.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    Raster back;
    ASSERT_TRUE(readStream(at("back.iff"), back));
    ASSERT_EQ(back.width, src.width);
    ASSERT_EQ(back.height, src.height);
    EXPECT_EQ(back.hasAlpha, c.alpha);
    int worst = 0;
    // OpenEXR holds colour multiplied by alpha: under a clear matte no colour survives.
    const bool multiplied = !strcmp(c.type, "exr");
    for (size_t i = 0; i < src.rgba.size(); ++i) {
      if (i % 4 == 3 && !c.alpha) continue;
      if (multiplied && i % 4 != 3 && src.rgba[i - i % 4 + 3] == 0) continue;
      worst = std::max(worst, std::abs(int(src.rgba[i]) - int(back.rgba[i])));
    }
    EXPECT_LE(worst, c.tolerance);
  }
}

// OpenEXR is written in bands of rows: a picture of several bands and a short last one,
// with a depth plane, reads back row for row.
TEST_F(Converters, MorphixExrInBandsReadsBackRowForRow) {
  // 4096 float pixels of four channels a row: bands of 128 rows, here 128 and 122.
  ASSERT_EQ(run(kBin + "/samplegen", {"-W", "4096", "-H", "250", "-p", "orbs", "-M", "-z"}, "",
                at("src.iff"))
                .status,
            0);
  Raster src;
  ASSERT_TRUE(readStream(at("src.iff"), src));
  ASSERT_TRUE(src.hasDepth);
  setenv("PIXMO_TRANSFORM", "raw", 1);  // the bytes as values, without the sRGB inverse
  auto r = run(kBin + "/morphix", {"-t", "exr", at("out.exr")}, at("src.iff"), at("morphix.out"));
  unsetenv("PIXMO_TRANSFORM");
  ASSERT_EQ(r.status, 0) << r.err;
  auto in = ImageInput::open(at("out.exr"));
  ASSERT_TRUE(in);
  const ImageSpec& spec = in->spec();
  ASSERT_EQ(spec.width, 4096);
  ASSERT_EQ(spec.height, 250);
  ASSERT_EQ(spec.nchannels, 4);  // R, G, B, Z
  std::vector<float> back(size_t(spec.width) * spec.height * 4);
  ASSERT_TRUE(in->read_image(0, 0, 0, 4, TypeDesc::FLOAT, back.data()));
  size_t wrongRows = 0;
  for (uint32_t y = 0; y < src.height; ++y) {
    bool same = true;
    for (uint32_t x = 0; x < src.width && same; ++x) {
      const size_t i = size_t(y) * src.width + x;
      for (int c = 0; c < 3; ++c)
        same = same && back[4 * i + c] == float(src.rgba[4 * i + c]) / 255.0f;
      same = same && back[4 * i + 3] == src.depth[i];
    }
    wrongRows += same ? 0 : 1;
  }
  EXPECT_EQ(wrongRows, 0u);
}

TEST_F(Converters, MorphixRefusesTypesItCannotWriteAndLeavesNoFile) {
  ASSERT_EQ(run(kBin + "/samplegen", {"-W", "8", "-H", "8"}, "", at("src.iff")).status, 0);
  std::ofstream(at("keep.cin")) << "older file";
  for (const char* type : {"cin", "pic", "kro"}) {
    std::string name = at(std::string("new.") + type);
    auto r = run(kBin + "/morphix", {"-t", type, name}, at("src.iff"), at("out"));
    EXPECT_NE(r.status, 0) << type;
    EXPECT_NE(r.err.find(std::string("\"") + type + "\""), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(name)) << type;
  }
  // A broken stream fails without touching an existing file of that name.
  std::ofstream(at("broken.iff")) << "FOR4";
  auto r = run(kBin + "/morphix", {"-t", "png", at("keep.cin")}, at("broken.iff"), at("out"));
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(testing_run::slurp(at("keep.cin")), "older file");
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_EQ(entry.path().filename().string().find("morphix"), std::string::npos) << entry.path();
}

// A layer chosen for multi-layer files leaves a file of one picture as it is.
TEST_F(Converters, ALayerDoesNotApplyToAFileOfOnePicture) {
  ASSERT_TRUE(writeFixture(at("one.sgi"), 6, 4, 3, TypeDesc::UINT8, sample8));
  for (const char* program : {"pictrans", "rendex"}) {
    SCOPED_TRACE(program);
    auto r = run(kBin + "/" + program, {"--layer", "diffuse", at("one.sgi")}, "", at("out.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    Raster img;
    ASSERT_TRUE(readStream(at("out.iff"), img));
    EXPECT_EQ(img.row(1)[4 * 2], uint8_t(sample8(2, 1, 0)));
  }
}

// OpenImageIO reads a "?" as the start of options: such names are still names.
TEST_F(Converters, QuestionMarksInNamesAreNames) {
  const char* names[] = {"what?.sgi", "shot?frame=2.dpx", "sub/q?a=b&c.sgi"};
  fs::create_directory(at("sub"));
  for (const char* n : names) {
    SCOPED_TRACE(n);
    const std::string plain = at(std::string("plain.") + (strstr(n, ".dpx") ? "dpx" : "sgi"));
    ASSERT_TRUE(writeFixture(plain, 6, 4, 3, TypeDesc::UINT8, sample8));
    fs::rename(plain, at(n));
    for (const char* program : {"pictrans", "rendex"}) {
      SCOPED_TRACE(program);
      auto r = run(kBin + "/" + program, {n}, "", at("out.iff"), dir);
      ASSERT_EQ(r.status, 0) << r.err;
      Raster img;
      ASSERT_TRUE(readStream(at("out.iff"), img));
      EXPECT_EQ(img.width, 6u);
      EXPECT_EQ(img.row(1)[4 * 2 + 1], uint8_t(sample8(2, 1, 1)));
    }
  }
}

TEST_F(Converters, HostileFileNamesReachTheConvertersUnharmed) {
  const char* names[] = {"with space.png", "quote\"s'.sgi", "$(touch PWNED).png", "-dash.sgi",
                         "`touch PWNED`;.png"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    ASSERT_TRUE(writeFixture(at(n), 6, 4, 3, TypeDesc::UINT8, sample8));
    // Run from the fixture folder with the bare name, as a user would.
    auto r = run(kBin + "/rendex", {n}, "", at("out.iff"), dir);
    ASSERT_EQ(r.status, 0) << r.err;
    Raster img;
    ASSERT_TRUE(readStream(at("out.iff"), img));
    EXPECT_EQ(img.width, 6u);
    std::string target = std::string("copy ") + n;
    r = run(kBin + "/morphix", {"-t", "png", target}, at("out.iff"), at("m.out"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(at(target)));
  }
  EXPECT_FALSE(fs::exists(at("PWNED")));
}

TEST_F(Converters, RendexNeverRunsAPictransFromTheCurrentFolder) {
  // A planted program in the working folder and an empty PATH entry must not be taken.
  std::ofstream(at("pictrans")) << "#!/bin/sh\ntouch PLANTED\n";
  chmod(at("pictrans").c_str(), 0755);
  ASSERT_TRUE(writeFixture(at("x.sgi"), 4, 4, 3, TypeDesc::UINT8, sample8));
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  setenv("PATH", (":.:" + path).c_str(), 1);
  auto r = run(kBin + "/rendex", {"x.sgi"}, "", at("out.iff"), dir);
  setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(at("PLANTED")));
}

// OpenEXR and TIFF are read by modules beside rendex: a rendex without them still reads PNG,
// and says which module it lacks for the others.
TEST_F(Converters, RendexWithoutItsReaderModulesSaysSo) {
  fs::create_directories(at("alone"));
  fs::copy_file(kBin + "/rendex", at("alone/rendex"));
  ASSERT_TRUE(writeFixture(at("x.png"), 4, 4, 3, TypeDesc::UINT8, sample8));
  ASSERT_TRUE(writeFixture(at("x.tif"), 4, 4, 3, TypeDesc::UINT8, sample8));
  ASSERT_TRUE(writeFixture(at("x.exr"), 4, 4, 3, TypeDesc::HALF, sampleHalf));
  EXPECT_EQ(run(at("alone/rendex"), {at("x.png")}, "", at("out.iff")).status, 0);
  for (const char* c : {"x.tif:rendex-tiff.so", "x.exr:rendex-exr.so"}) {
    const std::string file(c, 5), module(c + 6);
    auto r = run(at("alone/rendex"), {at(file)}, "", at("out.iff"));
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_NE(r.err.find("cannot load the reader: " + module), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(at("out.iff")), 0u);
    // Beside it, the same files are read.
    EXPECT_EQ(run(kBin + "/rendex", {at(file)}, "", at("out.iff")).status, 0) << file;
  }
}

TEST_F(Converters, PixmoDescribesFilesReadThroughTheConverters) {
  struct Case {
    const char* file;
    int channels;
    TypeDesc type;
    bool z;
    const char* description;
  } cases[] = {
      {"a.png", 4, TypeDesc::UINT8, false, "9x7 Color, 8 bits with Mask, 1 tile"},
      {"b.jpg", 3, TypeDesc::UINT8, false, "9x7 Color, 8 bits without Mask, 1 tile"},
      {"c.tif", 3, TypeDesc::UINT8, false, "9x7 Color, 8 bits without Mask, 1 tile"},
      {"d.tif", 4, TypeDesc::UINT16, false, "9x7 Color, 8 bits with Mask, 1 tile"},
      {"e.exr", 4, TypeDesc::HALF, true, "9x7 Color, 8 bits with Mask, ZBuf, 1 tile"},
      {"f.sgi", 3, TypeDesc::UINT8, false, "9x7 Color, 8 bits without Mask, 1 tile"},
      {"g.dpx", 3, TypeDesc::UINT8, false, "9x7 Color, 8 bits without Mask, 1 tile"},
      {"$(touch PWNED) 'q\".png", 3, TypeDesc::UINT8, false,
       "9x7 Color, 8 bits without Mask, 1 tile"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(writeFixture(at(c.file), 9, 7, c.channels, c.type,
                             c.type == TypeDesc::HALF ? sampleHalf : sample8, c.z));
    auto r = run(kBin + "/pixmo", {"-v", "-c", c.file}, "", at("pixmo.out"), dir);
    EXPECT_EQ(r.status, 0);
    std::string out = testing_run::slurp(at("pixmo.out"));
    EXPECT_NE(out.find(c.description), std::string::npos) << out;
    EXPECT_EQ(r.err, "1 file(s) checked, 0 error(s)\n");
  }
  EXPECT_FALSE(fs::exists(at("PWNED")));
}

TEST_F(Converters, SamplegenPicturesAndOptions) {
  struct Case {
    std::vector<std::string> args;
    uint32_t w, h;
    bool grey, alpha, depth;
  } cases[] = {
      {{}, 640, 480, false, true, false},
      {{"-W", "100", "-H", "50", "-M", "-p", "bars"}, 100, 50, false, false, false},
      {{"-W", "70", "-H", "65", "-g", "-z", "-p", "shape"}, 70, 65, true, true, true},
      {{"-W", "30", "-H", "20", "-a", "-p", "noise"}, 30, 20, false, true, false},
      {{"-W", "30", "-H", "20", "-t", "-c", "1", "-p", "ramp"}, 30, 20, false, true, false},
  };
  for (const Case& c : cases) {
    auto r = run(kBin + "/samplegen", c.args, "", at("s.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    Raster img;
    ASSERT_TRUE(readStream(at("s.iff"), img));
    EXPECT_EQ(img.width, c.w);
    EXPECT_EQ(img.height, c.h);
    EXPECT_EQ(img.grey, c.grey);
    EXPECT_EQ(img.hasAlpha, c.alpha);
    EXPECT_EQ(img.hasDepth, c.depth);
  }
  // The default picture is not flat: many colours and a matte that is partly clear.
  Raster def;
  ASSERT_EQ(run(kBin + "/samplegen", {}, "", at("d.iff")).status, 0);
  ASSERT_TRUE(readStream(at("d.iff"), def));
  EXPECT_EQ(def.row(0)[3], 0);
  EXPECT_EQ(def.row(240)[320 * 4 + 3], 255);
  std::set<uint32_t> colours;
  for (size_t i = 0; i < def.rgba.size(); i += 4 * 97)
    colours.insert(def.rgba[i] << 16 | def.rgba[i + 1] << 8 | def.rgba[i + 2]);
  EXPECT_GT(colours.size(), 500u);

  // Sequences: a run of # takes the frame number in four digits, as pixmo reads the name, a run
  // of @ in as many as it has; frames follow FRAME or -f.
  struct Named {
    const char* pattern;
    std::vector<const char*> written;
    const char* skipped;
  } named[] = {
      {"shot.###.iff", {"shot.0008.iff", "shot.0010.iff", "shot.0012.iff"}, "shot.0009.iff"},
      {"shot.#.iff", {"shot.0008.iff", "shot.0010.iff", "shot.0012.iff"}, "shot.0009.iff"},
      {"take.@@@.iff", {"take.008.iff", "take.010.iff", "take.012.iff"}, "take.009.iff"},
      {"cut.@", {"cut.8", "cut.10", "cut.12"}, "cut.9"},
  };
  for (const Named& n : named) {
    SCOPED_TRACE(n.pattern);
    ASSERT_EQ(run(kBin + "/samplegen",
                  {"-W", "8", "-H", "8", "-p", "shape", "-o", at(n.pattern), "-n", "8", "12", "2"},
                  "", at("seq.out"))
                  .status,
              0);
    for (const char* w : n.written) EXPECT_TRUE(fs::exists(at(w))) << w;
    EXPECT_FALSE(fs::exists(at(n.skipped)));
  }
  ASSERT_EQ(
      run(kBin + "/samplegen", {"-W", "64", "-H", "32", "-p", "shape", "-f", "1"}, "", at("f1.iff"))
          .status,
      0);
  ASSERT_EQ(
      run(kBin + "/samplegen", {"-W", "64", "-H", "32", "-p", "shape", "-f", "9"}, "", at("f9.iff"))
          .status,
      0);
  setenv("FRAME", "9", 1);
  ASSERT_EQ(
      run(kBin + "/samplegen", {"-W", "64", "-H", "32", "-p", "shape"}, "", at("env9.iff")).status,
      0);
  unsetenv("FRAME");
  Raster f1, f9, env9;
  ASSERT_TRUE(readStream(at("f1.iff"), f1) && readStream(at("f9.iff"), f9) &&
              readStream(at("env9.iff"), env9));
  EXPECT_NE(f1.rgba, f9.rgba);
  EXPECT_EQ(f9.rgba, env9.rgba);

  for (std::vector<std::string> bad :
       {std::vector<std::string>{"-W", "0"}, {"-p", "nothing"}, {"-n", "1", "3"}, {"-q"}}) {
    auto r = run(kBin + "/samplegen", bad, "", at("bad.iff"));
    EXPECT_EQ(r.status, 2) << bad[0];
    EXPECT_FALSE(r.err.empty());
  }
}

}  // namespace
