// Writing the shown picture through the output converter: morphix gets the name as one
// argument, whatever it holds, and writes the requested type.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imagefile/reader.h"
#include "platform/process.h"
#include "shell/output_process.h"
#include "temp_dir.h"
#include "viewer/image_output.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
OIIO_NAMESPACE_USING

// 3 x 2, red = 10 * x, green = 100 * y, blue = 7, row 0 at the bottom.
Bytes MakePicture() {
  Bytes p;
  // Rows are appended from y = 0 up, so the bottom row comes first: bytes 0, 0, 7, 255 open the
  // buffer and 20, 100, 7, 255 end it.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) p.insert(p.end(), {uint8_t(10 * x), uint8_t(100 * y), 7, 255});
  return p;
}

// Each test runs with the converter installed and the program folder pointed at the built tools.
// Messages go to a temporary file, which errText() reads back. The folder and the converter are
// process-wide, so TearDown puts both back for the tests that follow.
class ConverterOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    gProgramFolderOverride = std::string(PIXMO_BIN_DIR) + "/";
    InstallOutputConverter();
    err = std::tmpfile();
  }
  void TearDown() override {
    gProgramFolderOverride.clear();
    SetOutputConverter(OutputConverter());
    std::fclose(err);
  }
  std::string errText() {
    // Flushing and rewinding makes each call return everything written so far, not just the newest
    // text. Reading up to EOF leaves the position at the end, so later messages are appended.
    std::fflush(err);
    std::rewind(err);
    std::string s;
    for (int c; (c = std::fgetc(err)) != EOF;) s.push_back(char(c));
    return s;
  }
  ShownPicture picture() {
    ShownPicture p;
    // The picture only points into the fixture's pixels, so it must not outlive the test.
    p.shown = pixels.data();
    p.frame = pixels.data();
    p.width = 3;
    p.height = 2;
    return p;
  }
  Bytes pixels = MakePicture();
  TempDir dir;
  FILE* err = nullptr;
};

TEST_F(ConverterOutput, NamesReachMorphixUnharmed) {
  // Quotes, spaces, a semicolon, a pipe and two forms of command substitution: a shell that parsed
  // these names would split them or run touch.
  const char* names[] = {"plain.png", "with space.png", "q\"uo'te.png", "$(touch pwned).png",
                         "a;b`touch x`|c.png"};
  for (const char* n : names) {
    SCOPED_TRACE(n);
    const std::string path = dir / n;
    ASSERT_TRUE(WriteCurrentImage(path, "png", picture(), nullptr, err)) << errText();
    auto in = ImageInput::open(path);
    ASSERT_TRUE(in) << OIIO::geterror();
    const ImageSpec& spec = in->spec();
    ASSERT_EQ(spec.width, 3);
    ASSERT_EQ(spec.height, 2);
    ASSERT_EQ(spec.nchannels, 3);  // no matte in the header
    // Three samples for each of 3 x 2 pixels, 18 bytes; the 255 of each source pixel is not among
    // them.
    Bytes got(3 * 2 * 3);
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, TypeDesc::UINT8, got.data()));
    in->close();
    // The file's first row is the picture's top row.
    EXPECT_EQ(got, (Bytes{0, 100, 7, 10, 100, 7, 20, 100, 7, 0, 0, 7, 10, 0, 7, 20, 0, 7}));
  }
  EXPECT_FALSE(fs::exists(dir / "pwned"));
  EXPECT_FALSE(fs::exists(dir / "x"));
  // A command started from the test would create a relative name in the working directory, so that
  // is checked besides the folder.
  EXPECT_FALSE(fs::exists("pwned"));
  EXPECT_EQ(errText().find("failed"), std::string::npos);
}

TEST_F(ConverterOutput, ConverterFailureIsNotReportedAsDone) {
  const std::string path = dir / "x.nosuchtype";
  EXPECT_FALSE(WriteCurrentImage(path, "nosuchtype", picture(), nullptr, err));
  std::string text = errText();
  // The whole message is matched, path included, and no "done" may appear anywhere beside it.
  EXPECT_NE(text.find("pixmo : writing " + path + " ...failed\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("done"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ConverterOutput, ConverterThatQuitsWithoutReadingIsAFailureNotASignal) {
  TempDir bin;
  bin.touch("morphix", "#!/bin/sh\nexit 3\n");
  fs::permissions(bin / "morphix", fs::perms::owner_all);
  gProgramFolderOverride = bin.path.string() + "/";
  // More than a pipe holds, so the writes meet the closed pipe.
  Bytes big(512 * 512 * 4, 90);
  ShownPicture p{big.data(), big.data(), 512, 512, false, false};
  const std::string path = dir / "q.png";
  EXPECT_FALSE(WriteCurrentImage(path, "png", p, nullptr, err));
  EXPECT_NE(errText().find("...failed\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(path));
}

TEST_F(ConverterOutput, WithoutMorphixTheNativeFileIsWritten) {
  TempDir empty;
  gProgramFolderOverride = empty.path.string() + "/";
  const char* oldPath = std::getenv("PATH");
  // The value is copied because setenv may invalidate the pointer getenv returned.
  std::string saved = oldPath ? oldPath : "";
  // PATH is pointed at the empty folder too, so that a morphix installed on the machine cannot be
  // found there.
  setenv("PATH", empty.path.c_str(), 1);
  const std::string path = dir / "n.png";
  bool ok = WriteCurrentImage(path, "png", picture(), nullptr, err);
  // PATH comes back before the assertion, since a failing ASSERT leaves the function at once.
  setenv("PATH", saved.c_str(), 1);
  ASSERT_TRUE(ok) << errText();
  ImageReader reader;
  EXPECT_EQ(imgReadImageFile(&reader, path.c_str()), 0);
  // Unlike the png above, the native file gives back the same bytes: bottom row first and matte
  // kept.
  EXPECT_EQ(std::vector<uint8_t>(reader.picture.pixels.begin(), reader.picture.pixels.end()),
            pixels);
}

}  // namespace
