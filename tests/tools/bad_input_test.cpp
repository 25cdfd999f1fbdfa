// Inputs meant to hurt the converters: headers claiming huge pictures over a few bytes, devices
// and sparse files that never end, variants that came out wrong (16-bit PNM, EXR layers, opaque
// GIF), colour at semi-transparent edges, and full or read-only disks.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "common/native_in.h"
#include "common/raster.h"
#include "converter_fixture.h"
#include "run_program.h"

using pixmo::tools::Raster;
using testing_run::run;
namespace fs = std::filesystem;
OIIO_NAMESPACE_USING

namespace {

const std::string kBin = PIXMO_BIN_DIR;
using Bytes = std::string;

void le16(Bytes& b, uint32_t v) { b += char(v), b += char(v >> 8); }
void le32(Bytes& b, uint32_t v) { le16(b, v), le16(b, v >> 16); }
void be16(Bytes& b, uint32_t v) { b += char(v >> 8), b += char(v); }
void be32(Bytes& b, uint32_t v) { be16(b, v >> 16), be16(b, v); }

uint32_t crc32(const Bytes& b) {
  uint32_t c = 0xFFFFFFFF;
  for (unsigned char byte : b) {
    c ^= byte;
    for (int k = 0; k < 8; ++k) c = c >> 1 ^ (0xEDB88320 & (0 - (c & 1)));
  }
  return ~c;
}

// Headers of w x h pictures followed by a few bytes of data.
Bytes pnm(uint32_t w, uint32_t h) {
  return "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n" + Bytes(62, 1);
}
Bytes bmp(uint32_t w, uint32_t h) {
  Bytes b = "BM";
  le32(b, 154), le32(b, 0), le32(b, 54), le32(b, 40), le32(b, w), le32(b, h);
  le16(b, 1), le16(b, 24), le32(b, 0), le32(b, 0), le32(b, 2835), le32(b, 2835), le32(b, 0),
      le32(b, 0);
  return b + Bytes(100, 1);
}
Bytes tga(uint32_t w, uint32_t h, int type) {
  Bytes b{0, 0, char(type), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  le16(b, w), le16(b, h), b += char(24), b += char(0);
  return b + Bytes(100, 1);
}
Bytes pngChunk(const char* type, const Bytes& data) {
  Bytes b;
  be32(b, uint32_t(data.size()));
  Bytes body = type + data;
  be32(body, crc32(body));
  return b + body;
}
Bytes png(uint32_t w, uint32_t h) {
  Bytes ihdr;
  be32(ihdr, w), be32(ihdr, h), ihdr += Bytes{8, 2, 0, 0, 0};
  // A stored deflate block of ten zero bytes.
  Bytes idat{0x78, 0x01, 0x01, 0x0a, 0x00, char(0xf5), char(0xff)};
  idat += Bytes(10, 0) + Bytes(4, 0);
  return "\x89PNG\r\n\x1a\n" + pngChunk("IHDR", ihdr) + pngChunk("IDAT", idat) +
         pngChunk("IEND", "");
}
Bytes sgi(uint32_t w, uint32_t h) {
  Bytes b;
  be16(b, 474), b += char(0), b += char(1), be16(b, 3), be16(b, w), be16(b, h), be16(b, 3);
  be32(b, 0), be32(b, 255);
  return b + Bytes(512 - b.size(), 0) + Bytes(100, 1);
}
Bytes dpx(uint32_t w, uint32_t h) {
  Bytes b = "SDPX";
  be32(b, 2048);
  b += "V2.0";
  b += Bytes(4, 0);
  be32(b, 2048 + 100);  // file size
  b += Bytes(768 - b.size(), 0);
  be16(b, 0), be16(b, 1), be32(b, w), be32(b, h);
  be32(b, 0), be32(b, 0), be32(b, 0), be32(b, 0), be32(b, 0);  // sign, low/high data and quantity
  b += char(50), b += char(2), b += char(2), b += char(8);     // RGB, linear, 8 bits
  be16(b, 0), be16(b, 0), be32(b, 2048);                       // packing, encoding, data offset
  return b + Bytes(2048 - b.size(), 0) + Bytes(100, 1);
}
Bytes native(uint32_t w, uint32_t h, const Bytes& tileChunk = "") {
  Bytes tbhd = "TBHD";
  be32(tbhd, 24), be32(tbhd, w), be32(tbhd, h), be16(tbhd, 1), be16(tbhd, 1);
  be32(tbhd, 1 | 2), be16(tbhd, 0), be16(tbhd, 1), be32(tbhd, 1);
  Bytes tbmp = "FOR4";
  be32(tbmp, uint32_t(4 + tileChunk.size()));
  tbmp += "TBMP" + tileChunk;
  Bytes form = "FOR4";
  be32(form, uint32_t(4 + tbhd.size() + tbmp.size()));
  return form + "CIMG" + tbhd + tbmp;
}
// An RLE tile over the whole of a side x side picture whose payload is garbage.
Bytes garbageTile(uint32_t side, size_t payload) {
  Bytes t = "RGBA";
  be32(t, uint32_t(8 + payload));
  be16(t, 0), be16(t, 0), be16(t, side - 1), be16(t, side - 1);
  for (size_t i = 0; i < payload; ++i) t += char(0x80 | (i * 37 % 127));
  return t + Bytes((4 - payload % 4) % 4, 0);
}

class BadInputs : public ConverterFolder {};

int lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// Every program refuses at once, with one line that names the file, a status of 1 (not a
// signal), and nothing on its standard output.
TEST_F(BadInputs, HugeHeadersOverAFewBytesAreRefusedWithOneLine) {
  struct Case {
    const char* program;
    const char* file;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"rendex", "huge.ppm", pnm(65535, 65535), "beyond the limit"},
      {"rendex", "wide.ppm", pnm(30000, 30000), "beyond the limit"},
      {"rendex", "short.ppm", pnm(16000, 16000), "file incomplete"},
      {"rendex", "huge.bmp", bmp(65535, 65535), "beyond the limit"},
      {"rendex", "short.bmp", bmp(16000, 16000), "file incomplete"},
      {"rendex", "huge.tga", tga(65535, 65535, 2), "beyond the limit"},
      {"rendex", "short.tga", tga(16000, 16000, 10), "file incomplete"},
      {"rendex", "huge.png", png(65535, 65535), "beyond the limit"},
      {"rendex", "short.png", png(16000, 16000), "file incomplete"},
      {"pictrans", "huge.sgi", sgi(65535, 65535), "beyond the limit"},
      {"pictrans", "huge.dpx", dpx(65535, 65535), "beyond the limit"},
      {"pictrans", "huge.ppm", pnm(65535, 65535), "beyond the limit"},
      {"pictrans", "huge.tga", tga(65535, 65535, 2), "beyond the limit"},
      {"morphix", "huge.iff", native(65535, 65535), "beyond the limit"},
      // The viewer opens this one shrunk; a converter holds whole pictures and keeps the limit.
      {"morphix", "big.iff", native(20000, 20000), "beyond the limit"},
      {"morphix", "huge-tile.iff", native(65536, 65536, garbageTile(65535, 4000)),
       "larger than 65535 on a side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " " + c.file);
    const std::string path = put(c.file, c.bytes);
    const bool toNative = strcmp(c.program, "morphix") != 0;
    auto r = toNative ? run(kBin + "/" + c.program, {path}, "", at("out"))
                      : run(kBin + "/morphix", {"-t", "png", at("out.png")}, path, at("out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(fs::file_size(at("out")), 0u);
  }
}

// pixmo's one error line for a file read through a converter carries the converter's reason.
TEST_F(BadInputs, PixmoNamesTheConvertersReason) {
  struct Case {
    const char* file;
    Bytes bytes;
    const char* reason;
  } cases[] = {
      {"huge.png", png(65535, 65535), "beyond the limit"},
      {"short.bmp", bmp(16000, 16000), "file incomplete"},
      {"zeros.bin", Bytes(64, 0), "not an image file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    put(c.file, c.bytes);
    auto r = run(kBin + "/pixmo", {"-c", c.file}, "", at("out"), dir);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind(std::string(c.file) + " : rendex: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
}

// The limit is the environment's to set: a small one refuses an ordinary picture.
TEST_F(BadInputs, PictureLimitComesFromTheEnvironment) {
  ASSERT_EQ(run(kBin + "/samplegen", {"-W", "100", "-H", "100"}, "", at("p.iff")).status, 0);
  setenv("PIXMO_MAX_PIXELS", "9999", 1);
  auto refused = run(kBin + "/morphix", {"-t", "png", at("p.png")}, at("p.iff"), at("out"));
  setenv("PIXMO_MAX_PIXELS", "10000", 1);
  auto taken = run(kBin + "/morphix", {"-t", "png", at("p.png")}, at("p.iff"), at("out"));
  unsetenv("PIXMO_MAX_PIXELS");
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("limit of 9999 pixels"), std::string::npos) << refused.err;
  EXPECT_EQ(taken.status, 0) << taken.err;
}

// Inputs that never end, or whose first bytes start no format, are refused after those bytes.
TEST_F(BadInputs, EndlessAndZeroInputsAreRefusedAtOnce) {
  const std::string sparse = at("sparse.bin");
  { std::ofstream(sparse, std::ios::binary); }
  fs::resize_file(sparse, uint64_t(2) << 30);  // 2 GB of zeros that take no disk
  mkfifo(at("fifo").c_str(), 0600);
  struct Case {
    std::string path;
    const char* reason;
  } cases[] = {
      {"/dev/zero", "not a regular file"},  {"/dev/urandom", "not a regular file"},
      {at("fifo"), "not a regular file"},   {sparse, "not an image file"},
      {put("empty.png", ""), "empty file"},
  };
  for (const char* program : {"rendex", "pictrans"})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(program) + " " + c.path);
      auto r = run(kBin + "/" + program, {c.path}, "", at("out"));
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(lines(r.err), 1) << r.err;
      EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

// 16-bit binary PNM samples are big-endian; rendex and pictrans agree on them, and a largest
// value other than 255 or 65535 scales to the full range.
TEST_F(BadInputs, PnmSamplesOfEveryWidthScaleAlike) {
  struct Case {
    Bytes file;
    uint8_t first, second;
  } cases[] = {
      {Bytes("P5\n2 1\n65535\n") + Bytes{0x34, 0x12, char(0xff), char(0xff)}, 52, 255},
      {Bytes("P5 2 1 # comment\n1000\n") + Bytes{0x01, char(0x90), 0x03, char(0xe8)}, 102, 255},
      {Bytes("P5\n2 1\n255\n") + Bytes{0x12, 0x34}, 0x12, 0x34},
  };
  for (const Case& c : cases) {
    const std::string path = put("g.pgm", c.file);
    for (const char* program : {"rendex", "pictrans"}) {
      SCOPED_TRACE(std::string(program) + " " + c.file.substr(0, 12));
      auto r = run(kBin + "/" + program, {path}, "", at("out.iff"));
      ASSERT_EQ(r.status, 0) << r.err;
      Raster img;
      ASSERT_TRUE(readStream(at("out.iff"), img));
      EXPECT_TRUE(img.grey);
      EXPECT_EQ(img.row(0)[0], c.first);
      EXPECT_EQ(img.row(0)[4], c.second);
    }
  }
}

bool writeExr(const std::string& path, const std::vector<std::string>& names,
              const std::vector<float>& pixel, int alpha) {
  auto out = ImageOutput::create(path);
  ImageSpec spec(2, 1, int(names.size()), TypeDesc::FLOAT);
  spec.channelnames = names;
  spec.alpha_channel = alpha;
  std::vector<float> data = pixel;
  data.insert(data.end(), pixel.begin(), pixel.end());
  return out && out->open(path, spec) && out->write_image(TypeDesc::FLOAT, data.data()) &&
         out->close();
}

// An OpenEXR file whose colour is only in layers gives its first colour layer; one with no
// colour, alpha or depth at all is refused instead of becoming a black picture.
TEST_F(BadInputs, ExrLayersGiveTheirColour) {
  setenv("PIXMO_TRANSFORM", "raw", 1);  // the values themselves
  ASSERT_TRUE(writeExr(at("layers.exr"),
                       {"diffuse.A", "diffuse.B", "diffuse.G", "diffuse.R", "specular.R"},
                       {1.0f, 0.2f, 0.4f, 0.6f, 1.0f}, 0));
  for (const char* program : {"rendex", "pictrans"}) {
    SCOPED_TRACE(program);
    auto r = run(kBin + "/" + program, {at("layers.exr")}, "", at("out.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    Raster img;
    ASSERT_TRUE(readStream(at("out.iff"), img));
    const uint8_t* p = img.row(0);
    EXPECT_EQ(p[0], 153);
    EXPECT_EQ(p[1], 102);
    EXPECT_EQ(p[2], 51);
    EXPECT_EQ(p[3], 255);
  }
  unsetenv("PIXMO_TRANSFORM");
  ASSERT_TRUE(writeExr(at("none.exr"), {"velocity.U", "velocity.V"}, {0.5f, 0.5f}, -1));
  auto r = run(kBin + "/rendex", {at("none.exr")}, "", at("out.iff"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no colour"), std::string::npos) << r.err;
}

// An opaque GIF stays opaque through pictrans, as through rendex.
TEST_F(BadInputs, OpaqueGifGetsNoMatte) {
  ASSERT_EQ(run(kBin + "/samplegen", {"-W", "16", "-H", "8", "-M", "-p", "orbs"}, "", at("src.iff"))
                .status,
            0);
  ASSERT_EQ(run(kBin + "/morphix", {"-t", "gif", at("o.gif")}, at("src.iff"), at("out")).status, 0);
  for (const char* program : {"rendex", "pictrans"}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(run(kBin + "/" + program, {at("o.gif")}, "", at("out.iff")).status, 0);
    Raster img;
    ASSERT_TRUE(readStream(at("out.iff"), img));
    for (size_t i = 3; i < img.rgba.size(); i += 4) ASSERT_EQ(img.rgba[i], 255) << i / 4;
  }
}

// The native picture holds straight colour: a half-transparent orange pixel keeps its colour
// through every converter, and OpenEXR files hold it multiplied by alpha as their readers expect.
TEST_F(BadInputs, SemiTransparentColourStaysStraightAtEveryEdge) {
  setenv("PIXMO_TRANSFORM", "raw", 1);  // the values themselves, both ways
  struct Unset {
    ~Unset() { unsetenv("PIXMO_TRANSFORM"); }
  } unset;
  // Multiplied in the file: 0.8 x 0.5, 0.4 x 0.5, 0.2 x 0.5 with alpha 0.5.
  ASSERT_TRUE(writeExr(at("edge.exr"), {"R", "G", "B", "A"}, {0.4f, 0.2f, 0.1f, 0.5f}, 3));
  for (const char* program : {"rendex", "pictrans"}) {
    SCOPED_TRACE(program);
    ASSERT_EQ(run(kBin + "/" + program, {at("edge.exr")}, "", at("in.iff")).status, 0);
    Raster img;
    ASSERT_TRUE(readStream(at("in.iff"), img));
    const uint8_t* p = img.row(0);
    EXPECT_EQ(p[0], 204);
    EXPECT_EQ(p[1], 102);
    EXPECT_EQ(p[2], 51);
    EXPECT_EQ(p[3], 128);
  }
  // Back out through morphix: OpenEXR multiplied, PNG and TIFF straight.
  ASSERT_EQ(run(kBin + "/rendex", {at("edge.exr")}, "", at("in.iff")).status, 0);
  struct Case {
    const char* type;
    float red;  // as the file holds it, read without any conversion of alpha
  } cases[] = {{"exr", 204.0f / 255 * 128 / 255}, {"png", 204.0f / 255}, {"tif", 204.0f / 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    const std::string out = at(std::string("edge.") + c.type);
    ASSERT_EQ(run(kBin + "/morphix", {"-t", c.type, out}, at("in.iff"), at("out")).status, 0);
    ImageSpec config;
    config.attribute("oiio:UnassociatedAlpha", 1);
    auto in = ImageInput::open(out, &config);
    ASSERT_TRUE(in);
    float px[8];
    ASSERT_TRUE(in->read_image(0, 0, 0, 4, TypeDesc::FLOAT, px));
    EXPECT_NEAR(px[0], c.red, 0.003f);
    EXPECT_NEAR(px[3], 128.0f / 255, 0.003f);
  }
}

// Runs a program with files limited to `bytes` (writes beyond fail as on a full disk).
testing_run::Result runWithFileLimit(const std::string& program,
                                     const std::vector<std::string>& args, rlim_t bytes,
                                     const std::string& in, const std::string& err) {
  pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_FSIZE, &limit);
    freopen(in.c_str(), "rb", stdin);
    freopen(err.c_str(), "w", stderr);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing_run::slurp(err)};
}

// A disk that fills keeps an older file of the target's name, and the message names the target
// and the system's reason, not a temporary file.
TEST_F(BadInputs, FullAndReadOnlyDisksKeepOlderFilesAndSayWhy) {
  ASSERT_EQ(
      run(kBin + "/samplegen", {"-W", "300", "-H", "300", "-p", "noise"}, "", at("big.iff")).status,
      0);
  const std::string older = "an older picture";
  put("keep.iff", older);
  auto r = runWithFileLimit(kBin + "/samplegen",
                            {"-W", "300", "-H", "300", "-p", "noise", "-o", at("keep.iff")}, 20000,
                            "/dev/null", at("err"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(testing_run::slurp(at("keep.iff")), older);
  EXPECT_EQ(r.err, "samplegen: " + at("keep.iff") + ": " + strerror(EFBIG) + "\n");
  for (const char* type : {"iff", "tif"}) {
    SCOPED_TRACE(type);
    r = runWithFileLimit(kBin + "/morphix", {"-t", type, at("keep.iff")}, 20000, at("big.iff"),
                         at("err"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testing_run::slurp(at("keep.iff")), older);
    EXPECT_EQ(r.err.find(".morphix-"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.rfind("morphix: " + at("keep.iff") + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(strerror(EFBIG)), std::string::npos) << r.err;
  }
  for (const auto& entry : fs::directory_iterator(dir)) {
    EXPECT_EQ(entry.path().filename().string().find(".part-"), std::string::npos) << entry.path();
    EXPECT_EQ(entry.path().filename().string().find(".morphix-"), std::string::npos)
        << entry.path();
  }
  // sysfs takes no new files, not even from root.
  r = run(kBin + "/morphix", {"-t", "png", "/sys/pixmo-test.png"}, at("big.iff"), at("out"));
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("morphix: /sys/pixmo-test.png: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find(".morphix-"), std::string::npos) << r.err;
}

// What a file's bytes cannot back is refused by the image library too: a chunk cut short beyond
// the reach of a plain read, and a tile chunk longer than its rectangle could ever hold (refused
// from the rectangle before its 2 GB are read).
TEST_F(BadInputs, FilesThatEndTooSoonOrClaimTooMuchAreErrors) {
  ASSERT_EQ(run(kBin + "/samplegen", {"-W", "300", "-H", "300", "-p", "noise"}, "", at("full.iff"))
                .status,
            0);
  std::string full = testing_run::slurp(at("full.iff"));
  put("cut.iff", full.substr(0, full.size() - 3000));

  const std::string sparse = at("chunk-2g.iff");
  {
    const uint32_t chunk = 0x7FFFFF00;
    Bytes tile = "RGBA";
    be32(tile, chunk), be16(tile, 0), be16(tile, 0), be16(tile, 63), be16(tile, 63);
    Bytes tbhd = "TBHD";
    be32(tbhd, 24), be32(tbhd, 64), be32(tbhd, 64), be16(tbhd, 1), be16(tbhd, 1);
    be32(tbhd, 3), be16(tbhd, 0), be16(tbhd, 1), be32(tbhd, 1);
    Bytes head = "FOR4";
    be32(head, uint32_t(4 + tbhd.size() + 8 + 4 + 8 + chunk));
    head += "CIMG" + tbhd + "FOR4";
    be32(head, 4 + 8 + chunk);
    head += "TBMP" + tile;
    put("chunk-2g.iff", head);
    fs::resize_file(sparse, head.size() + chunk - 8);
  }
  struct Case {
    const char* file;
    const char* reason;
  } cases[] = {{"cut.iff", "(11) file incomplete"}, {"chunk-2g.iff", "compression error"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = run(kBin + "/morphix", {"-t", "png", at("out.png")}, at(c.file), at("out"));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
  }
  auto r = run(kBin + "/pixmo", {"-v", "-c", at("cut.iff")}, "", at("out"));
  EXPECT_NE(r.err.find("cut.iff : (11) file incomplete"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("1 file(s) checked, 1 error(s)"), std::string::npos) << r.err;
}

}  // namespace

namespace {

// A file cut short after its header is told apart from other failures: status 3 from the
// converter, "truncated" in --verify.
TEST_F(BadInputs, FilesCutShortAreTruncated) {
  const struct {
    const char* file;
    const char* converter;
  } cases[] = {{"cut.dpx", "pictrans"}, {"cut.sgi", "pictrans"}, {"cut.png", "rendex"}};
  for (const auto& c : cases) {
    const char* file = c.file;
    SCOPED_TRACE(file);
    auto out = ImageOutput::create(at(file));
    ASSERT_TRUE(out);
    ImageSpec spec(64, 48, 3, TypeDesc::UINT8);
    std::vector<uint8_t> px(64 * 48 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7);
    ASSERT_TRUE(out->open(at(file), spec) && out->write_image(TypeDesc::UINT8, px.data()) &&
                out->close());
    fs::resize_file(at(file), fs::file_size(at(file)) / 2);
    auto r = run(kBin + "/" + c.converter, {at(file)}, "", at("out"));
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("file ends early"), std::string::npos) << r.err;
    r = run(kBin + "/pixmo", {"--verify", file}, "", at("verify.txt"), dir);
    const std::string said = testing_run::slurp(at("verify.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(said.find(std::string(file) + ": truncated: "), std::string::npos) << said;
  }
}

}  // namespace

namespace {

// Cut inside its header, a file ends early too: status 3 and one line of the converter's own
// (the image library's print folded into it), "truncated" in --verify; a file that is no such
// picture at all stays status 1.
TEST_F(BadInputs, FilesCutInTheirHeaderAreTruncatedToo) {
  const struct {
    const char* file;
    size_t keep;  // bytes left: within the header
    const char* converter;
  } cases[] = {{"head.png", 20, "pictrans"},  {"head.png", 40, "rendex"},
               {"head.dpx", 100, "pictrans"}, {"head.sgi", 40, "pictrans"},
               {"head.exr", 30, "pictrans"},  {"head.exr", 100, "rendex"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.converter) + " " + c.file + " " + std::to_string(c.keep));
    auto out = ImageOutput::create(at(c.file));
    ASSERT_TRUE(out);
    ImageSpec spec(64, 48, 3, TypeDesc::UINT8);
    std::vector<uint8_t> px(64 * 48 * 3);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 5);
    ASSERT_TRUE(out->open(at(c.file), spec) && out->write_image(TypeDesc::UINT8, px.data()) &&
                out->close());
    fs::resize_file(at(c.file), c.keep);
    auto r = run(kBin + "/" + c.converter, {at(c.file)}, "", at("out"));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_EQ(r.err.rfind(std::string(c.converter) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("file ends early"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("libpng error"), std::string::npos) << r.err;
    if (std::string(c.file) == "head.png" && std::string(c.converter) == "pictrans") {
      EXPECT_NE(r.err.find("hit end of file"), std::string::npos) << r.err;  // libpng's reason
    }                                                                        // libpng's reason
    r = run(kBin + "/pixmo", {"--verify", c.file}, "", at("verify.txt"), dir);
    const std::string said = testing_run::slurp(at("verify.txt"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(said.find(std::string(c.file) + ": truncated: "), std::string::npos) << said;

    // Text under the same name is no such picture, whatever its length.
    put(c.file, std::string(c.keep, 'x') + "\n");
    r = run(kBin + "/" + c.converter, {at(c.file)}, "", at("out"));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(lines(r.err), 1) << r.err;
  }
}

}  // namespace
