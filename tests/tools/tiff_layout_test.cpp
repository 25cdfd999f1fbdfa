// TIFF files of every layout rendex reads a line at a time, written through OpenImageIO: strips
// and tiles, one plane or a plane a sample, 8 and 16-bit and float samples, alpha associated or
// not. Colour under unassociated alpha arrives as stored, even under a clear matte; associated
// colour is divided while it still has its own precision.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/native_in.h"
#include "common/raster.h"
#include "converter_fixture.h"
#include "run_program.h"

using pixmo::tools::Raster;
using testing_run::run;
OIIO_NAMESPACE_USING

namespace {

const std::string kBin = PIXMO_BIN_DIR;

class TiffLayouts : public ConverterFolder {};

// Straight samples in 0..1: alpha runs through 0, faint and opaque values.
float straight(int x, int y, int c) {
  if (c == 3) return float((x * 37 + y * 11) % 256) / 255.0f;
  return float((x * 9 + y * 23 + c * 71) % 256) / 255.0f;
}

TEST_F(TiffLayouts, EveryLayoutKeepsItsColourAndMatte) {
  const struct {
    const char* file;
    TypeDesc type;
    int channels;      // 2 grey + alpha, 4 RGBA
    int tile;          // 0: strips
    bool separate;     // a plane a sample
    int rowsPerStrip;  // 0: the writer's choice
    bool associated;   // colour multiplied by alpha in the file
    const char* compression;
    int tolerance;
  } cases[] = {
      {"strips16.tif", TypeDesc::UINT16, 4, 0, false, 0, false, "zip", 0},
      {"tiles8.tif", TypeDesc::UINT8, 4, 16, false, 0, false, "zip", 0},
      {"tiles16grey.tif", TypeDesc::UINT16, 2, 16, false, 0, false, "lzw", 0},
      {"planes8.tif", TypeDesc::UINT8, 4, 0, true, 0, false, "zip", 0},
      {"planes16.tif", TypeDesc::UINT16, 4, 0, true, 5, false, "lzw", 0},
      {"planes8none.tif", TypeDesc::UINT8, 4, 0, true, 7, false, "none", 0},
      {"tileplanesf.tif", TypeDesc::FLOAT, 4, 16, true, 0, false, "zip", 0},
      {"assoc16.tif", TypeDesc::UINT16, 4, 0, false, 0, true, "zip", 1},
      {"assoc16tiles.tif", TypeDesc::UINT16, 4, 16, false, 0, true, "zip", 1},
      {"assocf.tif", TypeDesc::FLOAT, 4, 0, false, 0, true, "zip", 1},
  };
  const int w = 41, h = 29;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ImageSpec spec(w, h, c.channels, c.type);
    if (c.channels == 2) spec.channelnames = {"Y", "A"};
    spec.alpha_channel = c.channels - 1;
    if (!c.associated) spec.attribute("oiio:UnassociatedAlpha", 1);
    if (c.tile) spec.tile_width = spec.tile_height = c.tile;
    if (c.separate) spec.attribute("planarconfig", "separate");
    if (c.rowsPerStrip) spec.attribute("tiff:RowsPerStrip", c.rowsPerStrip);
    spec.attribute("compression", c.compression);
    std::vector<float> data(size_t(w) * h * c.channels);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const float a = straight(x, y, 3);
        float* p = &data[(size_t(y) * w + x) * c.channels];
        for (int ch = 0; ch + 1 < c.channels; ++ch)
          p[ch] = straight(x, y, ch) * (c.associated ? a : 1.0f);
        p[c.channels - 1] = a;
      }
    auto out = ImageOutput::create(at(c.file));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(at(c.file), spec) && out->write_image(TypeDesc::FLOAT, data.data()) &&
                out->close())
        << out->geterror();

    auto r = run(kBin + "/rendex", {"--transform", "raw", at(c.file)}, "", at("out.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    Raster img;
    ASSERT_TRUE(readStream(at("out.iff"), img));
    ASSERT_EQ(img.width, uint32_t(w));
    ASSERT_EQ(img.height, uint32_t(h));
    EXPECT_TRUE(img.hasAlpha);
    int worst = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const uint8_t* got = img.row(uint32_t(y)) + x * 4;
        const float a = straight(x, y, 3);
        for (int ch = 0; ch < 4; ++ch) {
          const int src = ch == 3 ? 3 : c.channels == 2 ? 0 : ch;
          // Under a clear matte associated colour is gone; straight colour stays.
          if (ch < 3 && c.associated && a == 0.0f) continue;
          // The integer an 8 or 16-bit file holds, reduced as rendex reduces it.
          const float v = straight(x, y, src);
          const int want = c.type == TypeDesc::UINT8 ? int(std::lround(v * 255))
                           : c.type == TypeDesc::UINT16
                               ? pixmo::tools::from16(uint16_t(std::lround(v * 65535)))
                               : pixmo::tools::fromFloat(v);
          worst = std::max(worst, std::abs(int(got[ch]) - want));
        }
      }
    EXPECT_LE(worst, c.tolerance);
  }
}

