/*
 * Tests the tone tables that stand between a decoded frame and the picture shown. Parameters live
 * per channel in the global viewState; BuildLookupTables turns them into lookupTables and sets
 * lookupActive, and ApplyLookups then passes a frame through the tables that the view mode
 * selects. Most tests write viewState directly, so they must rebuild before they read an entry or
 * apply a frame. Other tests drive the adjusters, toggles and resets that change those parameters,
 * and compare the printed reports with exact text.
 */
#include "viewer/lookups.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "capture.h"

namespace {

// viewState and lookupTables are globals that outlive a test, so each test starts from default
// parameters and freshly built tables. The work buffer is not reset here; a test that depends on
// its size needs it released beforehand.
class Lookups : public ::testing::Test {
 protected:
  void SetUp() override {
    viewState = ViewState{};
    FillIdentityTable();
    BuildLookupTables();
  }
  // Table 0 belongs to the matte and the channels follow in the order blue, green, red, hence the
  // +1: red is channel 2 and reads table 3.
  static int entry(int channel, int level) { return lookupTables.table[channel + 1][level]; }
};

TEST_F(Lookups, DefaultsAreIdentityAndShowTheFrameItself) {
  EXPECT_EQ(viewState.lookupActive, 0);
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 256; ++i) ASSERT_EQ(lookupTables.table[t][i], i) << "table " << t;
  std::vector<uint8_t> frame(4 * 6, 7);
  // Pointer equality is the point here: with lookups inactive no copy is made, so the caller gets
  // its own frame back.
  EXPECT_EQ(ApplyLookups(frame.data(), 3, 2), frame.data());
  EXPECT_EQ(ApplyLookups(nullptr, 3, 2), nullptr);  // Z plane alone: no colour picture
}

// Reversing the matte is kept apart from the tone parameters: the flag alone must not switch
// lookups on, or frames would go through tables that change nothing.
TEST_F(Lookups, MatteReverseDoesNotActivateLookups) {
  viewState.matteReverse = 1;
  BuildLookupTables();
  EXPECT_EQ(viewState.lookupActive, 0);
}

// One parameter changed on the red channel; expected entries at a few levels.
struct TableCase {
  const char* name;
  float lum, gamma, sat, offset;
  // Unlike the other parameters, which the test sets on red only, the two cineon flags apply to
  // all three channels.
  int negate, toLinear, fromLog;
  std::vector<std::pair<int, int>> levels;  // (input level, entry)
};

