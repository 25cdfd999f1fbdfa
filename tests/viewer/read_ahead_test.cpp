// The read-ahead worker: what it reads is what the reader gives for the same file, in the order
// asked, within the room given; a missing file is no frame; a cancel leaves nothing read before
// it; a frame claimed by the main thread is read once; frames of a sequence the loader shrinks
// to fit the screen are read ahead as the loader reads them. Frames a converter reads come
// through converters the workers start, several at once; one that fails, hangs or is killed
// gives the reader's error for what it wrote; cancels and turns kill the converters in flight.
// The frame store shows what they read.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "imagefile/reader.h"
#include "imagefile/writer.h"
#include "viewer/frame_store.h"
#include "viewer/read_ahead.h"

namespace fs = std::filesystem;

namespace {

constexpr int kW = 64, kH = 48;

// The converter the frame command names: a script that behaves as the first word of its
// input file says, writing the native stream kept beside it in NAME.iff.
std::string gConverter;
std::vector<std::string> ScriptCommand(const std::string& path) {
  // Files named *.iff are native: read as they are.
  if (path.size() > 4 && path.compare(path.size() - 4, 4, ".iff") == 0) return {};
  return {gConverter, path};
}
constexpr const char* kConverterScript = R"(#!/bin/sh
read what < "$1"
case "$what" in
  good) exec cat "$1.iff" ;;
  look) [ "$PIXMO_LAYER" = diffuse ] && [ "$PIXMO_EXPOSURE" = 1.5 ] &&
        [ "$PIXMO_CONVERTER_THREADS" -ge 1 ] && exec cat "$1.iff"; exit 1 ;;
  fail) echo "cannot read $1" >&2; exit 1 ;;
  part) exec head -c 300 "$1.iff" ;;
  hang) head -c 300 "$1.iff"; exec sleep 120 ;;
  dies) head -c 300 "$1.iff"; kill -9 $$ ;;
esac
)";

// True while this process has a child, running or ended and not waited for.
bool ChildrenLeft() {
  int status;
  const pid_t r = waitpid(-1, &status, WNOHANG);
  return !(r < 0 && errno == ECHILD);
}

class ReadAheadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("pixmo-read-ahead-" + std::to_string(getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override {
    gConverter.clear();
    fs::remove_all(dir_);
  }

  std::string Path(int frame) const { return (dir_ / ("shot." + std::to_string(frame))).string(); }

  // A colour picture with matte whose pixels depend on `shade`, run-length coded.
  void Write(int frame, int shade) {
    const std::string path = Path(frame);
    WriteImage(path, kW, kH, [&](int x, int y, uint8_t* p) {
      p[0] = static_cast<uint8_t>(shade + x);
      p[1] = static_cast<uint8_t>(y * 3);
      p[2] = static_cast<uint8_t>(255 - shade);
      p[3] = 255;
    });
  }

  // A w x h colour picture with matte, run-length coded; `pixel` gives blue, green, red, alpha.
  template <typename Pixel>
  static void WriteImage(const std::string& path, int w, int h, Pixel pixel) {
    auto* image = new ImageWriter;
    image->root.stream = std::fopen(path.c_str(), "wb");
    image->root.name = path.c_str();
    ASSERT_NE(image->root.stream, nullptr);
    ASSERT_EQ(imgOpenWrite(image), 0);
    imgSetCompression(image, 1);
    ASSERT_EQ(imgWriteHeader(image, w, h, IMG_COLOR | IMG_MATTE, 0), 0);
    std::vector<uint8_t> line(size_t(w) * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) pixel(x, y, &line[4 * size_t(x)]);
      ASSERT_EQ(imgWriteLine(image, line.data(), nullptr, nullptr), 0);
    }
    ASSERT_EQ(imgCloseWrite(image), 0);
  }

  // The picture as a reader of its own reads it.
  std::vector<uint8_t> Read(int frame) const {
    ImageReader reader;
    EXPECT_EQ(imgReadImageFile(&reader, Path(frame).c_str()), 0);
    return {reader.picture.pixels.begin(), reader.picture.pixels.end()};
  }

  // Frame `frame` as a foreign file the converter script reads: `what` says how it behaves;
  // the native stream it writes sits in NAME.iff.
  void WriteForeign(int frame, int shade, const char* what) {
    const std::string path = Path(frame);
    WriteImage(path + ".iff", kW, kH, [&](int x, int y, uint8_t* p) {
      p[0] = static_cast<uint8_t>(shade ^ x);
      p[1] = static_cast<uint8_t>(y * 5 + shade);
      p[2] = static_cast<uint8_t>(x * y);
      p[3] = static_cast<uint8_t>(200 + frame);
    });
    std::ofstream(path) << what << "\n";
  }
  void UseConverter(ReadAhead& ahead, int idleMs) {
    gConverter = (dir_ / "convert").string();
    std::ofstream(gConverter) << kConverterScript;
    fs::permissions(gConverter, fs::perms::owner_all);
    ahead.convertWith(ScriptCommand, idleMs);
  }
  // What the reader makes of the first `bytes` bytes of a native file (all: -1) on a pipe, as
  // the loader reads a converter's stream.
  static int ReaderError(const std::string& path, long bytes) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes >= 0 && size_t(bytes) < data.size()) data.resize(size_t(bytes));
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    EXPECT_LT(data.size(), 65536u);  // the pipe holds it all
    EXPECT_EQ(write(fds[1], data.data(), data.size()), ssize_t(data.size()));
    close(fds[1]);
    ImageReader reader;
    const int r = imgReadImageFd(&reader, fds[0], path.c_str());
    close(fds[0]);
    return r == 0 && reader.picture.pixels.empty() ? IMG_NO_HEADER : r;
  }
  std::vector<AheadJob> Converted(std::initializer_list<int> frames) const {
    std::vector<AheadJob> jobs = Jobs(frames);
    for (AheadJob& j : jobs) j.convert = true;
    return jobs;
  }

  std::vector<AheadJob> Jobs(std::initializer_list<int> frames) const {
    std::vector<AheadJob> jobs;
    for (int f : frames) jobs.push_back(AheadJob{f, Path(f), 1, 1, false, {}});
    return jobs;
  }

  fs::path dir_;
};

