#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "platform/process.h"
#include "temp_dir.h"

namespace {

TEST(Process, ProgramsBesideTheExecutableThenOnPathNeverTheCurrentFolder) {
    PathGuard guard;
    TempDir beside, onPath, here;
    Script(beside, "conv", "exit 0\n");
    Script(onPath, "conv", "exit 0\n");
    Script(onPath, "other", "exit 0\n");
    Script(here, "planted", "exit 0\n");
    onPath.touch("plain", "not executable");
    // A folder is searchable, so it passes an access check, but it is no program: the
    // converters and pixmo both go on to the next entry.
    TempDir early;
    std::filesystem::create_directories(early.path / "pictrans");
    Script(onPath, "pictrans", "exit 0\n");

    EXPECT_EQ(FindProgram("platform_tests"), ExecutableFolder() + "platform_tests");
    gProgramFolderOverride = beside.path.string() + "/";
    ASSERT_EQ(chdir(here.path.c_str()), 0);
    // "." , the empty entry and relative entries would all name the current folder.
    setenv("PATH", (".::planted-dir:" + early.path.string() + ":" + onPath.path.string()).c_str(), 1);
    EXPECT_EQ(FindProgram("conv"), beside / "conv");
    EXPECT_EQ(FindProgram("other"), onPath / "other");
    EXPECT_EQ(FindProgram("pictrans"), onPath / "pictrans");
    EXPECT_EQ(FindProgram("plain"), "");
    EXPECT_EQ(FindProgram("planted"), "");
    EXPECT_EQ(FindProgram(here / "planted"), here / "planted");  // a path is taken as it stands
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Process, ReaderWriterAndStatus) {
    FILE* f = SpawnReader({"/bin/sh", "-c", "printf 'a b'; exit 3"});
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(IsCommandStream(f));
    char buf[8] = {};
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
    EXPECT_STREQ(buf, "a b");
    int status = CloseStream(f);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);

    TempDir d;
    FILE* w = SpawnWriter({"/bin/sh", "-c", "cat > " + d / "got"});
    ASSERT_NE(w, nullptr);
    std::fputs("written", w);
    CloseStream(w);
    std::ifstream in(d / "got");
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, "written");

    EXPECT_EQ(SpawnReader({"/no/such/program"}), nullptr);
}

}  // namespace