// The source's description names the compression, the layout and the pages beyond the one
// shown (the first, whose pixels arrive).
TEST_F(TiffLayouts, TheDescriptionNamesCompressionLayoutAndPages) {
  const int w = 20, h = 12;
  ImageSpec specs[3] = {ImageSpec(w, h, 3, TypeDesc::UINT8), ImageSpec(w, h, 3, TypeDesc::UINT8),
                        ImageSpec(w, h, 3, TypeDesc::UINT8)};
  for (ImageSpec& spec : specs) {
    spec.tile_width = spec.tile_height = 16;
    spec.attribute("compression", "lzw");
  }
  auto out = ImageOutput::create(at("pages.tif"));
  ASSERT_TRUE(out && out->supports("multiimage"));
  ASSERT_TRUE(out->open(at("pages.tif"), 3, specs));
  for (int page = 0; page < 3; ++page) {
    if (page) {
      ASSERT_TRUE(out->open(at("pages.tif"), specs[page], ImageOutput::AppendSubimage));
    }
    std::vector<uint8_t> px(size_t(w) * h * 3, uint8_t(40 + page * 50));
    ASSERT_TRUE(out->write_image(TypeDesc::UINT8, px.data())) << out->geterror();
  }
  ASSERT_TRUE(out->close());
  auto r = run(kBin + "/pixmo", {"--json", "-c", "pages.tif"}, "", at("out.json"), dir);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string said = testing_run::slurp(at("out.json"));
  EXPECT_NE(said.find("source: TIFF, 8 bits, LZW, tiled, 3 pages (the first shown)"),
            std::string::npos)
      << said;
  r = run(kBin + "/rendex", {at("pages.tif")}, "", at("out.iff"));
  ASSERT_EQ(r.status, 0) << r.err;
  Raster img;
  ASSERT_TRUE(readStream(at("out.iff"), img));
  EXPECT_EQ(int(img.row(5)[4 * 7]), 40);
}

// A TIFF cut short, in its directory or in its strips and tiles, ends early: status 3 and
// "truncated" in --verify, whichever path reads it.
TEST_F(TiffLayouts, FilesCutShortAreTruncated) {
  const struct {
    const char* file;
    int tile;
    bool separate;
    double keep;  // the share of the file left
  } cases[] = {
      {"strips.tif", 0, false, 0.3},     {"tiles.tif", 16, false, 0.5},
      {"tiles.tif", 16, false, 0.9},     {"planes.tif", 0, true, 0.5},
      {"tileplanes.tif", 16, true, 0.6},
  };
  const int w = 64, h = 48;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.keep));
    ImageSpec spec(w, h, 4, TypeDesc::UINT8);
    spec.attribute("oiio:UnassociatedAlpha", 1);
    spec.attribute("compression", "none");
    if (c.tile) spec.tile_width = spec.tile_height = c.tile;
    if (c.separate) spec.attribute("planarconfig", "separate");
    std::vector<uint8_t> px(size_t(w) * h * 4);
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + i / 251);
    auto out = ImageOutput::create(at(c.file));
    ASSERT_TRUE(out);
    ASSERT_TRUE(out->open(at(c.file), spec) && out->write_image(TypeDesc::UINT8, px.data()) &&
                out->close());
    std::filesystem::resize_file(
        at(c.file), uintmax_t(double(std::filesystem::file_size(at(c.file))) * c.keep));
    auto r = run(kBin + "/rendex", {at(c.file)}, "", at("out.iff"));
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("file ends early"), std::string::npos) << r.err;
    r = run(kBin + "/pixmo", {"--verify", c.file}, "", at("verify.txt"), dir);
    EXPECT_EQ(r.status, 1);
    const std::string said = testing_run::slurp(at("verify.txt"));
    EXPECT_NE(said.find(std::string(c.file) + ": truncated: "), std::string::npos) << said;
  }
}

}  // namespace
