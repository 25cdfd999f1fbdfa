// The sample depth read from foreign files' headers, on files ImageMagick writes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "shell/stored_bits.h"
#include "temp_dir.h"

namespace {

// Runs a command through the shell with its output discarded and returns the status of
// std::system, 0 for success. Each argument is wrapped in single quotes without escaping, so none
// may contain a single quote.
int RunQuiet(const std::vector<std::string>& argv) {
  std::string command;
  for (const std::string& a : argv) command += "'" + a + "' ";
  return std::system((command + ">/dev/null 2>&1").c_str());
}

TEST(StoredBits, ReadsTheDepthOfEachFileType) {
  struct Case {
    const char* name;
    const char* depth;  // -depth given to ImageMagick
    int bits;
  };
  // The expected number is bits per sample, not per pixel: an 8-bit colour png gives 8, not 24.
  const Case cases[] = {
      {"a.png", "8", 8},   {"b.png", "16", 16}, {"c.tif", "8", 8},   {"d.tif", "16", 16},
      {"e.ppm", "8", 8},   {"f.ppm", "16", 16}, {"g.sgi", "8", 8},   {"h.sgi", "16", 16},
      {"i.dpx", "10", 10}, {"j.dpx", "16", 16}, {"k.exr", "16", 16}, {"l.jpg", "8", 8},
      {"m.bmp", "8", 8},   {"n.gif", "8", 8},   {"o.psd", "16", 16},
  };
  TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir / c.name;
    // A missing convert program also gives a nonzero status, so the test stops here instead of
    // blaming the header reader.
    ASSERT_EQ(RunQuiet({"convert", "-size", "17x9", "gradient:red-blue", "-depth", c.depth, path}),
              0)
        << c.name;
    EXPECT_EQ(StoredSampleBits(path), c.bits) << c.name;
  }
}

// A TIFF whose directory follows a picture larger than the first bytes read.
TEST(StoredBits, FindsATiffDirectoryBehindThePicture) {
  TempDir dir;
  const std::string path = dir / "big.tif";
  // With compression off, 300 x 200 pixels of three 16-bit samples take 360000 bytes.
  ASSERT_EQ(RunQuiet({"convert", "-size", "300x200", "gradient:red-blue", "-depth", "16",
                      "-compress", "none", path}),
            0);
  EXPECT_EQ(StoredSampleBits(path), 16);
}

TEST(StoredBits, UnknownOrMissingFilesGiveZero) {
  TempDir dir;
  // The name promises a png but the content is plain text, so the extension alone must not decide
  // the answer.
  dir.touch("text.png", "not a picture at all, only words");
  EXPECT_EQ(StoredSampleBits(dir / "text.png"), 0);
  EXPECT_EQ(StoredSampleBits(dir / "missing.png"), 0);
  // Cut headers are never read past their end.
  const unsigned char png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  EXPECT_EQ(StoredSampleBitsOf(png, sizeof png), 0);
  // The directory offset reads, low byte first, as 0x7fffffff, far past the eight bytes given.
  const unsigned char tiff[] = {'I', 'I', '*', 0, 0xff, 0xff, 0xff, 0x7f};
  EXPECT_EQ(StoredSampleBitsOf(tiff, sizeof tiff), 0);
}

}  // namespace
