#include <gtest/gtest.h>

#include <ostream>

#include "shell/frames.h"
#include "shell/options.h"
#include "temp_dir.h"

namespace {

// First frame, last frame and step of a sequence.
struct Range {
  int start, end, step;
  bool operator==(const Range&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Range& r) {
  return out << r.start << ".." << r.end << " by " << r.step;
}
// What detection settled on.
Range Detected() { return {gFrameSequence.start, gFrameSequence.end, gFrameSequence.step}; }

struct Frames : ::testing::Test {
  void SetUp() override {
    ResetOptions();
    gFrameSequence = FrameSequence{};
    gPendingOpen = PendingOpen{};
    gSearchPrefixes.build("/nonexistent-root", ".");
  }
};

TEST_F(Frames, BuildFrameNameRules) {
  struct Case {
    const char* name;
    int frame, padWidth, pad;  // pad: -p given
    const char* expected;
    int padAfter;
  } cases[] = {
      {"img.#.rla", 7, 0, 0, "img.0007.rla", 0},
      {"img.###.rla", 7, 0, 0, "img.0007.rla", 0},
      {"img.#.rla", 7, 2, 0, "img.07.rla", 2},
      {"img.#.rla", 12345, 0, 0, "img.12345.rla", 0},
      {"img.@@@.rla", 7, 0, 0, "img.007.rla", 3},
      {"img.@.rla", 7, 3, 0, "img.007.rla", 3},  // a width already set stays
      {"img", 12, 0, 0, "img.12", 0},
      {"img", 12, 0, 1, "img.0012", 0},
      {"img", 12, 3, 0, "img.012", 3},
      {"img", -3, 0, 0, "img.-3", 0},
      {"a#b#c", 5, 0, 0, "a0005c", 0},
  };
  for (const Case& c : cases) {
    gFrameSequence.padWidth = c.padWidth;
    gOptions.padFrameNumbers = c.pad;
    EXPECT_EQ(BuildFrameName(c.name, c.frame), c.expected) << c.name;
    EXPECT_EQ(gFrameSequence.padWidth, c.padAfter) << c.name;
  }
}

TEST_F(Frames, DetectRangeStepAndPadding) {
  TempDir d;
  for (int i = 1; i <= 50; ++i) {
    char n[32];
    std::snprintf(n, sizeof n, "img.%04d.rla", i);
    d.touch(n);
  }
  d.touch("other.0099.rla");
  ASSERT_EQ(DetectAnimation(d / "img."), 1);
  EXPECT_EQ(Detected(), (Range{1, 50, 1}));
  EXPECT_EQ(gFrameSequence.padWidth, 4);
  EXPECT_EQ(gStart.isAnimation, 1);
}

TEST_F(Frames, DetectStepFromTwoSmallestAndStrayFiles) {
  struct Case {
    std::vector<std::string> files;
    Range want;
  } cases[] = {
      {{"img.1", "img.3", "img.9"}, {1, 9, 2}},
      {{"img.1", "img.2", "img.3", "img.4", "img.5", "img.tif"},
       {0, 5, 1}},  // the stray one is frame 0
      {{"img.7"}, {7, 7, 1}},
      {{"img.4", "img.04"}, {4, 4, 1}},         // equal numbers: step 1
      {{"img.", "img.2", "img.6"}, {2, 6, 4}},  // the name itself is not a frame
  };
  for (const Case& c : cases) {
    TempDir d;
    for (const auto& f : c.files) d.touch(f);
    gFrameSequence = FrameSequence{};
    ASSERT_EQ(DetectAnimation(d / "img."), 1) << c.files[0];
    EXPECT_EQ(Detected(), c.want) << c.files.size();
  }
}

TEST_F(Frames, DetectNothingFound) {
  TempDir d;
  d.touch("img.");
  d.touch("image.5");
  gStart.isAnimation = 1;
  EXPECT_EQ(DetectAnimation(d / "img."), 0);
  EXPECT_EQ(gStart.isAnimation, 0);
  EXPECT_EQ(DetectAnimation(d / "missing-folder/img."), 0);
}

TEST_F(Frames, DetectUnderLaterPrefixAndRelativeNames) {
  TempDir d;
  d.touch("image/show/shots/s.10");
  d.touch("image/show/shots/s.20");
  gSearchPrefixes.build(d.path.string(), "show");
  ASSERT_EQ(DetectAnimation("shots/s."), 1);
  EXPECT_EQ(Detected(), (Range{10, 20, 10}));
}

TEST_F(Frames, LongSequencesAreFoundWhole) {
  TempDir d;
  for (int i = 0; i < 4200; ++i) d.touch("f." + std::to_string(i * 3), "");
  std::vector<int32_t> numbers;
  EXPECT_EQ(ListFrames("", d / "f.", numbers), 4200);
  ASSERT_EQ(DetectAnimation(d / "f."), 1);
  EXPECT_EQ(Detected(), (Range{0, 4199 * 3, 3}));
}

// A "#" pattern without a range: the numbers in its place on disk give the range, and the
// padding found names the frames as they are stored.
TEST_F(Frames, DetectPatternFrames) {
  struct Case {
    std::vector<std::string> files;
    const char* pattern;
    Range want;
    int padWidth;
    const char* lastName;  // BuildFrameName of the end frame
  } cases[] = {
      {{"img.0001.rla", "img.0002.rla", "img.0005.rla"}, "img.#.rla", {1, 5, 1}, 4, "img.0005.rla"},
      {{"img.1.rla", "img.3.rla", "img.11.rla"}, "img.###.rla", {1, 11, 2}, 1, "img.11.rla"},
      {{"img.0998.rla", "img.1000.rla"}, "img.#.rla", {998, 1000, 2}, 4, "img.1000.rla"},
      // Other suffixes, letters in place of the number and the bare name are no frames.
      {{"img.4.rla", "img.5.tif", "img.x.rla", "img..rla", "img.6.rla.bak"},
       "img.#.rla",
       {4, 4, 1},
       1,
       "img.4.rla"},
      {{"7shot", "9shot"}, "#shot", {7, 9, 2}, 1, "9shot"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0]);
    TempDir d;
    for (const auto& f : c.files) d.touch(f);
    gFrameSequence = FrameSequence{};
    ASSERT_EQ(DetectPatternFrames(d / c.pattern), 1);
    EXPECT_EQ(Detected(), c.want);
    EXPECT_EQ(gFrameSequence.padWidth, c.padWidth);
    EXPECT_EQ(BuildFrameName(d / c.pattern, c.want.end), d / c.lastName);
  }
  TempDir d;
  d.touch("img.rla");
  d.touch("sub#/img.1.rla");
  EXPECT_EQ(DetectPatternFrames(d / "img.#.rla"), 0);
  EXPECT_EQ(DetectPatternFrames(d / "img.rla"), 0);
  EXPECT_EQ(DetectPatternFrames(d / "sub#/img.1.rla"),
            0);  // only the last part of a name is a pattern
}

TEST_F(Frames, PatternFromFirstFrame) {
  TempDir d;
  for (const char* f : {"shot0005.tif", "shot0007.tif", "shot0009.tif", "frame12.tif",
                        "frame14.tif", "frame16.tif"})
    d.touch(f);
  struct Case {
    std::string name;
    int givenEnd;
    std::string pattern;
    int start, step, end, padWidth;
  } cases[] = {
      {"shot0005.tif", 0, "shot#.tif", 5, 2, 9, 4},
      {"frame12.tif", 0, "frame#.tif", 12, 2, 16, 1},
      {"frame12.tif", 14, "frame#.tif", 12, 2, 14, 1},  // end given in the dialog
      {"shot0009.tif", 0, "shot#.tif", 9, 1, 9, 4},     // nothing after it: step 1, end = start
  };
  for (const Case& c : cases) {
    gPendingOpen = PendingOpen{};
    gPendingOpen.end = c.givenEnd;
    std::string name = d / c.name;
    PatternFromFirstFrame(name);
    EXPECT_EQ(name, d / c.pattern) << c.name;
    EXPECT_EQ(gPendingOpen.start, c.start) << c.name;
    EXPECT_EQ(gPendingOpen.step, c.step) << c.name;
    EXPECT_EQ(gPendingOpen.end, c.end) << c.name;
    EXPECT_EQ(gFrameSequence.padWidth, c.padWidth) << c.name;
  }

  std::string plain = "/tmp/2024/photo.tif";  // digits only in the folder part
  gPendingOpen.start = gPendingOpen.end = gPendingOpen.step = 9;
  PatternFromFirstFrame(plain);
  EXPECT_EQ(plain, "/tmp/2024/photo.tif");
  EXPECT_EQ(gPendingOpen.start, 0);
  EXPECT_EQ(gPendingOpen.end, 0);
  EXPECT_EQ(gPendingOpen.step, 0);
  EXPECT_EQ(gFrameSequence.padWidth, 1);
}

TEST_F(Frames, FrameFileNameLimits) {
  struct Case {
    int start, end, step, n;
    const char* expected;  // null: beyond the range
  } cases[] = {
      {5, 9, 2, 0, "f005"},   {5, 9, 2, 2, "f009"},  {5, 9, 2, 3, nullptr},
      {9, 5, 2, 1, "f007"},   {9, 5, 2, 2, "f005"},  {9, 5, 2, 3, nullptr},  // descending
      {5, 0, 2, 100, "f205"},                                                // no end: no limit
      {5, 9, 2, -1, "f009"},  {9, 5, 2, -1, "f005"},                         // -1: the last frame
  };
  gFrameSequence.padWidth = 3;
  for (const Case& c : cases) {
    gPendingOpen.start = c.start;
    gPendingOpen.end = c.end;
    gPendingOpen.step = c.step;
    auto name = FrameFileName("f#", c.n);
    if (c.expected) {
      ASSERT_TRUE(name.has_value()) << c.start << " " << c.end << " " << c.n;
      EXPECT_EQ(*name, c.expected);
    } else {
      EXPECT_FALSE(name.has_value()) << c.start << " " << c.end << " " << c.n;
    }
  }
  EXPECT_FALSE(FrameFileName("plain", 1).has_value());
}

}  // namespace

