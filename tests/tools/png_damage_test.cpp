// Broken PNG files as test suites hold them, made here from a whole one written through
// OpenImageIO: each is refused with its reason, and only a file that ends early is status 3
// ("truncated" in --verify); a chunk whose length no chunk may have is damage.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "converter_fixture.h"
#include "run_program.h"

using testing_run::run;
OIIO_NAMESPACE_USING

namespace {

const std::string kBin = PIXMO_BIN_DIR;

class PngDamage : public ConverterFolder {};

std::string chunk(const std::string& type, const std::string& data, uint32_t length) {
  std::string c;
  for (int i = 3; i >= 0; --i) c += char(length >> (8 * i));
  return c + type + data + std::string(4, '\0');  // the CRC is not reached
}

TEST_F(PngDamage, EachFaultIsNamedAndOnlyAShortFileIsTruncated) {
  ImageSpec spec(32, 24, 3, TypeDesc::UINT8);
  std::vector<uint8_t> px(32 * 24 * 3);
  for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 13);
  auto out = ImageOutput::create(at("whole.png"));
  ASSERT_TRUE(out && out->open(at("whole.png"), spec) &&
              out->write_image(TypeDesc::UINT8, px.data()) && out->close());
  std::ifstream in(at("whole.png"), std::ios::binary);
  const std::string whole{std::istreambuf_iterator<char>(in), {}};
  const size_t idat = whole.find("IDAT") - 4, iend = whole.find("IEND") - 4;
  ASSERT_LT(idat, iend);
  std::string badCrc = whole;
  badCrc[29] = char(badCrc[29] ^ 1);  // IHDR's CRC

  const struct {
    const char* file;
    std::string bytes;
    int status;
    const char* said;  // in the converter's line
  } cases[] = {
      {"length.png", whole.substr(0, idat) + chunk("IDAT", "", 0xFFFFFFF0u) + whole.substr(idat), 1,
       "out of range"},
      {"cut.png", whole.substr(0, idat + 20), 3, "file ends early"},
      {"noend.png", whole.substr(0, iend), 3, "file ends early"},
      {"crc.png", badCrc, 1, "CRC"},
      {"noidat.png", whole.substr(0, idat) + whole.substr(iend), 1, "IEND"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    put(c.file, c.bytes);
    auto r = run(kBin + "/rendex", {at(c.file)}, "", at("out.iff"));
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("file ends early") != std::string::npos, c.status == 3) << r.err;
    r = run(kBin + "/pixmo", {"--verify", c.file}, "", at("verify.txt"), dir);
    EXPECT_EQ(r.status, 1);
    const std::string said = testing_run::slurp(at("verify.txt"));
    EXPECT_NE(said.find(std::string(c.file) + (c.status == 3 ? ": truncated: " : ": unreadable: ")),
              std::string::npos)
        << said;
  }
}

}  // namespace
