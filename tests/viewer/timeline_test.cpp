#include <gtest/gtest.h>

#include <string>

#include "viewer/timeline.h"

namespace {

// A column as a letter: the mark (. unknown, c cached, a ahead, m missing), upper case inside
// the in and out points, '|' for the playhead.
std::string Strip(const TimelineState& s, int width) {
  std::string out;
  for (const TimelineColumn& c : TimelineColumns(s, width)) {
    if (c.playhead) {
      out += '|';
      continue;
    }
    char m = ".cam"[int(c.mark)];
    out += c.inRange ? char(std::toupper(m)) : m;
  }
  return out;
}

TimelineState Frames(int32_t start, int32_t end, int32_t step, const std::string& marks) {
  TimelineState s{start, end, step, start, end, -1, {}};
  for (char c : marks)
    s.marks.push_back(c == 'c'   ? FrameMark::Cached
                      : c == 'a' ? FrameMark::Ahead
                      : c == 'm' ? FrameMark::Missing
                                 : FrameMark::Unknown);
  return s;
}

TEST(Timeline, ColumnsShowMarksPointsAndThePlayhead) {
  struct Case {
    const char* label;
    TimelineState state;
    int width;
    const char* strip;
  } cases[] = {
      {"a frame a column", Frames(1, 6, 1, "ccam.."), 6, "CCAM.."},
      {"two columns a frame", Frames(1, 3, 1, "cam"), 6, "CCAAMM"},
      // Several frames a column: green only once all are cached; a missing one shows.
      {"two frames a column", Frames(1, 8, 1, "ccca..mc"), 4, "CA.M"},
      {"a step of 3", Frames(1, 10, 3, "cc.."), 4, "CC.."},
  };
  for (const Case& c : cases) EXPECT_EQ(Strip(c.state, c.width), c.strip) << c.label;

  TimelineState s = Frames(1, 8, 1, "cccccccc");
  s.inPoint = 3, s.outPoint = 6, s.current = 5;
  EXPECT_EQ(Strip(s, 8), "ccCC|Ccc");
  s.step = 2, s.end = 7, s.inPoint = 3, s.outPoint = 5, s.current = 4;  // 1 3 5 7
  s.marks.resize(4);
  EXPECT_EQ(Strip(s, 4), "c|Cc");  // frame 4 is off the grid: 3's column holds it
}

TEST(Timeline, AClickAsksForTheFrameUnderIt) {
  const TimelineState s = Frames(10, 29, 1, std::string(20, '.'));
  struct Case {
    int x, width;
    int32_t frame;
  } cases[] = {{0, 20, 10},  {19, 20, 29},  {-5, 20, 10},   {40, 20, 29},
               {0, 200, 10}, {99, 200, 19}, {199, 200, 29}, {5, 10, 20}};
  for (const Case& c : cases)
    EXPECT_EQ(TimelineFrameAt(s, c.x, c.width), c.frame) << c.x << " of " << c.width;
  const TimelineState stepped = Frames(1, 9, 4, "...");  // 1 5 9
  EXPECT_EQ(TimelineFrameAt(stepped, 1, 3), 5);
  EXPECT_EQ(TimelineFrameAt(stepped, 2, 3), 9);
}

}  // namespace
