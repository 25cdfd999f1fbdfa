/*
 * Command-line words are followed here into the settings they change. ParseOptions is tried alone
 * first, letter by letter. Most other tests run ScanOptions and, if it returns Ok, FinishOptions,
 * and then read the global settings, the search prefixes and the environment. Those globals
 * outlive a scan, so the tables reset them before each row; a value left from the row before could
 * otherwise hide a failure. The final test checks the text a FrameLook makes of itself.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "imagefile/image.h"
#include "shell/loader.h"
#include "shell/options.h"
#include "viewer/playback.h"
#include "viewer/viewstate.h"

namespace {

// The strings own the characters and argv points into them. The program name is therefore inserted
// before any pointer is taken, since an insertion may move the strings. A copy of an Args would
// still point into the original. The closing null is not part of argc.
struct Args {
  std::vector<std::string> text;
  std::vector<char*> argv;
  explicit Args(std::vector<std::string> a) : text(std::move(a)) {
    text.insert(text.begin(), "pixmo");
    for (auto& s : text) argv.push_back(s.data());
    argv.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(text.size()); }
};

// Letters (and arguments) ParseOptions hands back, "|" marking the end.
std::string Letters(std::vector<std::string> args) {
  // The result strings read like this: "-r 25 x" gives "r(25)|3", an r with its argument and word
  // 3 as the first one left over. A 0 stands for a word or letter that was refused, as in "v0|3"
  // for "-v - x".
  Args a(std::move(args));
  OptionScanner s;
  std::string out;
  int c;
  while ((c = ParseOptions(s, a.argc(), a.argv.data(), kOptionString)) != -1) {
    out += c == 0 ? '0' : static_cast<char>(c);
    if (s.arg) out += std::string("(") + s.arg + ")";
  }
  return out + "|" + std::to_string(s.index);
}

TEST(ParseOptions, LettersArgumentsAndEnd) {
  struct Case {
    std::vector<std::string> args;
    const char* expected;
  } cases[] = {
      {{"-vF", "file"}, "vF|2"},
      {{"-vr25"}, "vr(25)|2"},
      {{"-r", "25", "x"}, "r(25)|3"},
      {{"-v", "-", "x"}, "v0|3"},
      {{"--", "x"}, "0|2"},
      {{"-v-F"}, "vF|2"},
      {{"-q"}, "0|2"},
      {{"-C", "1", "2", "3", "4"}, "C(1)|3"},  // one argument only; the rest are files
      {{"-R10", "20"}, "R(10)|2"},
      {{"-n", "1", "3", "1", "a"}, "n(1)|3"},
      {{"-r"}, "|2"},  // argument missing: the options end
      {{"file", "-v"}, "|1"},
      {{}, "|1"},
  };
  for (const Case& c : cases) EXPECT_EQ(Letters(c.args), c.expected) << c.args.size();
}

struct ScanFixture : ::testing::Test {
  void SetUp() override {
    ResetOptions();
    // A GRAPH or PROJ from the developer's own shell would change the expected prefixes.
    unsetenv("GRAPH");
    unsetenv("PROJ");
  }
  ScanResult Scan(std::vector<std::string> args, int* first = nullptr) {
    Args a(std::move(args));
    int f = 0;
    // FinishOptions runs only after an Ok, so the settings stay unfinished after help or an error.
    // The argument text is gone once Scan returns, so nothing checked later may point into it.
    ScanResult r = ScanOptions(a.argc(), a.argv.data(), f);
    if (r == ScanResult::Ok) FinishOptions();
    if (first) *first = f;
    return r;
  }
};

TEST_F(ScanFixture, Rates) {
  // Names match in upper or lower case. Without -r the rate is 25, but 0 and negative numbers give
  // 30.
  struct Case {
    std::vector<std::string> args;
    int rate;
  } cases[] = {
      {{}, 25},
      {{"-r", "ntsc"}, 30},
      {{"-r", "video"}, 30},
      {{"-r", "PAL"}, 25},
      {{"-r", "Film"}, 24},
      {{"-r", "0"}, 30},
      {{"-r", "12"}, 12},
      {{"-vr25"}, 25},
      {{"-r", "-4"}, 30},
  };
  for (const Case& c : cases) {
    ResetOptions();
    ASSERT_EQ(Scan(c.args), ScanResult::Ok);
    EXPECT_EQ(playState.rate, c.rate) << (c.args.empty() ? "" : c.args.back());
    EXPECT_EQ(playState.defaultRate, c.rate);
  }
}

TEST_F(ScanFixture, ZoomShrinkCacheGammaClamps) {
  // The zoom is held between 1 and 8, so 20 becomes 8 and 0 becomes 1, and a negative shrink
  // becomes 1. The cache factor is 0.9 times the -k number: 2 gives 1.8. A gamma of 1 changes
  // nothing and leaves the lookup off, while -K turns it on without a gamma.
  struct Case {
    std::vector<std::string> args;
    int zoom, shrink;
    float cache;
    int lookupActive;
  } cases[] = {
      {{"-m", "20"}, 8, 1, 0.9f, 0},
      {{"-m0"}, 1, 1, 0.9f, 0},
      {{"-m", "3", "-s", "-3"}, 3, 1, 0.9f, 0},
      {{"-s", "4"}, 1, 4, 0.9f, 0},
      {{"-k", "2"}, 1, 1, 1.8f, 0},
      {{"-k", "0"}, 1, 1, 0.0f, 0},
      {{"-g", "1"}, 1, 1, 0.9f, 0},
      {{"-g", "1.2"}, 1, 1, 0.9f, 1},
      {{"-K"}, 1, 1, 0.9f, 1},
  };
  for (const Case& c : cases) {
    ResetOptions();
    ASSERT_EQ(Scan(c.args), ScanResult::Ok) << c.args[0];
    EXPECT_EQ(viewState.zoom, c.zoom) << c.args[0];
    EXPECT_EQ(viewState.initialZoom, c.zoom);
    EXPECT_EQ(viewState.shrink, c.shrink) << c.args[0];
    EXPECT_FLOAT_EQ(cacheFactor, c.cache) << c.args[0];
    EXPECT_EQ(viewState.lookupActive, c.lookupActive) << c.args[0];
  }
  Scan({"-g", "2.5"});
  EXPECT_FLOAT_EQ(viewState.gamma[0], 2.5f);
  EXPECT_FLOAT_EQ(viewState.gamma[2], 2.5f);
}

TEST_F(ScanFixture, DecodeTimeLookupsWithoutFrameCache) {
  Scan({"-k", "0", "-g", "2"});
  // Without a frame cache the reader applies the tables while decoding, so its slots must point at
  // the tables themselves, not at copies. With -k 1 the slots stay null.
  for (int slot = 0; slot < 4; ++slot)
    EXPECT_EQ(LoaderReader().image.slotLookup[slot], lookupTables.table[slot]);
  EXPECT_NE(lookupTables.table[3][128], 128);  // gamma 2 is in the red table
  EXPECT_EQ(lookupTables.table[0][128], 128);  // identity for the matte
  ResetOptions();
  Scan({"-k", "1"});
  for (int slot = 0; slot < 4; ++slot) EXPECT_EQ(LoaderReader().image.slotLookup[slot], nullptr);
}

TEST_F(ScanFixture, FlagsAndValues) {
  int first = 0;
  ASSERT_EQ(
      Scan({"-BFSZadefptvwzc", "-T", "-5", "-l", "3", "-P", "show", "-W", "/r", "a", "b"}, &first),
      ScanResult::Ok);
  // Counted with the program name as 0: the letter group is 1, the option pairs take 2 to 9, and
  // "a" is 10.
  EXPECT_EQ(first, 10);
  const Options& o = gOptions;
  // Twelve of the fourteen letters set a flag to 1, so a single lost flag makes the sum 11. The
  // other two, z and c, set loadZ and display to 0.
  EXPECT_EQ(o.borderOff + o.fullResolution + o.sequenceMode + o.forceZInAnimation + o.analyse +
                o.demo + o.entropy + o.skipMissingFirst + o.padFrameNumbers + o.testMode +
                o.verbose + o.waitForImage,
            12);
  EXPECT_EQ(o.loadZ, 0);
  EXPECT_EQ(o.display, 0);
  // The "-5" is taken as the value of -T in spite of its dash, and then raised to 0.
  EXPECT_EQ(o.sequenceDelay, 0);
  EXPECT_EQ(o.depthLimit, 3);
  EXPECT_EQ(gSearchPrefixes.entry[2], "/r/image/show/");
}

TEST_F(ScanFixture, AnimationRangeOption) {
  // ParseOptions hands back only the first number; end and step are taken from the words that
  // follow. A start above the end with a negative step is kept as given.
  ASSERT_EQ(Scan({"-n", "10", "1", "-2", "x"}), ScanResult::Ok);
  EXPECT_TRUE(gOptionRange.given);
  EXPECT_EQ(gOptionRange.start, 10);
  EXPECT_EQ(gOptionRange.end, 1);
  EXPECT_EQ(gOptionRange.step, -2);
  EXPECT_EQ(gOptions.display, 1);
  EXPECT_EQ(gOptions.singleFileAnimation, 0);

  ResetOptions();
  ASSERT_EQ(Scan({"-c", "-N3", "5", "1", "x"}), ScanResult::Ok);
  EXPECT_EQ(gOptions.singleFileAnimation, 1);
  EXPECT_EQ(gOptions.display, 1);  // -N shows the frames even after -c
  EXPECT_EQ(gOptionRange.start, 3);
}

TEST_F(ScanFixture, UsageAndHelp) {
  // Options without a file name are a usage error: "-n 5 6 7" fails and the same with "f" behind
  // it passes. Help needs no file. An unknown letter gives Usage, but an unknown long option has a
  // result of its own.
  struct Case {
    std::vector<std::string> args;
    ScanResult result;
  } cases[] = {
      {{"-n", "5", "6", "7"}, ScanResult::Usage},
      {{"-b", "1"}, ScanResult::Usage},
      {{"-"}, ScanResult::Usage},
      {{"--"}, ScanResult::Usage},
      {{"-q", "x"}, ScanResult::Usage},
      {{"-v", "-h"}, ScanResult::Help},
      {{"-n", "5", "6", "7", "f"}, ScanResult::Ok},
      {{"--help"}, ScanResult::Help},
      {{"-v", "--version", "f"}, ScanResult::Version},
      {{"f", "--version"}, ScanResult::Ok},  // after the first file it is a name
      {{"--versions"}, ScanResult::UnknownLong},
      {{"--version=2"}, ScanResult::UnknownLong},
      {{"---"}, ScanResult::UnknownLong},
  };
  for (const Case& c : cases) {
    ResetOptions();
    EXPECT_EQ(Scan(c.args), c.result) << c.args[0];
  }
}

TEST_F(ScanFixture, UnknownLongOptionPointsAtItsArgument) {
  int first = 0;
  ASSERT_EQ(Scan({"-v", "-r", "24", "--frobnicate", "x"}, &first), ScanResult::UnknownLong);
  // After this result the index names the offending word, not the first file: pixmo is 0, -v 1, -r
  // 2, 24 3 and --frobnicate 4.
  EXPECT_EQ(first, 4);
  // A known name given a value it does not take is the argument named.
  ASSERT_EQ(Scan({"-v", "--version=3", "x"}, &first), ScanResult::UnknownLong);
  EXPECT_EQ(first, 2);
  // Letters after a long option are still scanned.
  ASSERT_EQ(Scan({"--help", "-v"}, &first), ScanResult::Help);
}

TEST_F(ScanFixture, SearchPrefixesFromEnvironmentAndOptions) {
  setenv("GRAPH", "/g", 1);
  setenv("PROJ", "p", 1);
  Scan({});
  // The order is the search order: the name as given, the current folder, the two project folders,
  // then the same two without the project.
  std::array<std::string, 6> expected = {"",          "./",        "/g/image/p/",
                                         "/g/tex/p/", "/g/image/", "/g/tex/"};
  EXPECT_EQ(gSearchPrefixes.entry, expected);

  ResetOptions();
  Scan({"-W", "/w", "-Pq"});
  // -W and -P win over GRAPH and PROJ, which are still set at this point.
  EXPECT_EQ(gSearchPrefixes.entry[3], "/w/tex/q/");

  ResetOptions();
  unsetenv("GRAPH");
  unsetenv("PROJ");
  Scan({});
  // With neither variable nor option, a built-in root is used and the project becomes ".".
  EXPECT_EQ(gSearchPrefixes.entry[2], "/usr/users/graph/image/./");
}

std::vector<std::string> gBoxes;
void RecordBox(const char* text, const char* title) {
  gBoxes.push_back(std::string(title) + ":" + text);
}

TEST_F(ScanFixture, MessageBoxOptionsAndGammaEnvironment) {
  // The recorder replaces the hook only around the scans, and the saved one is put back before the
  // recorded texts are checked.
  auto saved = gMessageBoxHook;
  gMessageBoxHook = RecordBox;
  gBoxes.clear();
  int first = 0;
  unsetenv("RLAGAMMA");
  ASSERT_EQ(Scan({"-C", "0", "0", "64", "64", "-D", "-G", "2.2"}, &first), ScanResult::Ok);
  gMessageBoxHook = saved;
  ASSERT_EQ(gBoxes.size(), 1u);  // the scan stopped at "0": the rest are file names
  EXPECT_EQ(gBoxes[0], "Pixmo:-C option not supported");
  // Words 1 and 2 are -C and its one argument, so the second "0", word 3, counts as the first
  // file. The -D and -G behind it are not read, hence the single box.
  EXPECT_EQ(first, 3);

  gBoxes.clear();
  gMessageBoxHook = RecordBox;
  ResetOptions();
  Scan({"-R", "1", "-D", "-G2.2"});
  gMessageBoxHook = saved;
  EXPECT_EQ(gBoxes, (std::vector<std::string>{"Pixmo:-R option not supported",
                                              "Pixmo:Stereo Mode Not Supported"}));
  ASSERT_NE(std::getenv("RLAGAMMA"), nullptr);
  EXPECT_STREQ(std::getenv("RLAGAMMA"), "2.2");
}

}  // namespace

namespace {

// The look options reach the converters' environment; bad values are usage errors.
TEST_F(ScanFixture, LookOptionsGoToTheConvertersEnvironment) {
  struct Case {
    std::vector<std::string> args;
    ScanResult result;
    // Refused rows expect null here because the loop moves on before it reads the environment.
    const char *layer, *transform, *exposure;
  } cases[] = {
      {{}, ScanResult::Ok, "", "srgb", "0"},
      {{"--layer", "diffuse", "--transform=raw", "--exposure", "-1.5"},
       ScanResult::Ok,
       "diffuse",
       "raw",
       "-1.5"},
      {{"--transform", "OCIO", "--exposure=2"}, ScanResult::Ok, "", "ocio", "2"},
      {{"--transform", "log"}, ScanResult::Usage, nullptr, nullptr, nullptr},
      {{"--exposure", "1x"}, ScanResult::Usage, nullptr, nullptr, nullptr},
      {{"--exposure", "100"}, ScanResult::Usage, nullptr, nullptr, nullptr},
      {{"--ocio-view", "sRGB"}, ScanResult::Usage, nullptr, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    ResetOptions();
    // The old value must be overwritten even by the row without options, so the defaults have to
    // be written out too.
    setenv("PIXMO_TRANSFORM", "stale", 1);
    ASSERT_EQ(Scan(c.args), c.result) << (c.args.empty() ? "" : c.args[0]);
    if (c.result != ScanResult::Ok) continue;
    FinishOptions();
    EXPECT_STREQ(std::getenv("PIXMO_LAYER"), c.layer);
    EXPECT_STREQ(std::getenv("PIXMO_TRANSFORM"), c.transform);
    EXPECT_STREQ(std::getenv("PIXMO_EXPOSURE"), c.exposure);
  }
  // Puts the default look back into the environment, which would otherwise carry the last accepted
  // row into later tests.
  ResetOptions();
  FinishOptions();
}

TEST(FrameLook, LabelNamesWhatIsNotTheDefault) {
  // The label lists transform, exposure and layer in that order and leaves out whatever has its
  // default value, so an untouched look gives an empty text. The exposure carries its sign, as in
  // "+0.5 stops". An OCIO view is named right after its transform.
  FrameLook look;
  EXPECT_EQ(look.label(), "");
  look.exposure = 0.5;
  EXPECT_EQ(look.label(), "+0.5 stops");
  look.transform = LookTransform::Raw;
  look.exposure = -1;
  look.layer = "depth_right";
  EXPECT_EQ(look.label(), "raw -1 stops depth_right");
  look.transform = LookTransform::Ocio;
  look.ocioView = "sRGB/Film";
  EXPECT_EQ(look.label(), "ocio sRGB/Film -1 stops depth_right");
  EXPECT_EQ(look.environment().back(), "PIXMO_OCIO_VIEW=sRGB/Film");
}

}  // namespace
