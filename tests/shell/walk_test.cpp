/*
 * Runs ShellMain on whole argument lists with a recording function in place of the image loader,
 * then compares the recorded loads with the expected ones. Each load appends a snapshot of the
 * frame range and options in force at that moment to gLoads, so a test sees what every argument
 * was given. The walk works on process-wide state, so the fixture resets it before and after each
 * test. That reset also clears the hooks, so the load hook has to be installed after it.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "shell_state.h"
#include "temp_dir.h"
#include "viewer/viewstate.h"

namespace {

// The field order matters, as the tables below fill it by position: {"x", 1, 1, 10, 2, 1, 0, 0} is
// an animation from 1 to 10 in steps of 2, now at frame 1, with single and loadZ off.
struct Load {
  std::string name;  // "<stdin>" for the standard input
  int animation, start, end, step, current, single, loadZ;
  bool operator==(const Load&) const = default;
};
// GoogleTest uses this to print readable loads when a comparison fails.
std::ostream& operator<<(std::ostream& o, const Load& l) {
  return o << l.name << " anim " << l.animation << " " << l.start << ".." << l.end << "/" << l.step
           << " cur " << l.current << " single " << l.single << " z " << l.loadZ;
}

std::vector<Load> gLoads;

int RecordLoad(const char* name) {
  const FrameSequence& fs = gFrameSequence;
  gLoads.push_back({name ? name : "<stdin>", gStart.isAnimation, fs.start, fs.end, fs.step,
                    fs.current, gOptions.singleFileAnimation, gOptions.loadZ});
  viewState.zoom = 7;  // restored after every argument
  // A name starting with "bad" stands for a file that fails to load; everything else, standard
  // input included, succeeds.
  return name && !std::strncmp(name, "bad", 3) ? IFF_NOT_IFF : 0;
}

struct Walk : ::testing::Test {
  void SetUp() override {
    ResetShellState();
    gShellHooks.loadImage = RecordLoad;
    gLoads.clear();
  }
  void TearDown() override { ResetShellState(); }
  static int Run(std::vector<std::string> args) {
    // The program name goes in before any pointer is taken, because inserting moves the strings
    // that argv will point into.
    args.insert(args.begin(), "pixmo");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Installed again here because a test may have called ResetShellState() since SetUp.
    gShellHooks.loadImage = RecordLoad;
    return ShellMain(static_cast<int>(args.size()), argv.data());
  }
};

// A range serves only the next name; later ones are stills again. Reversed ends are swapped and
// the step loses its sign, so 10 1 -2 becomes 1..10/2, and a step of 0 becomes 1. The single flag
// set by -N lasts until a later -n clears it. Animations load with loadZ 0 unless -Z is given.
TEST_F(Walk, RangesOfEachArgument) {
  struct Case {
    std::vector<std::string> args;
    std::vector<Load> loads;
  } cases[] = {
      {{"-n", "10", "1", "-2", "x"}, {{"x", 1, 1, 10, 2, 1, 0, 0}}},
      {{"a.rla", "-n", "1", "3", "1", "b"},
       {{"a.rla", 0, 1, 1, 1, 1, 0, 1}, {"b", 1, 1, 3, 1, 1, 0, 0}}},
      {{"-n", "1", "3", "1", "a", "b"}, {{"a", 1, 1, 3, 1, 1, 0, 0}, {"b", 0, 1, 1, 1, 1, 0, 1}}},
      {{"-Z", "-n", "4", "6", "0", "a"}, {{"a", 1, 4, 6, 1, 4, 0, 1}}},
      {{"-N5", "7", "1", "f", "g"}, {{"f", 1, 5, 7, 1, 5, 1, 0}, {"g", 0, 1, 1, 1, 1, 1, 1}}},
      {{"-N9", "7", "2", "f", "-n", "1", "2", "1", "g"},
       {{"f", 1, 7, 9, 2, 7, 1, 0}, {"g", 1, 1, 2, 1, 1, 0, 0}}},
      {{"a", "b"}, {{"a", 0, 1, 1, 1, 1, 0, 1}, {"b", 0, 1, 1, 1, 1, 0, 1}}},
  };
  for (const Case& c : cases) {
    ResetShellState();
    gLoads.clear();
    EXPECT_EQ(Run(c.args), 0);
    EXPECT_EQ(gLoads, c.loads) << c.args[0] << " " << c.args.back();
    EXPECT_EQ(viewState.zoom, 1);
    EXPECT_EQ(gOptions.loadZ, 1);
    EXPECT_EQ(gOptions.animationFlag, 0);
  }
}

TEST_F(Walk, UsageWhenAnInlineRangeRunsOut) {
  // The first list lacks the step, the second has a full range but no name after it, and the third
  // lacks the end and step. EXPECT_EXIT runs each in a child process, so the exit does not end the
  // test program.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"a", "-n", "1", "2"},
        std::vector<std::string>{"-n", "5", "6", "7"}, std::vector<std::string>{"-N1"}}) {
    EXPECT_EXIT(Run(args), ::testing::ExitedWithCode(1), "usage: pixmo") << args.back();
  }
}

TEST_F(Walk, TrailingPeriodFindsTheAnimation) {
  TempDir d;
  // Creates img.2, img.5 and img.8, from which the walk must work out 2..8 with step 3. The period
  // is dropped from the animation's name, while lone., having no frames, keeps its own and loads
  // as a still.
  for (int i = 2; i <= 8; i += 3) d.touch("img." + std::to_string(i));
  d.touch("lone.");
  std::string img = d / "img.", lone = d / "lone.";
  EXPECT_EQ(Run({img, lone}), 0);
  EXPECT_EQ(gLoads,
            (std::vector<Load>{{d / "img", 1, 2, 8, 3, 2, 0, 0}, {lone, 0, 1, 1, 1, 1, 0, 1}}));
}

TEST_F(Walk, StandardInputArgumentAndCounts) {
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(Run({"-v", "-n", "1", "3", "1", "STDIN", "bad1", "ok"}), 0);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // Standard input uses up the range but is not animated, so bad1 starts from the defaults. The
  // failed load is counted, yet the walk goes on to ok and still returns 0.
  EXPECT_EQ(gLoads, (std::vector<Load>{{"<stdin>", 0, 1, 3, 1, 1, 0, 0},
                                       {"bad1", 0, 1, 1, 1, 1, 0, 1},
                                       {"ok", 0, 1, 1, 1, 1, 0, 1}}));
  EXPECT_EQ(out, "File : STDIN\nFile : bad1\nFile : ok\n");
  EXPECT_EQ(err, "No animation in pipe mode\n3 file(s) checked, 1 error(s)\n");
}

TEST_F(Walk, TestModeLoadsOneStream) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(Run({"-v", "-t", "-n", "1", "3", "1", "ignored", "files"}), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "No animation in test mode\n1 file(s) checked, 0 error(s)\n");
  // Both names are ignored and the range is dropped: the one load is called Pipe and has frames
  // 1..1.
  EXPECT_EQ(gLoads, (std::vector<Load>{{"Pipe", 0, 1, 1, 1, 1, 0, 1}}));
}

bool gQuit = false;
bool Quit() { return gQuit; }
int ViewAndQuitOnThird(const char* name) {
  RecordLoad(name);
  // Counting the image as viewed is what lets sequence mode go round again; RecordLoad alone
  // leaves the count at 0.
  gLoader.imagesViewed += 1;
  // The third load is the first of the second pass, so the quit request arrives with b still to
  // come.
  if (gLoads.size() == 3) gQuit = true;
  return 0;
}

TEST_F(Walk, SequenceModeRepeatsUntilQuit) {
  gQuit = false;
  std::vector<std::string> args = {"pixmo", "-S", "a", "b"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  // ShellMain is called directly because Run() would put RecordLoad back in place of this hook.
  gShellHooks.loadImage = ViewAndQuitOnThird;
  gShellHooks.quitRequested = Quit;
  EXPECT_EQ(ShellMain(4, argv.data()), 0);
  // The pass in progress is finished first.
  ASSERT_EQ(gLoads.size(), 4u);
  EXPECT_EQ(gLoads[3].name, "b");

  // Nothing reaches the viewer (-c): one pass only.
  ResetShellState();
  gLoads.clear();
  EXPECT_EQ(Run({"-S", "-c", "a", "b"}), 0);
  EXPECT_EQ(gLoads.size(), 2u);
}

// A menu choice made while an image is shown.
int LoadAndChoose(const char* name) {
  // Only the first load makes the choice; otherwise loading "chosen" would queue it again.
  if (gLoads.empty()) {
    gPendingOpenName = "chosen";
    // Frames 4 to 6 by 1, then zoom 2 and shrink 3, as the checks in the test below show.
    gPendingOpen = {4, 6, 1, 2, 3};
  }
  return RecordLoad(name);
}

TEST_F(Walk, PendingOpenAfterTheWalk) {
  std::vector<std::string> args = {"pixmo", "a"};
  std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
  gShellHooks.loadImage = LoadAndChoose;
  EXPECT_EQ(ShellMain(2, argv.data()), 0);
  EXPECT_EQ(gLoads,
            (std::vector<Load>{{"a", 0, 1, 1, 1, 1, 0, 1}, {"chosen", 1, 4, 6, 1, 4, 0, 0}}));
  EXPECT_TRUE(gPendingOpenName.empty());
  // The choice's own zoom and shrink stay in force after its load, even though RecordLoad set the
  // zoom to 7 during it.
  EXPECT_EQ(viewState.zoom, 2);
  EXPECT_EQ(viewState.shrink, 3);
  EXPECT_EQ(gOptions.loadZ, 1);
}

}  // namespace
