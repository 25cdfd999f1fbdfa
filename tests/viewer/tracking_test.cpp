/*
 * Checks pixel tracking and the viewer's text print-outs by the exact text they write. The
 * functions under test take their output streams as arguments, so most tests hand them temporary
 * files and read these back. Tracking state lives in globals that one call leaves for the next: a
 * toggle sets the mode and frame range, recording fills in positions, writing lists them, so the
 * order of calls within a test matters.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "viewer/lookups.h"
#include "viewer/tracking.h"

namespace {

// What a function wrote to a stream.
class Capture {
 public:
  Capture() : f_(std::tmpfile()) {}
  ~Capture() { std::fclose(f_); }
  FILE* file() const { return f_; }
  // Flushes first so that buffered output is in the file. The closing rewind is what C requires
  // between reading a stream and writing to it again; the next write then lands at offset 0, over
  // the old text.
  std::string text() const {
    std::fflush(f_);
    std::rewind(f_);
    std::string s;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f_)) > 0) s.append(buf, n);
    std::rewind(f_);
    return s;
  }

 private:
  FILE* f_;
};

class Tracking : public ::testing::Test {
 protected:
  // These are globals, so a mode or position left by one test would otherwise change what the next
  // one prints.
  void SetUp() override {
    trackingData = TrackingData{};
    trackingMode = 0;
    luminanceCurveMode = 0;
  }
};

TEST_F(Tracking, ModeTogglesOnlyForSequences) {
  Capture err;
  EXPECT_FALSE(ToggleTracking(false, 1, 1, err.file()));
  EXPECT_EQ(err.text(), "");
  EXPECT_FALSE(trackingData.exists());

  EXPECT_TRUE(ToggleTracking(false, 1, 10, err.file()));
  // The result is not the new state: this call returns true although it prints off.
  EXPECT_TRUE(ToggleTracking(true, 1, 10, err.file()));
  EXPECT_EQ(err.text(), "Tracking mode: on\nAuto tracking mode: off\n");
  EXPECT_EQ(trackingData.recorded.size(), 10u);
}

TEST_F(Tracking, MiddleButtonPrintsAndRecordsInTrackingMode) {
  Capture err;
  RecordPixel(3, 10.5f, 20.25f, 48, err.file());
  // The second pair counts y from the other edge: 48 - 1 - 20.25 = 26.75.
  EXPECT_EQ(err.text(), "0003: 10.50 20.25  (10.50 26.75)\n");
  EXPECT_FALSE(trackingData.exists());

  Capture quiet;
  ToggleTracking(false, 1, 10, quiet.file());
  RecordPixel(3, 1.0f, 2.0f, 48, quiet.file());
  RecordPixel(3, 5.0f, 6.0f, 48, quiet.file());  // a later click replaces
  ASSERT_TRUE(trackingData.has(3));
  EXPECT_FALSE(trackingData.has(2));
  // The arrays start at the range's first frame, so frame 3 of 1 to 10 is index 2, while has()
  // takes the frame number.
  EXPECT_FLOAT_EQ(trackingData.x[2], 5.0f);
  EXPECT_FLOAT_EQ(trackingData.y[2], 6.0f);

  // Positions persist while the range stays; a new range starts afresh.
  ToggleTracking(false, 1, 10, quiet.file());
  ToggleTracking(false, 1, 10, quiet.file());
  EXPECT_TRUE(trackingData.has(3));
  ToggleTracking(false, 1, 12, quiet.file());
  EXPECT_FALSE(trackingData.has(3));
}

TEST_F(Tracking, TrackingDataAsListAndPanCurves) {
  Capture quiet;
  ToggleTracking(false, 1, 10, quiet.file());
  struct Case {
    int frames;
    bool shift;
    const char* out;
  };
  // Positions pile up from case to case: the second prints the first's three frames again as
  // curves, the third adds 4 to 7. Frames without a position are left out, and a curve breaks its
  // line after five entries.
  const Case cases[] = {
      {3, false, "1 1.00 0.50\n2 2.00 1.00\n3 3.00 1.50\n"},
      {3, true, "PanX = Linear(1.00@1, 2.00@2, 3.00@3);\nPanY = Linear(0.50@1, 1.00@2, 1.50@3);\n"},
      {7, true,
       "PanX = Linear(1.00@1, 2.00@2, 3.00@3, 4.00@4, 5.00@5, \n              6.00@6, 7.00@7);\n"
       "PanY = Linear(0.50@1, 1.00@2, 1.50@3, 2.00@4, 2.50@5, \n              3.00@6, 3.50@7);\n"},
  };
  for (const Case& c : cases) {
    for (int f = 1; f <= c.frames; ++f)
      RecordPixel(f, static_cast<float>(f), f * 0.5f, 48, quiet.file());
    Capture out, err;
    WriteTrackingData(c.shift, 1, 10, out.file(), err.file());
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), "Writing tracking data...\n");
  }
  // A single frame writes nothing.
  Capture out, err;
  WriteTrackingData(true, 4, 4, out.file(), err.file());
  EXPECT_EQ(out.text() + err.text(), "");
}

TEST_F(Tracking, LuminanceCurveOverAllFrames) {
  Capture err;
  ToggleLuminanceCurve(err.file());
  ToggleLuminanceCurve(err.file());
  EXPECT_EQ(err.text(), "Luminance curve on\nLuminance curve off\n");

  // 2 x 2 frames; pixel (1, 0) white in frame 2, red in frame 3; frames 1 and 4 to 7 not in memory.
  std::vector<uint8_t> white(16, 0), red(16, 0);
  // With four bytes a pixel, pixel (1, 0) is bytes 4 to 7. The red frame sets byte 4 alone, and
  // its alpha of 0 does not keep it from giving 0.3008.
  for (int i = 4; i < 8; ++i) white[i] = 255;
  red[4] = 255;
  auto frameAt = [&](int32_t f) {
    if (f == 2) return StoredFrame{white.data(), 2, 2};
    if (f == 3) return StoredFrame{red.data(), 2, 2};
    return StoredFrame{};
  };
  Capture out;
  PrintLuminanceCurve(1, 0, 1, 7, frameAt, out.file());
  EXPECT_EQ(out.text(),
            "Lum1_0 = Linear(\n    0.0000@1, 1.0000@2, 0.3008@3, 0.0000@4, 0.0000@5, 0.0000@6,\n   "
            " 0.0000@7)\n");
  // Outside the stored frame: 0.
  Capture outside;
  PrintLuminanceCurve(5, 0, 2, 2, frameAt, outside.file());
  EXPECT_EQ(outside.text(), "Lum5_0 = Linear(\n    0.0000@2)\n");
}

// Every print-out reaches a redirected standard output as soon as it is made, so a file it
// goes to can be followed while pixmo runs: what sits in the stream's buffer is not there.
TEST_F(Tracking, PrintOutsReachARedirectedOutputAtOnce) {
  const uint8_t pixels[8] = {1, 2, 3, 255, 4, 5, 6, 255};
  const struct {
    const char* what;
    std::function<void(FILE*)> print;
    const char* begins;
  } cases[] = {
      {"control values", [](FILE* out) { PrintControlValues(25, out); },
       "\npixmo : control values"},
      {"channel range", [&](FILE* out) { PrintChannelRange(pixels, 2, out); }, "\nMin:"},
      {"tracking data",
       [](FILE* out) {
         ToggleTracking(false, 1, 3, stderr);
         RecordPixel(2, 4.0f, 5.0f, 10, stderr);
         WriteTrackingData(false, 1, 3, out, stderr);
       },
       "2 4.00 5.00"},
      {"pan curves", [](FILE* out) { WriteTrackingData(true, 1, 3, out, stderr); },
       "PanX = Linear("},
      {"luminance curve",
       [](FILE* out) {
         PrintLuminanceCurve(
             0, 0, 1, 2, [](int32_t) { return StoredFrame{}; }, out);
       },
       "Lum0_0 = Linear("},
  };
  // The order counts: pan curves prints the position that the tracking data case recorded for
  // frame 2.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    char name[] = "/tmp/pixmo-printout-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    FILE* out = fdopen(fd, "w");
    // The stream uses this buffer until it is closed, hence static. At 65536 bytes it has room for
    // a whole print-out, so the text reaches the file before the close only if the print function
    // flushes.
    static char buffer[1 << 16];
    setvbuf(out, buffer, _IOFBF, sizeof buffer);  // as a redirected standard output is
    c.print(out);
    // Read through a second opening of the file while the stream is still open.
    FILE* in = std::fopen(name, "r");
    ASSERT_NE(in, nullptr);
    std::string seen;
    for (int ch; (ch = std::fgetc(in)) != EOF;) seen.push_back(static_cast<char>(ch));
    std::fclose(in);
    // Closing flushes, so it must come after the reading; done earlier, it would let an unflushed
    // print-out pass.
    std::fclose(out);
    unlink(name);
    // rfind from position 0 can match only at the start, so this tests a prefix.
    EXPECT_EQ(seen.rfind(c.begins, 0), 0u) << seen;
  }
}

}  // namespace