namespace {

// Frames named with an ending of their own (shot.0001.exr) play from the trailing-period name:
// the ending joins the frame names; frames without one keep the listing rule (strays count).
TEST_F(Frames, TrailingPeriodNamesTakeTheFramesEnding) {
  struct Case {
    std::vector<std::string> files;
    Range want;
    const char* frameName;  // relative to the folder
    const char* lastName;   // BuildFrameName of the end frame
  } cases[] = {
      {{"shot.0001.exr", "shot.0002.exr", "shot.0003.exr"},
       {1, 3, 1},
       "shot.@.exr",
       "shot.0003.exr"},
      {{"shot.1.exr", "shot.2.exr", "shot.10.exr", "shot.mov"},
       {1, 10, 1},
       "shot.@.exr",
       "shot.10.exr"},
      // The ending most frames share; the others are no frames.
      {{"shot.0001.exr", "shot.0002.exr", "shot.0007.tif"},
       {1, 2, 1},
       "shot.@.exr",
       "shot.0002.exr"},
      {{"img.1", "img.2", "img.5", "img.tif"}, {0, 5, 1}, "img", "img.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files[0]);
    TempDir d;
    for (const auto& f : c.files) d.touch(f);
    gFrameSequence = FrameSequence{};
    const std::string base = std::string(c.files[0]).substr(0, c.files[0].find('.') + 1);
    std::string frameName;
    ASSERT_EQ(DetectAnimation(d / base, &frameName), 1);
    EXPECT_EQ(Detected(), c.want);
    EXPECT_EQ(frameName, d / c.frameName);
    EXPECT_EQ(BuildFrameName(frameName, c.want.end), d / c.lastName);
  }
}

// What --verify works from: the numbers of the sequence's form, their padding, the files that
// share its beginning but not its form, and the step of every difference.
TEST_F(Frames, ListSequenceAndItsGridStep) {
  struct Case {
    std::vector<std::string> files;
    const char* name;
    std::vector<int32_t> numbers;
    int32_t pad, step;
    std::vector<std::string> others;
  } cases[] = {
      {{"s.1", "s.3", "s.4", "s.tif"}, "s.", {1, 3, 4}, 0, 1, {"s.tif"}},
      {{"s.0001.exr", "s.0005.exr", "s.0011.exr", "s.mov", "s.0003.exr.tmp"},
       "s.",
       {1, 5, 11},
       4,
       2,
       {"s.0003.exr.tmp", "s.mov"}},
      {{"s.0010.exr", "s.0020.exr", "s.0040.exr", "s.exr"},
       "s.####.exr",
       {10, 20, 40},
       4,
       10,
       {"s.exr"}},
      {{"s.010.exr", "s.013.exr", "s.1.tif"}, "s.@@@.exr", {10, 13}, 3, 3, {"s.1.tif"}},
      {{"s.7"}, "s.", {7}, 0, 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + (" over " + c.files[0]));
    TempDir d;
    for (const auto& f : c.files) d.touch(f);
    SequenceListing found;
    ASSERT_TRUE(ListSequence(d / c.name, found));
    EXPECT_EQ(found.numbers, c.numbers);
    EXPECT_EQ(found.padWidth, c.pad);
    EXPECT_EQ(GridStep(found.numbers), c.step);
    std::vector<std::string> others;
    for (const std::string& o : c.others) others.push_back(d / o);
    EXPECT_EQ(found.others, others);
  }
  TempDir d;
  d.touch("t.x");
  SequenceListing found;
  EXPECT_FALSE(ListSequence(d / "t.", found));
  EXPECT_FALSE(ListSequence(d / "t.x", found));
}

}  // namespace
