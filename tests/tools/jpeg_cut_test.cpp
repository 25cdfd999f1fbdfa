// JPEG files cut short, baseline and progressive, written through OpenImageIO: libjpeg makes
// up an end for data that runs out and fills the rest with grey, so rendex must tell such a
// file from a whole one (status 3, "truncated" in --verify), while bytes after the end marker
// leave a whole picture.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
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

// Adds nothing to the fixture; it gives these tests their own suite name, while at(), put() and
// dir come from ConverterFolder.
class JpegCut : public ConverterFolder {};

TEST_F(JpegCut, FilesCutAnywhereAreTruncatedAndTrailingBytesAreNot) {
  const int w = 96, h = 64;
  std::vector<uint8_t> px(size_t(w) * h * 3);
  // The cast wraps modulo 256: x = 95, y = 63, c = 2 gives 190 + 126 = 316, stored as 60. Channel
  // 0 varies with x alone, the others with y too.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) px[(size_t(y) * w + x) * 3 + c] = uint8_t(x * 2 + y * c);
  for (const bool progressive : {false, true}) {
    const std::string name = progressive ? "prog.jpg" : "base.jpg";
    ImageSpec spec(w, h, 3, TypeDesc::UINT8);
    if (progressive) spec.attribute("jpeg:progressive", 1);
    auto out = ImageOutput::create(at(name));
    // The && chain stops at the first failure, so a null writer is not dereferenced. close() has
    // to come before the file is read back, or its end could be missing.
    ASSERT_TRUE(out && out->open(at(name), spec) && out->write_image(TypeDesc::UINT8, px.data()) &&
                out->close());
    std::ifstream in(at(name), std::ios::binary);
    const std::string whole{std::istreambuf_iterator<char>(in), {}};
    // JPEG is lossy, so the decoded whole file serves as the reference, not px.
    auto r = run(kBin + "/rendex", {at(name)}, "", at("whole.iff"));
    ASSERT_EQ(r.status, 0) << r.err;
    Raster reference;
    ASSERT_TRUE(readStream(at("whole.iff"), reference));

    // Dropping the last 2 bytes removes just the end marker (FF D9): the picture data is complete,
    // yet status 3 is still expected.
    const struct {
      const char* label;
      std::string bytes;
      int status;
    } cases[] = {
        {"in the header", whole.substr(0, 120), 3},
        {"in the scan", whole.substr(0, whole.size() / 2), 3},
        {"before the end marker", whole.substr(0, whole.size() - 2), 3},
        {"bytes after the end marker", whole + std::string(64, '\0'), 0},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(name + " " + c.label);
      put("cut.jpg", c.bytes);
      r = run(kBin + "/rendex", {at("cut.jpg")}, "", at("out.iff"));
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.status == 3) {
        EXPECT_NE(r.err.find("file ends early"), std::string::npos) << r.err;
        // run() opens its output with O_TRUNC, so nothing is left from the previous case and a
        // size of 0 means this run wrote nothing.
        EXPECT_EQ(std::filesystem::file_size(at("out.iff")), 0u);  // no half picture
      } else {
        Raster got;
        ASSERT_TRUE(readStream(at("out.iff"), got));
        EXPECT_EQ(got.rgba, reference.rgba);
      }
      // Run inside dir with a bare file name, so that the report line starts with "cut.jpg: " and
      // not a full path.
      r = run(kBin + "/pixmo", {"--verify", "cut.jpg"}, "", at("verify.txt"), dir);
      const std::string said = testing_run::slurp(at("verify.txt"));
      EXPECT_NE(said.find(c.status == 3 ? "cut.jpg: truncated: " : "cut.jpg: ok"),
                std::string::npos)
          << said;
    }
  }
}

// The source's description says how the file was coded.
TEST_F(JpegCut, TheDescriptionNamesTheCoding) {
  // Each expected text ends with the closing quote of the JSON string, so "baseline" cannot match
  // "baseline, grey" and extra words fail the test.
  const struct {
    const char* file;
    int channels;
    bool progressive;
    const char* source;
  } cases[] = {
      {"base.jpg", 3, false, "source: JPEG, 8 bits, baseline\""},
      {"prog.jpg", 3, true, "source: JPEG, 8 bits, progressive\""},
      {"grey.jpg", 1, false, "source: JPEG, 8 bits, baseline, grey\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ImageSpec spec(16, 16, c.channels, TypeDesc::UINT8);
    if (c.progressive) spec.attribute("jpeg:progressive", 1);
    // A flat fill is enough, as only the description is checked here, not the pixels.
    std::vector<uint8_t> px(16 * 16 * size_t(c.channels), 90);
    auto out = ImageOutput::create(at(c.file));
    ASSERT_TRUE(out && out->open(at(c.file), spec) &&
                out->write_image(TypeDesc::UINT8, px.data()) && out->close());
    auto r = run(kBin + "/pixmo", {"--json", "-c", c.file}, "", at("out.json"), dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string said = testing_run::slurp(at("out.json"));
    EXPECT_NE(said.find(c.source), std::string::npos) << said;
  }
}

}  // namespace
