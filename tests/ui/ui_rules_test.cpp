// The rules of the menus, dialogs and control bar that need no window.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "display/window.h"
#include "ui/control_bar.h"
#include "ui/file_dialogs.h"
#include "ui/help_windows.h"
#include "ui/icons.h"

namespace {

TEST(SaveDialog, TypesGiveTheOutputTypeAndTheNativeOneIsFirstChosen) {
  int count = 0;
  const FileType* types = SaveTypes(&count);
  ASSERT_EQ(count, 13);
  EXPECT_STREQ(types[kFirstSaveType - 1].label, "Zenora Image");
  EXPECT_STREQ(types[kFirstSaveType - 1].type, "iff");
  EXPECT_STREQ(types[4].label, "Targa");
  EXPECT_STREQ(types[4].type, "tga");
  EXPECT_STREQ(types[12].label, "All Files");
  EXPECT_STREQ(types[12].type, "");  // native, without the output converter
}

TEST(SaveDialog, DefaultExtensionIsAddedOnlyToANameWithoutOne) {
  struct Case {
    const char* path;
    const char* extension;
    const char* result;
  };
  const Case cases[] = {
      {"/tmp/out", "tga", "/tmp/out.tga"},
      {"/tmp/out.tif", "tga", "/tmp/out.tif"},     // the typed extension wins
      {"/tmp/out", "", "/tmp/out"},                // All Files: as typed
      {"/tmp/my.shots/out", "iff", "/tmp/my.shots/out.iff"},  // a period in a folder is no extension
      {"out#", "iff", "out#.iff"},
      {"", "iff", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(WithDefaultExtension(c.path, c.extension), c.result) << c.path;
}

TEST(OpenDialog, FilterListsImagesFirstInTheChoosersForm) {
  int count = 0;
  const FileType* types = OpenTypes(&count);
  ASSERT_EQ(count, 2);
  const std::string filter = ChooserFilter(types, count);
  EXPECT_EQ(filter.find("Images ({*.bmp,*.dib,*.iff,"), 0u) << filter;
  EXPECT_NE(filter.find("\tAll Files (*)"), std::string::npos) << filter;
}

TEST(OpenDialog, AnimationFieldsAreClamped) {
  struct Case {
    bool setEnd;
    const char* end;
    const char* zoom;
    const char* shrink;
    int32_t wantEnd, wantZoom, wantShrink;
  };
  const Case cases[] = {
      {true, "20", "12", "0", 20, 8, 1},
      {false, "20", "3", "2", 0, 3, 2},  // the end frame counts only when ticked
      {true, "", "0", "-4", 0, 1, 1},
      {true, "7", "", "", 7, 1, 1},
  };
  for (const Case& c : cases) {
    AnimationFields fields;
    fields.setEndFrame = c.setEnd;
    fields.endFrame = c.end;
    fields.zoom = c.zoom;
    fields.shrink = c.shrink;
    fields.zBuffer = true;
    OpenChoice choice;
    ApplyAnimationFields(fields, &choice);
    EXPECT_EQ(choice.endFrame, c.wantEnd) << c.end;
    EXPECT_EQ(choice.zoom, c.wantZoom) << c.zoom;
    EXPECT_EQ(choice.shrink, c.wantShrink) << c.shrink;
    EXPECT_TRUE(choice.zBuffer);
  }
}

TEST(HelpWindows, DoubledPercentSignsShowSingle) {
  EXPECT_EQ(HelpText("steps of 1 %%, Shift 10 %%\n"), "steps of 1 %, Shift 10 %\n");
  EXPECT_EQ(HelpText("100%%%%"), "100%%");
  EXPECT_EQ(HelpText("a % b"), "a % b");
}

TEST(ControlBar, PlayButtonsShowThePlayState) {
  struct Case {
    int32_t direction;
    bool paused;
    int backward, forward;
  };
  const Case cases[] = {
      {1, false, kIconPlayBackward, kIconPause},       {1, true, kIconPlayBackward, kIconPlayForward},
      {2, false, kIconPause, kIconPlayForward},        {2, true, kIconPlayBackward, kIconPlayForward},
      {0, false, kIconPlayBackward, kIconPlayForward},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BarIconFor(kBarPlayBackward, c.direction, c.paused), c.backward) << c.direction << c.paused;
    EXPECT_EQ(BarIconFor(kBarPlayForward, c.direction, c.paused), c.forward) << c.direction << c.paused;
  }
  EXPECT_EQ(BarIconFor(kBarToIn, 1, false), kIconToIn);
  EXPECT_EQ(BarIconFor(kBarNext, 2, true), kIconNext);
  EXPECT_EQ(BarIconFor(kBarToOut, 0, false), kIconToOut);
}

TEST(ControlBar, ButtonsHoldTheirIconsSideBySideInsideTheStrip) {
  std::vector<BarRect> rects;
  for (int id : kBarButtons) {
    const BarRect r = BarControlRect(id);
    EXPECT_GE(r.w, kIconSize + kIconInset) << id;
    EXPECT_GE(r.h, kIconSize + kIconInset) << id;
    EXPECT_LE(r.y + r.h, kControlBarHeight) << id;
    for (const BarRect& o : rects) EXPECT_TRUE(r.x >= o.x + o.w || o.x >= r.x + r.w) << id;
    rects.push_back(r);
  }
  const BarRect rate = BarControlRect(kBarRate);
  EXPECT_GT(rate.w, 0);
  EXPECT_LE(rate.y + rate.h, kControlBarHeight);
}

TEST(ControlBar, ElevenDistinctIconsOfTwoColoursOrMore) {
  const int ids[] = {kIconToIn, kIconPrevious, kIconPlayBackward, kIconPlayForward, kIconPause, kIconSwing,
                     kIconMatte, kIconColour, kIconDepth, kIconToOut, kIconNext};
  std::set<std::vector<uint32_t>> seen;
  for (int id : ids) {
    const uint32_t* px = IconPixels(id);
    ASSERT_NE(px, nullptr) << id;
    std::vector<uint32_t> pixels(px, px + kIconSize * kIconSize);
    EXPECT_GE(std::set<uint32_t>(pixels.begin(), pixels.end()).size(), 2u) << id;
    EXPECT_TRUE(seen.insert(pixels).second) << id << " looks like another icon";
  }
  EXPECT_EQ(IconPixels(137), nullptr);
}

}  // namespace
