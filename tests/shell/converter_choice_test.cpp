// Foreign files reach the loader through the converter their first bytes call for.
#include <gtest/gtest.h>

#include <cstdlib>

#include "iff_fixture.h"
#include "platform/process.h"
#include "shell_state.h"
#include "temp_dir.h"

namespace {

// Fake converter scripts append their name and arguments to a log, then print a ready-made IFF
// file, so each load shows both which command ran and that its output was parsed. The chunk
// handler gathers NAME texts here, and the test compares them and the log with each case.
std::vector<std::string> gNames;
int RecordNames(IffFile* level) {
  if (level->blockId == iffId("NAME")) {
    std::string text(level->blockSize, '\0');
    iffReadData(level, text.data(), level->blockSize);
    gNames.push_back(text);
  }
  return 0;
}

// Foreign files go through the converter their first bytes call for.
TEST(Process, ConvertersChosenByKind) {
  PathGuard guard;
  ResetShellState();
  FinishOptions();
  gLoaderHooks.chunkHandler = RecordNames;
  TempDir tools, d;
  ASSERT_TRUE(WriteFixture(d / "native.iff", {NamedForm("converted")}));
  for (const char* name : {"rendex", "pictrans"})
    Script(tools, name,
           std::string("echo \"") + name + " $*\" >> " + d / "log" + "\ncat " + d / "native.iff\n");
  gProgramFolderOverride = tools.path.string() + "/";

  // `F` in `log` stands for the picture's path, known only at run time. The case with zero bytes
  // passes its length, 8, since a plain literal would end at the first zero.
  struct Case {
    std::string bytes, log;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0jpeg", "rendex F"},
      {"\x01\xDA\x01\x01rest", "rendex F"},
      {"\x02\x4A\x02\x0Arest", "pictrans -s -B F stdout"},
      {std::string("\x87\xCF\x03\x2B\x02\x00\x00\x00", 8), "pictrans -s -B F stdout"},
      {"ab", "rendex F"},
  };
  for (const Case& c : cases) {
    d.touch("picture", c.bytes);
    // The scripts append to the log and the handler to gNames, so leftovers from the previous case
    // would break the exact comparisons.
    std::filesystem::remove(d / "log");
    gNames.clear();
    ASSERT_EQ(LoadImage((d / "picture").c_str()), 0);
    std::string expected = c.log;
    expected.replace(expected.find('F'), 1, d / "picture");
    EXPECT_EQ(ReadText(d / "log"), expected + "\n");
    EXPECT_EQ(gNames, std::vector<std::string>{"converted"});
    EXPECT_EQ(gLoader.streamIsPipe, 1);
  }

  // No converter anywhere: said so, and the parse fails.
  gProgramFolderOverride = d.path.string() + "/";
  // PATH must change too, as the program search goes on there after the override folder.
  setenv("PATH", d.path.c_str(), 1);
  d.touch("picture", "jpeg");
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImage((d / "picture").c_str()), IFF_BROKEN_PIPE);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "picture: cannot start rendex\npicture : (10) broken pipe\n");
  ResetShellState();
}

}  // namespace