// Waits (with a limit for a hung worker, not a timing check) until it has nothing left to do.
void Settle(ReadAhead& ahead) {
  for (int i = 0; i < 2000 && ahead.working(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_FALSE(ahead.working());
}

std::vector<int32_t> Numbers(const std::vector<AheadFrame>& frames) {
  std::vector<int32_t> n;
  for (const AheadFrame& f : frames) n.push_back(f.frame);
  return n;
}

TEST_F(ReadAheadTest, ReadsTheFramesInOrderAsTheReaderDoesAndSkipsAMissingOne) {
  for (int f : {1, 2, 4}) Write(f, f * 40);
  ReadAhead ahead;
  ahead.aim(Jobs({4, 1, 3, 2}), UINT64_MAX, false);
  Settle(ahead);
  const std::vector<AheadFrame> got = ahead.collect();
  ASSERT_EQ(Numbers(got), (std::vector<int32_t>{4, 1, 2}));
  for (const AheadFrame& f : got) {
    EXPECT_EQ(f.width, kW);
    EXPECT_EQ(f.height, kH);
    EXPECT_EQ(std::vector<uint8_t>(f.pixels.begin(), f.pixels.end()), Read(f.frame)) << f.frame;
    EXPECT_EQ(f.stamp, StampOf(Path(f.frame))) << f.frame;
  }
  EXPECT_TRUE(ahead.collect().empty());

  // The stamp tells a rewritten file and a removed one from the one that was read.
  const FileStamp before = StampOf(Path(2));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Write(2, 7);
  EXPECT_NE(StampOf(Path(2)), before);
  fs::remove(Path(4));
  EXPECT_EQ(StampOf(Path(4)).size, -1);
}

TEST_F(ReadAheadTest, StaysWithinItsRoomAndCancelDropsWhatWasReadBefore) {
  for (int f = 1; f <= 5; ++f) Write(f, f * 30);
  ReadAhead ahead;
  // Room for two frames: the worker stops before a third.
  ahead.aim(Jobs({1, 2, 3, 4, 5}), 2 * uint64_t(kW) * kH * 4, false);
  Settle(ahead);
  EXPECT_EQ(Numbers(ahead.collect()), (std::vector<int32_t>{1, 2}));

  // Read, not collected, then cancelled: nothing of it comes out, later aims do.
  ahead.aim(Jobs({3, 4}), UINT64_MAX, false);
  Settle(ahead);
  EXPECT_GT(ahead.waitingBytes(), 0u);
  ahead.cancel();
  EXPECT_TRUE(ahead.collect().empty());
  ahead.aim(Jobs({5}), UINT64_MAX, false);
  Settle(ahead);
  EXPECT_EQ(Numbers(ahead.collect()), (std::vector<int32_t>{5}));
}

// Buffers handed back are decoded into: frames beyond the room are read into them with no
// room of their own, each frame's picture whole (nothing left of the buffer's last one), and
// a frame that is not there leaves its buffer to the next.
TEST_F(ReadAheadTest, HandedBackBuffersAreDecodedIntoWithoutRoomOfTheirOwn) {
  for (int f : {1, 2, 4}) Write(f, f * 50);
  ReadAhead ahead;
  const size_t frameBytes = size_t(kW) * kH * 4;
  std::vector<PixelPlane> buffers;
  std::vector<const uint8_t*> given;
  for (int i = 0; i < 2; ++i) {
    buffers.emplace_back(frameBytes, uint8_t{0xEE});  // a picture of its own still in it
    given.push_back(buffers.back().data());
  }
  ahead.giveBuffers(buffers);
  EXPECT_TRUE(buffers.empty());
  EXPECT_EQ(ahead.bufferBytes(), 2 * frameBytes);
  // No room at all: only the two buffers can be read into; the missing frame 3 hands its
  // buffer on to frame 4.
  ahead.aim(Jobs({1, 3, 4, 2}), 0, false);
  Settle(ahead);
  const std::vector<AheadFrame> got = ahead.collect();
  ASSERT_EQ(Numbers(got), (std::vector<int32_t>{1, 4}));
  for (const AheadFrame& f : got) {
    EXPECT_NE(std::find(given.begin(), given.end(), f.pixels.data()), given.end()) << f.frame;
    EXPECT_EQ(std::vector<uint8_t>(f.pixels.begin(), f.pixels.end()), Read(f.frame)) << f.frame;
  }
  EXPECT_EQ(ahead.bufferBytes(), 0u);
  // Cancelling frees what is still handed back.
  buffers.emplace_back(frameBytes);
  ahead.giveBuffers(buffers);
  ahead.cancel();
  EXPECT_EQ(ahead.bufferBytes(), 0u);
}

// Frames large enough to be mapped on their own: new memory is taken for them ahead of need
// (on a thread of its own, and by the workers) within the aim's room. Each frame is the
// reader's, nothing more than the room is taken, and what was taken goes back when the room
// shrinks, on a cancel and on a stop.
TEST_F(ReadAheadTest, MemoryTakenAheadHoldsTheReadersFramesWithinTheRoom) {
  constexpr int w = 640, h = 480;
  const uint64_t frameBytes = uint64_t(w) * h * 4;
  for (int f = 1; f <= 8; ++f)
    WriteImage(Path(f), w, h, [&](int x, int y, uint8_t* p) {
      p[0] = static_cast<uint8_t>(f * 20 + x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = static_cast<uint8_t>(x ^ y);
      p[3] = static_cast<uint8_t>(255 - f);
    });
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ReadAhead ahead;
    ahead.aim(Jobs({1, 2, 3, 4, 5, 6, 7, 8}), 5 * frameBytes, false);
    Settle(ahead);
    EXPECT_LE(ahead.waitingBytes() + ahead.takenAheadBytes(), 5 * frameBytes);
    const std::vector<AheadFrame> got = ahead.collect();
    ASSERT_EQ(Numbers(got), (std::vector<int32_t>{1, 2, 3, 4, 5}));
    for (const AheadFrame& f : got)
      EXPECT_EQ(std::vector<uint8_t>(f.pixels.begin(), f.pixels.end()), Read(f.frame)) << f.frame;
    // Frames that are not there leave what was taken for them to the next aim; a room of
    // nothing takes it back.
    ahead.aim(Jobs({11, 12, 13, 14, 15, 16, 7}), 2 * frameBytes, false);
    Settle(ahead);
    EXPECT_LE(ahead.waitingBytes() + ahead.takenAheadBytes(), 2 * frameBytes);
    EXPECT_EQ(Numbers(ahead.collect()), (std::vector<int32_t>{7}));
    ahead.aim({}, 0, false);
    EXPECT_EQ(ahead.takenAheadBytes(), 0u);
    ahead.aim(Jobs({11, 12, 13, 14, 15, 16, 17, 18, 8}), UINT64_MAX, false);
    Settle(ahead);
    if (round == 0) ahead.cancel();
    if (round == 1) ahead.stop();
    if (round == 2) ahead.aim({}, 0, false);
    EXPECT_EQ(ahead.takenAheadBytes(), 0u);
  }
}

// Small pages until large ones are found cheaper; the kind not in use is tried again after a
// number of planes that doubles while it stays dearer, and a try that finds it cheaper
// switches at once; the kind in use gives way when it grows dearer.
TEST(PageChoice, TakesTheCheaperKindAndTriesTheOtherNowAndThen) {
  PageChoice c;
  // The planes until the next large one.
  auto untilLarge = [&](uint32_t limit) {
    for (uint32_t n = 1; n <= limit; ++n)
      if (c.large()) return n;
    return 0u;
  };
  EXPECT_FALSE(c.large());
  c.note(false, 0.4);
  EXPECT_EQ(untilLarge(1000), PageChoice::kRetryEvery);
  c.note(true, 2.0);  // memory the host has not backed: dearer
  EXPECT_EQ(untilLarge(1000), 2 * PageChoice::kRetryEvery);
  c.note(true, 2.5);
  EXPECT_EQ(untilLarge(1000), 4 * PageChoice::kRetryEvery);
  for (int i = 0; i < 8; ++i) {
    ASSERT_GT(untilLarge(1000), 0u);
    c.note(true, 3.0);
  }
  EXPECT_EQ(c.retryEvery(), PageChoice::kRetryMost);
  EXPECT_EQ(untilLarge(1000), PageChoice::kRetryMost);
  c.note(true, 0.05);  // memory a process just let go of: large pages cheap, used at once
  EXPECT_EQ(c.retryEvery(), PageChoice::kRetryEvery);
  int large = 0;
  for (uint32_t i = 0; i < PageChoice::kRetryEvery; ++i) large += c.large() ? 1 : 0;
  EXPECT_EQ(large, int(PageChoice::kRetryEvery) - 1);  // small pages tried once
  c.note(false, 0.3);
  c.note(true, 0.1);
  EXPECT_TRUE(c.large());
  c.note(true, 2.0);  // that memory is used up: smoothed, it is dearer than small pages now
  EXPECT_GT(c.cost(true), c.cost(false));
  EXPECT_FALSE(c.large());
}

TEST_F(ReadAheadTest, AClaimedFrameIsReadOnceByOneSideAndAStopEndsTheWorker) {
  for (int f = 1; f <= 6; ++f) Write(f, f * 20);
  for (int round = 0; round < 20; ++round) {
    ReadAhead ahead;
    ahead.aim(Jobs({1, 2, 3, 4, 5, 6}), UINT64_MAX, false);
    // However far the worker got: a claimed frame comes from it only when claim says so.
    const int claimed = 1 + round % 6;
    const bool byWorker = ahead.claim(claimed);
    Settle(ahead);
    const std::vector<int32_t> got = Numbers(ahead.collect());
    const bool delivered = std::find(got.begin(), got.end(), claimed) != got.end();
    EXPECT_EQ(delivered, byWorker) << "frame " << claimed << " round " << round;
    // Claimed before the worker reached it: the others still come, in order.
    EXPECT_EQ(got.size(), byWorker ? 6u : 5u);
    // A stop in the middle of new work returns with the worker ended.
    ahead.aim(Jobs({1, 2, 3, 4, 5, 6}), UINT64_MAX, false);
    ahead.stop();
    EXPECT_FALSE(ahead.working());
  }
}

// Frames too large for the screen: the loader's reader fits the first frame (no hooks: the
// fallback 1280 x 1024 screen) and places a later, smaller one into the sequence's buffers at
// that shrink. Read ahead at the shrink the loader chose, each frame is the loader's, byte for
// byte and at the same displayed size.
TEST_F(ReadAheadTest, FramesReadAheadAtTheLoadersShrinkAreTheLoadersFrames) {
  struct Case {
    const char* what;
    std::vector<ImageSize> frames;  // the first sets the shrink
    uint32_t shrink;
  };
  const Case cases[] = {
      {"too wide by less than twice", {{2000, 301}, {1999, 300}, {2000, 301}}, 2},
      {"too wide by more than twice", {{3001, 211}, {2990, 200}, {17, 5}}, 3},
      {"too tall", {{640, 2100}, {639, 2049}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t i = 0; i < c.frames.size(); ++i)
      WriteImage(Path(int(i) + 1), int(c.frames[i].width), int(c.frames[i].height),
                 [&](int x, int y, uint8_t* p) {
                   // Neighbours differ, so a pixel taken from the wrong column or row shows.
                   const uint32_t v =
                       (uint32_t(x) * 2654435761u) ^ (uint32_t(y) * 40503u) ^ (uint32_t(i) * 977u);
                   p[0] = uint8_t(v);
                   p[1] = uint8_t(v >> 8);
                   p[2] = uint8_t(v >> 16);
                   p[3] = uint8_t(v >> 24);
                 });

    ImageReader loader;
    loader.settle = settleGeometry;
    geometryNewFile(&loader.geometry);
    std::vector<AheadJob> jobs;
    std::vector<ImageBuffer> expected;
    for (size_t i = 0; i < c.frames.size(); ++i) {
      const int frame = int(i) + 1;
      loader.geometry.newImageMark = true;  // as each frame shown is
      imgResetReader(&loader);
      ASSERT_EQ(imgReadImageFile(&loader, Path(frame).c_str()), 0) << frame;
      ASSERT_EQ(loader.picture.effectiveShrink, c.shrink) << frame;
      expected.push_back(loader.picture);
      jobs.push_back(AheadJob{frame, Path(frame), 1, loader.picture.effectiveShrink, false, {}});
    }

    ReadAhead ahead;
    ahead.aim(jobs, UINT64_MAX, false);
    Settle(ahead);
    const std::vector<AheadFrame> got = ahead.collect();
    ASSERT_EQ(got.size(), c.frames.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const AheadFrame& f = got[i];
      const ImageBuffer& want = expected[i];
      EXPECT_EQ(f.shrink, c.shrink) << f.frame;
      EXPECT_EQ(f.imageWidth, c.frames[i].width) << f.frame;
      EXPECT_EQ(f.imageHeight, c.frames[i].height) << f.frame;
      EXPECT_EQ(uint32_t(f.width), want.displayWidth) << f.frame;
      EXPECT_EQ(uint32_t(f.height), want.displayHeight) << f.frame;
      EXPECT_TRUE(f.pixels == want.pixels) << f.frame;
    }
    for (size_t i = 0; i < c.frames.size(); ++i) fs::remove(Path(int(i) + 1));
  }
}

// Converter frames come in the jobs' order with the bytes of the streams their converters
// wrote, several converters at a time, each started with its job's look; a native file among
// them is read as it is, and no converter is left behind.
TEST_F(ReadAheadTest, ConverterFramesArriveInOrderWithTheirConvertersBytes) {
  ReadAhead ahead;
  UseConverter(ahead, 60000);
  std::vector<AheadJob> jobs = Converted({5, 1, 4, 2, 6, 3, 8, 7});
  for (AheadJob& j : jobs) {
    if (j.frame == 4) {
      Write(4, 99);
      fs::rename(Path(4), Path(4) + ".iff");
      j.path += ".iff";
    } else if (j.frame == 8) {
      j.look.layer = "diffuse";
      j.look.exposure = 1.5;
      WriteForeign(j.frame, j.frame * 31, "look");
    } else {
      WriteForeign(j.frame, j.frame * 31, "good");
    }
  }
  ahead.aim(jobs, UINT64_MAX, false);
  Settle(ahead);
  const std::vector<AheadFrame> got = ahead.collect();
  ASSERT_EQ(Numbers(got), (std::vector<int32_t>{5, 1, 4, 2, 6, 3, 8, 7}));
  for (const AheadFrame& f : got) {
    ImageReader reader;
    ASSERT_EQ(imgReadImageFile(&reader, (Path(f.frame) + ".iff").c_str()), 0);
    EXPECT_TRUE(f.pixels == reader.picture.pixels) << f.frame;
    EXPECT_EQ(f.width, kW);
    EXPECT_EQ(f.height, kH);
    int error;
    FileStamp stamp;
    EXPECT_FALSE(ahead.takeFailure(f.frame, &error, &stamp)) << f.frame;
  }
  EXPECT_EQ(ahead.converting(), 0u);
  EXPECT_FALSE(ChildrenLeft());
  EXPECT_GE(ConverterWorkers(), 2u);
}

// Converters side by side share the cores beside the main thread: on two cores each decodes
// on one thread, on more each gets its share rounded up, never none.
TEST_F(ReadAheadTest, ConvertersShareTheCoresBesideTheMainThread) {
  cpu_set_t all;
  ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
  const size_t cores = size_t(CPU_COUNT(&all));
  const size_t spare = std::max<size_t>(cores - 1, 1);
  EXPECT_GE(ConverterThreads() * ConverterWorkers(), spare);
  EXPECT_LT((ConverterThreads() - 1) * ConverterWorkers(), spare);
  if (cores < 2) GTEST_SKIP() << "one core: no pair to run on";
  cpu_set_t two;
  CPU_ZERO(&two);
  for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
    if (CPU_ISSET(c, &all)) CPU_SET(c, &two), ++taken;
  ASSERT_EQ(sched_setaffinity(0, sizeof two, &two), 0);
  const size_t workers = ConverterWorkers(), threads = ConverterThreads();
  ASSERT_EQ(sched_setaffinity(0, sizeof all, &all), 0);
  EXPECT_EQ(workers, 2u);
  EXPECT_EQ(threads, 1u);
}

// A converter that fails, stops short, hangs past the time-out or is killed gives its frame no
// picture but the reader's error for the bytes it wrote, once, with the file's stamp; an aim
// does not start it again while the failure waits to be taken.
TEST_F(ReadAheadTest, FailingHangingAndKilledConvertersGiveTheReadersError) {
  struct Case {
    const char* what;
    long bytes;  // of the native stream the converter wrote: 0 none, -1 all of it
  };
  const Case cases[] = {{"fail", 0}, {"part", 300}, {"hang", 300}, {"dies", 300}};
  ReadAhead ahead;
  UseConverter(ahead, 300);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteForeign(1, 10, c.what);
    WriteForeign(2, 20, "good");
    const int expected = ReaderError(Path(1) + ".iff", c.bytes);
    ASSERT_NE(expected, 0);
    ahead.aim(Converted({1, 2}), UINT64_MAX, false);
    Settle(ahead);
    EXPECT_EQ(Numbers(ahead.collect()), std::vector<int32_t>{2});
    ahead.aim(Converted({1}), UINT64_MAX, false);
    EXPECT_EQ(ahead.pending(), 0u);
    int error = 0;
    FileStamp stamp;
    ASSERT_TRUE(ahead.takeFailure(1, &error, &stamp));
    EXPECT_EQ(error, expected);
    EXPECT_EQ(stamp, StampOf(Path(1)));
    EXPECT_FALSE(ahead.takeFailure(1, &error, &stamp));
    EXPECT_FALSE(ChildrenLeft());
  }
}

// Converters in flight are killed by a cancel (U), by an aim that no longer lists their frames
// (a turn of direction) and by a stop (leaving): nothing of theirs comes out, no failure is
// kept for them, no process is left; an aim without jobs (a pause) lets them run.
TEST_F(ReadAheadTest, CancelsTurnsAndStopsKillTheConvertersInFlight) {
  enum class End { Cancel, Turn, Pause, Stop };
  const struct {
    const char* what;
    End end;
  } cases[] = {
      {"cancel", End::Cancel}, {"turn", End::Turn}, {"pause", End::Pause}, {"stop", End::Stop}};
  for (int f = 1; f <= 3; ++f) WriteForeign(f, f, "hang");
  for (int f = 10; f <= 11; ++f) WriteForeign(f, f, "good");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadAhead ahead;
    UseConverter(ahead, 120000);  // no time-out: only the kill ends them
    ahead.aim(Converted({1, 2, 3}), UINT64_MAX, false);
    // Each waits while its converter runs (a bound for a broken build, not a timing check).
    for (int i = 0; i < 2000 && ahead.converting() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_GT(ahead.converting(), 0u);
    std::vector<int32_t> expected;
    switch (c.end) {
      case End::Cancel:
        ahead.cancel();
        break;
      case End::Turn:
        ahead.aim(Converted({11, 10}), UINT64_MAX, false);
        expected = {11, 10};
        break;
      case End::Pause:
        ahead.aim({}, UINT64_MAX, false);
        break;
      case End::Stop:
        ahead.stop();
        break;
    }
    if (c.end == End::Pause) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_GT(ahead.converting(), 0u);
      EXPECT_TRUE(ChildrenLeft());
      ahead.cancel();
    }
    Settle(ahead);
    EXPECT_EQ(ahead.converting(), 0u);
    EXPECT_EQ(Numbers(ahead.collect()), expected);
    for (int f = 1; f <= 3; ++f) {
      int error;
      FileStamp stamp;
      EXPECT_FALSE(ahead.takeFailure(f, &error, &stamp)) << f;
    }
    ahead.stop();
    EXPECT_FALSE(ChildrenLeft());
  }
}

}  // namespace

