// Frames of a converted sequence read ahead are the loader's frames: the workers start the
// converter the loader starts (the same lookup and command line) and decode its stream as the
// loader does; a converter that fails gives the frame the loader's error.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "imagefile/reader.h"
#include "imagefile/writer.h"
#include "platform/process.h"
#include "shell_state.h"
#include "temp_dir.h"
#include "viewer/read_ahead.h"

namespace {

// A w x h colour picture with matte whose pixels depend on `shade`, run-length coded.
void WritePicture(const std::string& path, int w, int h, int shade) {
  auto* image = new ImageWriter{};  // imgCloseWrite lets it go
  image->root.stream = std::fopen(path.c_str(), "wb");
  image->root.name = path.c_str();
  ASSERT_NE(image->root.stream, nullptr);
  ASSERT_EQ(imgOpenWrite(image), 0);
  imgSetCompression(image, 1);
  ASSERT_EQ(imgWriteHeader(image, w, h, IMG_COLOR | IMG_MATTE, 0), 0);
  std::vector<uint8_t> line(size_t(w) * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = &line[4 * size_t(x)];
      p[0] = uint8_t(shade + x);
      p[1] = uint8_t(y * 7);
      p[2] = uint8_t(shade ^ (x * y));
      p[3] = uint8_t(128 + shade);
    }
    ASSERT_EQ(imgWriteLine(image, line.data(), nullptr, nullptr), 0);
  }
  ASSERT_EQ(imgCloseWrite(image), 0);
}

struct Frame {
  int frame;
  const char* what;  // how the converter treats the file: its first word
};

TEST(ReadAheadLoader, ConvertedFramesReadAheadAreTheLoadersFramesAndFailuresItsErrors) {
  PathGuard guard;
  ResetShellState();
  FinishOptions();
  TempDir tools, d;
  // The loader's converter for a file it does not know, found beside the program.
  Script(tools, "rendex",
         "read what < \"$1\"\n"
         "case \"$what\" in\n"
         "  good) exec cat \"$1.iff\" ;;\n"
         "  part) exec head -c 300 \"$1.iff\" ;;\n"
         "  *) echo \"rendex: $1: cannot read\" >&2; exit 1 ;;\n"
         "esac\n");
  gProgramFolderOverride = tools.path.string() + "/";
  const Frame frames[] = {{1, "good"}, {2, "good"}, {3, "fail"}, {4, "part"}, {5, "good"}};
  std::vector<AheadJob> jobs;
  for (const Frame& f : frames) {
    const std::string path = d / ("shot." + std::to_string(f.frame));
    WritePicture(path + ".iff", 40, 30, f.frame * 37);
    std::ofstream(path) << f.what << "\n";
    jobs.push_back(AheadJob{f.frame, path, 1, 1, true, CurrentFrameLook()});
  }
  EXPECT_EQ(ConverterCommand(jobs[0].path),
            (std::vector<std::string>{tools.path.string() + "/rendex", jobs[0].path}));
  EXPECT_TRUE(ConverterCommand(jobs[0].path + ".iff").empty());

  ReadAhead ahead;
  ahead.convertWith(ConverterCommand, 5000);
  ahead.aim(jobs, UINT64_MAX, false);
  for (int i = 0; i < 2000 && ahead.working(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(ahead.working());
  std::vector<AheadFrame> got = ahead.collect();

  // The loader reads each frame of the animation quietly, as the viewer has it read.
  gStart.isAnimation = 1;
  gFrameSequence.start = gFrameSequence.current = 1;
  gFrameSequence.end = 5;
  gFrameSequence.step = 1;
  gOptions.display = 1;
  gLoader.currentImageName = d / "shot";
  size_t next = 0;
  for (const Frame& f : frames) {
    SCOPED_TRACE(f.what + std::string(" frame ") + std::to_string(f.frame));
    ImageReader& loader = LoaderReader();
    imgResetReader(&loader);
    const int r = ReloadFrame(f.frame);
    const bool shown = r == 0 && !loader.picture.pixels.empty();
    int error = 0;
    FileStamp stamp;
    const bool failed = ahead.takeFailure(f.frame, &error, &stamp);
    if (shown) {
      ASSERT_LT(next, got.size());
      const AheadFrame& a = got[next++];
      EXPECT_EQ(a.frame, f.frame);
      EXPECT_TRUE(a.pixels == loader.picture.pixels);
      EXPECT_EQ(uint32_t(a.width), loader.picture.displayWidth);
      EXPECT_EQ(uint32_t(a.height), loader.picture.displayHeight);
      EXPECT_FALSE(failed);
    } else {
      ASSERT_TRUE(failed);
      EXPECT_EQ(error, r);
    }
  }
  EXPECT_EQ(next, got.size());
  ahead.stop();
  imgResetReader(&LoaderReader());
  ResetShellState();
}

}  // namespace