// Entries are rounded and clamped to 0..255. Half luminance with gamma 0 gives 0.5 * 255 = 127.5,
// stored as 128; gamma 2 at level 128 gives (128/255)^2 * 255 = 64.25, stored as 64; offset +10 at
// level 250 would be 260 and stops at 255. The tone curve ends at (1 - e^-4.4) * 255 + 0.5 =
// 252.4, which is why its top entry is 252.
TEST_F(Lookups, TableEntries) {
  const TableCase cases[] = {
      {"saturation 0 splits at mid-gray",
       1,
       1,
       0,
       0,
       0,
       0,
       0,
       {{0, 0}, {1, 0}, {127, 0}, {128, 255}, {255, 255}}},
      {"steep saturation keeps the ends", 1, 1, 4, 0, 0, 0, 0, {{0, 0}, {255, 255}}},
      {"flat saturation keeps the ends", 1, 1, 0.1f, 0, 0, 0, 0, {{0, 0}, {255, 255}}},
      {"offset -1", 1, 1, 1, -1, 0, 0, 0, {{0, 0}, {1, 0}, {2, 1}, {255, 254}}},
      {"offset +10 clamps at the top", 1, 1, 1, 10, 0, 0, 0, {{0, 10}, {250, 255}}},
      {"gamma 0 gives full luminance", 1, 0, 1, 0, 0, 0, 0, {{0, 255}, {100, 255}, {255, 255}}},
      {"gamma 0 at half luminance", 0.5f, 0, 1, 0, 0, 0, 0, {{0, 128}, {255, 128}}},
      {"luminance 2 doubles", 2, 1, 1, 0, 0, 0, 0, {{0, 0}, {50, 100}, {128, 255}}},
      {"gamma 2 darkens", 1, 2, 1, 0, 0, 0, 0, {{0, 0}, {128, 64}, {255, 255}}},
      {"negative", 1, 1, 1, 0, 1, 0, 0, {{0, 255}, {10, 245}, {255, 0}}},
      {"tone curve caps at 252", 1, 1, 1, 0, 0, 1, 0, {{0, 0}, {255, 252}}},
      {"from log caps at 252", 1, 1, 1, 0, 0, 0, 1, {{255, 252}}},
      {"negative below zero under tone curve", 1, 1, 1, 0, 1, 1, 0, {{255, 0}}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state per case keeps the previous row's parameters from leaking into this one.
    viewState = ViewState{};
    viewState.luminance[CH_RED] = c.lum;
    viewState.gamma[CH_RED] = c.gamma;
    viewState.saturation[CH_RED] = c.sat;
    viewState.offset[CH_RED] = c.offset;
    viewState.negate[CH_RED] = c.negate;
    viewState.cineonToLinear = c.toLinear;
    viewState.cineonFromLog = c.fromLog;
    BuildLookupTables();
    EXPECT_EQ(viewState.lookupActive, 1);
    for (auto [level, want] : c.levels) EXPECT_EQ(entry(CH_RED, level), want) << "level " << level;
    // A cineon flag reshapes blue and green as well, so the check for untouched channels holds
    // only for rows without one.
    if (!c.toLinear && !c.fromLog) {
      for (int i = 0; i < 256; ++i) ASSERT_EQ(entry(CH_BLUE, i), i);  // other channels untouched
    }
  }
}

TEST_F(Lookups, FromLogUsesEachChannelsReferenceLevel) {
  viewState.cineonFromLog = 1;
  BuildLookupTables();
  // 10^((1023 y - ref) / 300) with ref 778 blue, 739 green, 770 red, then the tone curve.
  const int ref[3] = {778, 739, 770};
  for (int ch = 0; ch < 3; ++ch) {
    // Level 200 corresponds to 1023 * 200 / 255 = 802, above all three references, so the linear
    // value is capped at 1 and the entry is 252. The lower levels lie on the rising part of the
    // curve, where the references make the channels differ.
    for (int level : {0, 64, 128, 200}) {
      double lin = std::pow(10.0, (1023.0 * level / 255.0 - ref[ch]) * 0.0033333);
      double want = (1 - std::exp(-4.4 * std::pow(std::min(lin, 1.0), 0.78125))) * 255 + 0.5;
      // The expected value is computed in double and truncated; a slightly different precision
      // near a whole number can move the result by one, hence the tolerance.
      EXPECT_NEAR(entry(ch, level), std::trunc(want), 1) << ch << " " << level;
    }
  }
  EXPECT_GT(entry(CH_GREEN, 100), entry(CH_RED, 100));  // lower reference level: brighter
  EXPECT_GT(entry(CH_RED, 100), entry(CH_BLUE, 100));
}

// The adjuster itself does not stop at zero, so a small gamma steps to a negative value.
// ClampLookupValues is the separate step that brings gamma, luminance and saturation back to zero
// or more.
TEST_F(Lookups, GammaSteppedBelowZeroIsClampedToZero) {
  viewState.gamma[CH_GREEN] = 0.005f;
  AdjustGamma(false, {});
  EXPECT_LT(viewState.gamma[CH_GREEN], 0.0f);
  viewState.offset[CH_GREEN] = -300.0f;
  viewState.luminance[CH_RED] = -1.0f;
  viewState.saturation[CH_BLUE] = -2.0f;
  ClampLookupValues();
  EXPECT_EQ(viewState.gamma[CH_GREEN], 0.0f);
  EXPECT_EQ(viewState.luminance[CH_RED], 0.0f);
  EXPECT_EQ(viewState.saturation[CH_BLUE], 0.0f);
  EXPECT_EQ(viewState.offset[CH_GREEN], -300.0f);  // offsets are not clamped
}

// Building must cope with values that were never clamped. Converting an infinite or far too large
// float to an integer is undefined in C++, so the range has to be limited before an entry is
// stored as a byte.
TEST_F(Lookups, UnclampedValuesStillGiveValidTables) {
  viewState.saturation[CH_RED] = -1.0f;  // infinite powers
  viewState.gamma[CH_GREEN] = -3.0f;
  viewState.luminance[CH_BLUE] = 1e30f;
  BuildLookupTables();
  EXPECT_EQ(entry(CH_RED, 0), 0);
  EXPECT_EQ(entry(CH_BLUE, 255), 255);
}

// One luminance step is 0.01 plain, 0.1 with shift, 0.5 with alt and 1.0 with both. Control plane
// 0 moves all channels, 1 to 3 move blue, green or red, and the complement flag moves the two
// other channels instead.
TEST_F(Lookups, AdjusterStepsAndTargets) {
  struct Case {
    int plane, complement;
    Modifiers mods;
    bool up;
    float blue, green, red;  // luminance after one step
  } cases[] = {
      {0, 0, {}, true, 1.01f, 1.01f, 1.01f},
      {0, 0, {.shift = true}, false, 0.9f, 0.9f, 0.9f},
      {1, 0, {.alt = true}, true, 1.5f, 1.0f, 1.0f},
      {2, 0, {.shift = true, .alt = true}, true, 1.0f, 2.0f, 1.0f},
      {3, 1, {}, true, 1.01f, 1.01f, 1.0f},  // cyan: blue and green
      {2, 1, {}, true, 1.01f, 1.0f, 1.01f},  // magenta: red and blue
      {1, 1, {}, true, 1.0f, 1.01f, 1.01f},  // yellow: green and red
  };
  for (const Case& c : cases) {
    viewState = ViewState{};
    viewState.controlPlane = c.plane;
    viewState.controlComplement = c.complement;
    AdjustLuminance(c.up, c.mods);
    EXPECT_FLOAT_EQ(viewState.luminance[CH_BLUE], c.blue) << c.plane << c.complement;
    EXPECT_FLOAT_EQ(viewState.luminance[CH_GREEN], c.green) << c.plane << c.complement;
    EXPECT_FLOAT_EQ(viewState.luminance[CH_RED], c.red) << c.plane << c.complement;
  }
  viewState = ViewState{};
  viewState.saturation[1] = 3.0f;
  // With ctrl the direction does not matter: the value goes back to its default of 1 instead of
  // moving up from 3.
  AdjustSaturation(true, {.ctrl = true});
  EXPECT_EQ(viewState.saturation[1], 1.0f);

  // Offsets are in table levels, so their steps are whole numbers: 1, 5, 10 and 20 for the same
  // modifier combinations.
  const std::pair<Modifiers, float> offsetSteps[] = {
      {{}, 1}, {{.shift = true}, 5}, {{.alt = true}, 10}, {{.shift = true, .alt = true}, 20}};
  for (auto [mods, step] : offsetSteps) {
    viewState = ViewState{};
    AdjustOffset(false, mods);
    EXPECT_EQ(viewState.offset[CH_RED], -step);
  }
  // The last round left the offset at -20, so this shows ctrl restoring 0 from a changed value.
  AdjustOffset(true, {.ctrl = true});
  EXPECT_EQ(viewState.offset[CH_RED], 0.0f);
}

// Each call builds on the flags left by the one before, so the order of the steps matters. Control
// plane 0 flips every channel separately instead of setting them all alike.
TEST_F(Lookups, NegativeToggles) {
  viewState.negate[CH_RED] = 1;
  ToggleNegative({});  // all flip: mixed stays mixed
  EXPECT_EQ(viewState.negate[CH_BLUE], 1);
  EXPECT_EQ(viewState.negate[CH_GREEN], 1);
  EXPECT_EQ(viewState.negate[CH_RED], 0);
  viewState.controlPlane = 2;
  viewState.controlComplement = 1;  // not consulted
  ToggleNegative({});
  EXPECT_EQ(viewState.negate[CH_GREEN], 0);
  EXPECT_EQ(viewState.negate[CH_BLUE], 1);
  // Shift turns the toggle to the matte and leaves the channel flags as they were.
  ToggleNegative({.shift = true});
  EXPECT_EQ(viewState.matteReverse, 1);
  EXPECT_EQ(viewState.negate[CH_BLUE], 1);
  // Ctrl clears rather than flips: the matte flag and the blue flag, both on by now, go off
  // together.
  ToggleNegative({.ctrl = true});
  EXPECT_EQ(viewState.matteReverse, 0);
  EXPECT_EQ(viewState.negate[CH_BLUE], 0);
}

// The argument picks the flag: false for cineonToLinear, true for cineonFromLog. Turning one on
// turns the other off, and toggling the one that is already on leaves both off.
TEST_F(Lookups, CineonFlagsAreNeverBothOn) {
  ToggleCineon(false);
  EXPECT_EQ(viewState.cineonToLinear, 1);
  ToggleCineon(true);
  EXPECT_EQ(viewState.cineonToLinear, 0);
  EXPECT_EQ(viewState.cineonFromLog, 1);
  ToggleCineon(false);
  EXPECT_EQ(viewState.cineonToLinear, 1);
  EXPECT_EQ(viewState.cineonFromLog, 0);
  ToggleCineon(false);
  EXPECT_EQ(viewState.cineonToLinear, 0);
}

// Moving to the next image restores luminance and saturation to 1 and sets gamma to the given
// value, while offsets, negatives and the cineon flags carry over. ResetLookups goes further and
// clears gamma and offsets too, yet still keeps the negatives.
TEST_F(Lookups, ResetsKeepWhatCarriesOver) {
  viewState.luminance[0] = 2;
  viewState.gamma[1] = 3;
  viewState.saturation[2] = 0.5f;
  viewState.offset[0] = 7;
  viewState.negate[1] = 1;
  viewState.matteReverse = 1;
  viewState.cineonFromLog = 1;
  ResetLookupsForNextImage(2.2f);
  for (int c = 0; c < 3; ++c) {
    EXPECT_EQ(viewState.luminance[c], 1.0f);
    EXPECT_EQ(viewState.gamma[c], 2.2f);
    EXPECT_EQ(viewState.saturation[c], 1.0f);
  }
  EXPECT_EQ(viewState.offset[0], 7.0f);
  EXPECT_EQ(viewState.negate[1], 1);
  EXPECT_EQ(viewState.matteReverse, 1);
  EXPECT_EQ(viewState.cineonFromLog, 1);
  EXPECT_EQ(entry(CH_GREEN, 0), 252);  // tables rebuilt: negative, then the log curve
  ResetLookups();
  EXPECT_EQ(viewState.gamma[1], 1.0f);
  EXPECT_EQ(viewState.offset[0], 0.0f);
  EXPECT_EQ(viewState.negate[1], 1);
}

// A single-channel view runs only its own channel through a table, and the matte view none.
// Colour, Z and luminance views use all three, and a bump view follows bumpSource. The matte byte
// stays as it was in every case.
TEST_F(Lookups, ApplySelectsTablesByView) {
  viewState.negate[0] = viewState.negate[1] = viewState.negate[2] = 1;
  BuildLookupTables();
  std::vector<uint8_t> frame = {10, 20, 30, 40, 0, 255, 128, 1};  // red, green, blue, matte
  struct Case {
    int mode, bumpSource;
    std::vector<uint8_t> want;
  } cases[] = {
      {VIEW_MATTE, -1, {10, 20, 30, 40, 0, 255, 128, 1}},
      {VIEW_BLUE, -1, {10, 20, 225, 40, 0, 255, 127, 1}},
      {VIEW_GREEN, -1, {10, 235, 30, 40, 0, 0, 128, 1}},
      {VIEW_RED, -1, {245, 20, 30, 40, 255, 255, 128, 1}},
      {VIEW_COLOR, -1, {245, 235, 225, 40, 255, 0, 127, 1}},
      {VIEW_Z, -1, {245, 235, 225, 40, 255, 0, 127, 1}},
      {VIEW_LUMINANCE, -1, {245, 235, 225, 40, 255, 0, 127, 1}},
      {VIEW_INV_BUMP, VIEW_RED, {245, 20, 30, 40, 255, 255, 128, 1}},
      {VIEW_BUMP, VIEW_LUMINANCE, {245, 235, 225, 40, 255, 0, 127, 1}},
  };
  for (const Case& c : cases) {
    viewState.viewMode = c.mode;
    viewState.bumpSource = c.bumpSource;
    uint8_t* shown = ApplyLookups(frame.data(), 2, 1);
    // Once lookups are active the result is a separate buffer even in the matte view, where the
    // bytes come out unchanged.
    ASSERT_NE(shown, frame.data());
    EXPECT_EQ(std::vector<uint8_t>(shown, shown + 8), c.want) << "mode " << c.mode;
  }
  EXPECT_EQ(frame[0], 10);  // the frame itself is left as decoded

  // A rebuild between two frames is seen by the next pass.
  viewState.viewMode = VIEW_COLOR;
  // Red now has its negative off and an offset of 5, so 10 becomes 15 and 0 becomes 5, while green
  // and blue stay negative.
  viewState.negate[CH_RED] = 0;
  viewState.offset[CH_RED] = 5;
  BuildLookupTables();
  uint8_t* shown = ApplyLookups(frame.data(), 2, 1);
  EXPECT_EQ(std::vector<uint8_t>(shown, shown + 8),
            (std::vector<uint8_t>{15, 235, 225, 40, 5, 0, 127, 1}));
}

// A frame large enough to be cut into parts on several threads: every byte, the last
// part's short end included, goes through the table of its place in the pixel.
TEST_F(Lookups, AFramePassedInPartsMatchesTheTables) {
  // Each channel gets a different curve, so a byte sent through a neighbour's table is very likely
  // to show up as a mismatch.
  viewState.gamma[0] = 2.2f;
  viewState.negate[1] = 1;
  viewState.offset[2] = 30;
  BuildLookupTables();
  const int width = 1001, height = 333;  // 1.3 MB: parts of unequal length
  std::vector<uint8_t> frame(size_t{4} * width * height);
  // A fixed seed gives the same bytes on every run; the unsigned product wraps by definition, and
  // the top byte is taken.
  uint32_t seed = 11;
  for (auto& v : frame) v = static_cast<uint8_t>((seed = seed * 1664525u + 1013904223u) >> 24);
  for (int mode : {VIEW_COLOR, VIEW_GREEN, VIEW_MATTE}) {
    viewState.viewMode = mode;
    // Bit t of the selection stands for table t. It depends on the view mode, so it is read after
    // the mode is set.
    const unsigned selected = LookupTableSelection();
    const uint8_t* shown = ApplyLookups(frame.data(), width, height);
    ASSERT_NE(shown, nullptr);
    for (size_t i = 0; i < frame.size(); ++i) {
      const int t = 3 - static_cast<int>(i % 4);  // byte 0 red: table 3
      const uint8_t want = (selected & (1u << t)) ? lookupTables.table[t][frame[i]] : frame[i];
      ASSERT_EQ(shown[i], want) << "mode " << mode << ", byte " << i;
    }
  }
  ReleaseLookupWorkBuffer();  // the next case sees the buffer's size
}

// The first picture needs 10 * 10 * 4 = 400 bytes; the second needs 40 and reuses the same memory.
// A pointer from an earlier call therefore sees its contents overwritten by the next one.
TEST_F(Lookups, WorkBufferGrowsOnlyWhenNeeded) {
  viewState.offset[0] = 1;
  BuildLookupTables();
  std::vector<uint8_t> big(4 * 100, 3), small(4 * 10, 3);
  uint8_t* a = ApplyLookups(big.data(), 10, 10);
  uint8_t* b = ApplyLookups(small.data(), 5, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(LookupWorkBufferSize(), 400u);
  ReleaseLookupWorkBuffer();
  EXPECT_EQ(LookupWorkBufferSize(), 0u);
}

// Columns are printed red, green, blue, the reverse of the storage order. Offsets are truncated
// toward zero, so -3.9 prints as -3, and the bump colour is a share of 256, so 128 prints as
// 50.00%. A speed of -1 leaves out the play speed line.
TEST_F(Lookups, PrintControlValues) {
  viewState.luminance[CH_RED] = 1.5f;
  viewState.gamma[CH_BLUE] = 2.2f;
  viewState.offset[CH_GREEN] = -3.9f;
  viewState.negate[CH_RED] = 1;
  viewState.cineonFromLog = 1;
  viewState.bumpColor = 128;
  EXPECT_EQ(Capture([](FILE* f) { PrintControlValues(-1, f); }),
            "\npixmo : control values\n\n"
            "\tLum    : 1.50 1.00 1.00\n"
            "\tGamma  : 1.00 1.00 2.20\n"
            "\tSat    : 1.00 1.00 1.00\n"
            "\tOffset :   0  -3   0\n"
            "\tBump   : 0.1000\n"
            "\tColor  : 50.00%\n"
            "\tNegate : on  off off\n"
            "\tTocin  : off\n"
            "\tFromcin: on \n");
  std::string anim = Capture([](FILE* f) { PrintControlValues(24, f); });
  EXPECT_TRUE(anim.ends_with("\tFromcin: on \n\n\tPlay speed: 24 frames/sec\n")) << anim;
}

// Ranges are kept per channel over red, green and blue; the fourth byte is skipped, as the 99
// shows. The count is in pixels, and with none the starting values 255 and 0 are printed as they
// are.
TEST_F(Lookups, PrintChannelRange) {
  const uint8_t gray[] = {9, 9, 9, 0, 200, 200, 200, 0};
  EXPECT_EQ(Capture([&](FILE* f) { PrintChannelRange(gray, 2, f); }),
            "\nMin:   9   9   9    Max: 200 200 200\n");
  const uint8_t rgb[] = {1, 2, 3, 99, 250, 40, 60, 0};
  EXPECT_EQ(Capture([&](FILE* f) { PrintChannelRange(rgb, 2, f); }),
            "\nMin:   1   2   3    Max: 250  40  60\n");
  EXPECT_EQ(Capture([&](FILE* f) { PrintChannelRange(rgb, 0, f); }),
            "\nMin: 255 255 255    Max:   0   0   0\n");
}

}  // namespace

namespace {

TEST(StartLookups, StartUpGammaAndCineonDecideLookupActive) {
  const struct {
    float gamma;
    int cineon;
    int active;
  } cases[] = {{1.0f, 0, 0}, {1.2f, 0, 1}, {1.0f, 1, 1}};
  for (const auto& c : cases) {
    viewState = ViewState{};
    viewState.cineonToLinear = c.cineon;
    // Spoils one entry so that the final check proves StartLookups refills the tables, even in the
    // case where lookups stay inactive.
    lookupTables.table[0][9] = 0;
    StartLookups(c.gamma);
    EXPECT_EQ(viewState.lookupActive, c.active) << c.gamma << " " << c.cineon;
    EXPECT_EQ(viewState.gamma[CH_GREEN], c.gamma);
    EXPECT_EQ(lookupTables.table[0][9], 9);
  }
}

}  // namespace