namespace {

// Through the frame store: what the workers read is shown as they read it, and a frame whose
// file was rewritten after it was read ahead is read from disk again.
TEST_F(ReadAheadTest, TheStoreShowsWhatWasReadAheadUnlessItsFileChanged) {
  for (int f = 1; f <= 4; ++f) Write(f, f * 30);
  FrameStore store;
  store.open(1, 4);
  ImageBuffer picture;
  store.aim(Jobs({2, 3, 4}), false, picture);
  const FrameStore::Placement loader{1, kW, kH};
  bool z = false;
  // Frame 1 is never read ahead: asking for it takes in what the workers finished.
  for (int i = 0; i < 2000 && store.usage().heldFrames < 3; ++i) {
    ASSERT_EQ(store.fetch(1, loader, picture, &z), FrameStore::Found::No);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_EQ(store.usage().heldFrames, 3);
  ASSERT_EQ(store.fetch(2, loader, picture, &z), FrameStore::Found::ReadAhead);
  EXPECT_EQ(std::vector<uint8_t>(picture.pixels.begin(), picture.pixels.end()), Read(2));
  store.setShown(2);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  Write(3, 7);
  EXPECT_EQ(store.fetch(3, loader, picture, &z), FrameStore::Found::No);
  ASSERT_EQ(store.fetch(4, loader, picture, &z), FrameStore::Found::ReadAhead);
  EXPECT_EQ(std::vector<uint8_t>(picture.pixels.begin(), picture.pixels.end()), Read(4));
  store.setShown(4);
  // Shown once, it comes back from the cache.
  ASSERT_EQ(store.fetch(2, loader, picture, &z), FrameStore::Found::Cached);
  EXPECT_EQ(std::vector<uint8_t>(picture.pixels.begin(), picture.pixels.end()), Read(2));
  store.close();
}

}  // namespace
