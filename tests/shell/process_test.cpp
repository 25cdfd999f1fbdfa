/*
 * Checks how helper programs are found, started and closed, then runs whole conversions through
 * LoadImage. Small shell scripts in temporary folders play the programs, so a test decides what
 * each one prints and how it exits. PATH and gProgramFolderOverride are process-wide; PathGuard
 * puts them back, while ResetShellState does the same for the loader's records.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>

#include "iff_fixture.h"
#include "shell/process.h"
#include "shell_state.h"
#include "temp_dir.h"

namespace {

void Script(const TempDir& d, const std::string& name, const std::string& body) {
    d.touch(name, "#!/bin/sh\n" + body);
    chmod((d / name).c_str(), 0755);
}

// Must be created before a test changes PATH, as it saves the value at that moment. Restoring in
// the destructor also covers a test that a failed ASSERT leaves early.
struct PathGuard {
    std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
    ~PathGuard() {
        setenv("PATH", saved.c_str(), 1);
        gProgramFolderOverride.clear();
    }
};

TEST(Process, ProgramsBesideTheExecutableThenOnPathNeverTheCurrentFolder) {
    PathGuard guard;
    TempDir beside, onPath, here;
    Script(beside, "conv", "exit 0\n");
    Script(onPath, "conv", "exit 0\n");
    Script(onPath, "other", "exit 0\n");
    Script(here, "planted", "exit 0\n");
    onPath.touch("plain", "not executable");

    // Checked before the override is set, so the real folder of the executable is searched.
    EXPECT_EQ(FindProgram("shell_tests"), ExecutableFolder() + "shell_tests");
    gProgramFolderOverride = beside.path.string() + "/";
    ASSERT_EQ(chdir(here.path.c_str()), 0);
    // "." , the empty entry and relative entries would all name the current folder.
    setenv("PATH", (".::planted-dir:" + onPath.path.string()).c_str(), 1);
    // Both folders hold "conv", so this shows that the program folder comes before PATH.
    EXPECT_EQ(FindProgram("conv"), beside / "conv");
    EXPECT_EQ(FindProgram("other"), onPath / "other");
    EXPECT_EQ(FindProgram("plain"), "");
    // "planted" exists only in the current folder, which must not be searched.
    EXPECT_EQ(FindProgram("planted"), "");
    EXPECT_EQ(FindProgram(here / "planted"), here / "planted");  // a path is taken as it stands
    // Leaves the temporary folder before its destructor removes it, so later tests keep a valid
    // current folder.
    ASSERT_EQ(chdir("/"), 0);
}

TEST(Process, ReaderWriterAndStatus) {
    FILE* f = SpawnReader({"/bin/sh", "-c", "printf 'a b'; exit 3"});
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(IsCommandStream(f));
    char buf[8] = {};
    // Eight bytes are asked for and three arrive, because the stream ends with the command's
    // output.
    EXPECT_EQ(std::fread(buf, 1, sizeof buf, f), 3u);
    EXPECT_STREQ(buf, "a b");
    // The result is a wait status, not the exit code itself, so 3 has to be taken out with
    // WEXITSTATUS.
    int status = CloseStream(f);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3);

    TempDir d;
    FILE* w = SpawnWriter({"/bin/sh", "-c", "cat > " + d / "got"});
    ASSERT_NE(w, nullptr);
    std::fputs("written", w);
    // Closing ends the input of cat, so this must come before the file is read back.
    CloseStream(w);
    std::ifstream in(d / "got");
    std::string got;
    std::getline(in, got);
    EXPECT_EQ(got, "written");

    // A program that cannot be started is reported at once as a null stream, not later through the
    // close status.
    EXPECT_EQ(SpawnReader({"/no/such/program"}), nullptr);
}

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
    // Set after ResetShellState, which would clear the hook again.
    gLoaderHooks.chunkHandler = RecordNames;
    TempDir tools, d;
    ASSERT_TRUE(WriteFixture(d / "native.iff", {NamedForm("converted")}));
    // Each script logs its own name and arguments, then prints a native file, so the load succeeds
    // and the log tells which converter ran.
    for (const char* name : {"rendex", "pictrans"})
        Script(tools, name, std::string("echo \"") + name + " $*\" >> " + d / "log" + "\ncat " + d / "native.iff\n");
    gProgramFolderOverride = tools.path.string() + "/";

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
        // The scripts append to the log, so the previous case's line has to go first.
        std::filesystem::remove(d / "log");
        gNames.clear();
        ASSERT_EQ(LoadImage((d / "picture").c_str()), 0);
        std::string expected = c.log;
        // The first capital F in each expected line is the placeholder for the picture's path.
        expected.replace(expected.find('F'), 1, d / "picture");
        EXPECT_EQ(ReadText(d / "log"), expected + "\n");
        EXPECT_EQ(gNames, std::vector<std::string>{"converted"});
        EXPECT_EQ(gLoader.streamIsPipe, 1);
    }

    // No converter anywhere: said so, and the parse fails.
    gProgramFolderOverride = d.path.string() + "/";
    setenv("PATH", d.path.c_str(), 1);
    d.touch("picture", "jpeg");
    testing::internal::CaptureStderr();
    EXPECT_EQ(LoadImage((d / "picture").c_str()), IFF_BROKEN_PIPE);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "picture: cannot start rendex\npicture : (10) broken pipe\n");
    ResetShellState();
}

}  // namespace
