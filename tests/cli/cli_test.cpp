// Whole-program runs of pixmo on small native files.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "iff_fixture.h"
#include "run_pixmo.h"
#include "temp_dir.h"

namespace {

// Runs the built pixmo as a separate process and compares its exit status, standard output and
// standard error with exact or partial texts. Cases write small image files into a temporary
// folder, run the program there through RunPixmo, and build the expected listing with Trace from
// the size of the file on disk. kForm is the default content of those files, and the chunk lines
// in Trace repeat its names and lengths, so the two must change together. Errors in single files
// are expected in the messages and the final count, not in the exit status, which stays 0 where it
// is checked.
const FixtureForm kForm = {{"XTRA", "abcde"}, {"XYZW", "12345678"}};

// Builds the listing expected for kForm. A numeric size is right-aligned to 8 columns, while a
// sizeText such as "Unknown" is printed without padding and makes the size argument irrelevant.
std::string Trace(uint32_t size, const char* sizeText = nullptr) {
  char head[64];
  if (sizeText)
    std::snprintf(head, sizeof head, "FOR4 %s CIMG\n", sizeText);
  else
    std::snprintf(head, sizeof head, "FOR4 %8u CIMG\n", size);
  return std::string(head) + ".XTRA        5 \n.XYZW        8 \n";
}

// GoogleTest creates a new Cli object for each test, so the folder and its files are not shared
// between tests.
struct Cli : ::testing::Test {
  TempDir dir;
  // Creates missing parent folders, so a name may hold a path. The check is an EXPECT because
  // ASSERT macros need a function that returns void; after a failed write the test therefore goes
  // on.
  std::string Fixture(const std::string& name, const FixtureForm& form = kForm) {
    std::string path = dir / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(WriteFixture(path, {form}));
    return path;
  }
  // The group size does not count the 4-byte tag and the 4-byte size field in front of it, hence
  // the 8.
  uint32_t GroupSize(const std::string& path) {
    return static_cast<uint32_t>(std::filesystem::file_size(path) - 8);
  }
};

TEST_F(Cli, VerboseTraceAndSummary) {
  std::string path = Fixture("one.iff");
  RunResult r = RunPixmo(dir.path, "-v -c one.iff");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "File : one.iff\n" + Trace(GroupSize(path)) + "\n");
  EXPECT_EQ(r.err, "1 file(s) checked, 0 error(s)\n");

  // Quiet without -v.
  r = RunPixmo(dir.path, "-c one.iff");
  // Joining both streams checks in one step that neither printed anything.
  EXPECT_EQ(r.out + r.err, "");
}

// Describing opens each native file once: counted by the kernel's open events on the folder,
// with a file of no known kind, a WAVE file and a folder among them (a converter or the sound
// file library opens those again in its own way).
TEST_F(Cli, DescribingOpensEachFileOnce) {
  Fixture("a.iff");
  Fixture("b.iff");
  dir.touch("notes.txt", "plain text, no image");
  // The length 44 is passed because the bytes contain zeros, at which a plain C string would end.
  // The header is complete and its data chunk is empty.
  dir.touch("beep.wav", std::string("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\1\0\1\0"
                                    "\x44\xAC\0\0\x88\x58\x01\0\2\0\x10\0data\0\0\0\0",
                                    44));
  std::filesystem::create_directories(dir / "folder.iff");
  // Non-blocking, so that the read loop below ends once the queue is empty instead of waiting for
  // further events.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // The watch starts after the files are made; otherwise the opens that created them would be
  // counted too.
  ASSERT_GE(inotify_add_watch(watch, dir.path.c_str(), IN_OPEN), 0);
  for (const char* options : {"-c -v", "-c", "--json -c"}) {
    RunResult r =
        RunPixmo(dir.path, std::string(options) + " a.iff notes.txt beep.wav folder.iff b.iff");
    EXPECT_NE(r.err.find("folder.iff: Is a directory"), std::string::npos) << options << r.err;
    // A new map for each run, and the loop drains the queue, so counts do not carry over to the
    // next set of options. The run has ended by now, so its events are already queued.
    std::map<std::string, int> opens;
    // The kernel's records are read in place through a struct pointer, so the char buffer needs
    // that struct's alignment.
    alignas(inotify_event) char buffer[8192];
    for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(p);
        if (e->len && e->name[0] != '.') ++opens[e->name];  // .out and .err are the runner's
        // Records vary in length: len covers the name with its padding and is 0 for an event on
        // the watched folder itself, which has no name.
        p += sizeof(inotify_event) + e->len;
      }
    EXPECT_EQ(opens["a.iff"], 1) << options;
    EXPECT_EQ(opens["b.iff"], 1) << options;
  }
  close(watch);
}

TEST_F(Cli, ErrorsAreCountedAndTheWalkGoesOn) {
  Fixture("one.iff");
  // The header promises 0x40 = 64 bytes and 8 follow. The literal is split after \x40 because a
  // hex escape takes in every hex digit that follows, and the C of CIMG is one. The length 16
  // keeps the zero bytes.
  dir.touch("broken.iff", std::string("FOR4\0\0\0\x40"
                                      "CIMGXTRA",
                                      16));
  // The good file comes last, so its listing shows that two failures in a row did not stop the
  // walk.
  RunResult r = RunPixmo(dir.path, "-v -c missing.iff broken.iff one.iff");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("missing.iff: No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("broken.iff : ("), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3 file(s) checked, 2 error(s)\n"), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("File : one.iff\nFOR4"), std::string::npos);
}

// Wrong arguments give status 1 with the usage text on standard error and nothing on standard
// output; help that was asked for gives status 0 and goes to standard output.
TEST_F(Cli, UsageAndHelp) {
  struct Case {
    const char* args;
    int status;
  } cases[] = {{"-b 1", 1}, {"-q", 1}, {"-", 1}, {"-n 5 6 7", 1}, {"a -n 1 2", 1}};
  for (const Case& c : cases) {
    RunResult r = RunPixmo(dir.path, c.args);
    EXPECT_EQ(r.status, c.status) << c.args;
    EXPECT_NE(r.err.find("usage: "), std::string::npos) << c.args;
    EXPECT_EQ(r.out, "") << c.args;
  }
  RunResult r = RunPixmo(dir.path, "-v -h file");
  EXPECT_EQ(r.status, 0);
  // Each search starts just past the start of the previous heading, so the headings must appear in
  // this order and not merely be present.
  size_t at = 0;
  for (const char* head :
       {"\npixmo, command line options:\n\n", "pixmo, keyboard controls:\n\n",
        "\npixmo, mouse controls:\n\n", "\npixmo, lookup manipulations\n\n",
        "pixmo, animation controls:\n\n", "pixmo, image formats compatibility:\n\n"}) {
    size_t next = r.out.find(head, at);
    ASSERT_NE(next, std::string::npos) << head;
    at = next + 1;
  }
  EXPECT_NE(r.out.find("steps of 1 %, Shift 10 %"), std::string::npos);
  EXPECT_NE(r.out.find("pixmo -n <start> <end> <step> image.#.rla"), std::string::npos);
  // The sound track is given on the command line; the help names it with the file types read.
  EXPECT_NE(r.out.find("\n--sound <file> : plays the sound file (WAVE, AIFF, AIFF-C)"),
            std::string::npos);
  // Page 1 names what a new user looks for first: describing a file, the version, closing.
  const std::string page1 = r.out.substr(0, r.out.find("pixmo, keyboard controls:"));
  for (const char* wanted :
       {"\nc         : no window: checks each file", "\n--version      : prints the version",
        "Escape (or Ctrl-W", "Ctrl-Q (or File > Exit) quits pixmo"})
    EXPECT_NE(page1.find(wanted), std::string::npos) << wanted;
}

TEST_F(Cli, LongOptions) {
  RunResult help = RunPixmo(dir.path, "--help file");
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.out, RunPixmo(dir.path, "-h").out);

  // No file of this name exists, and standard error stays empty: the version is printed without
  // looking at the other arguments' files.
  RunResult r = RunPixmo(dir.path, "-v --version file");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "pixmo " PIXMO_TEST_VERSION "\n");
  EXPECT_EQ(r.err, "");

  // One line, no usage text, the usage status.
  r = RunPixmo(dir.path, "-c --verbose file");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "pixmo: unknown option --verbose (pixmo --help lists the options)\n");
  EXPECT_EQ(r.out, "");
}

// Text jobs start without the window and sound part: a copy of pixmo alone in a folder does
// them all, and says why when it is asked for a window.
TEST_F(Cli, TextJobsRunWithoutTheWindowPart) {
  const std::string samplegen = Quote(std::string(PIXMO_BIN_DIR) + "/samplegen");
  ASSERT_EQ(std::system((samplegen + " -W 8 -H 4 -o " + Quote(dir / "a.iff")).c_str()), 0);
  std::filesystem::create_directories(dir / "alone");
  // Copies the program alone, so pixmo-window.so is not beside it. The runs still use dir.path as
  // their working folder, which is why a.iff is found by its bare name.
  std::filesystem::copy_file(std::string(PIXMO_BIN_DIR) + "/pixmo", dir / "alone/pixmo");
  struct Case {
    const char* args;
    int status;
    const char* out;  // a part of standard output
  } cases[] = {
      {"-v -c a.iff", 0, "File : a.iff\nFOR4 "},
      {"--verify a.iff", 0, "a.iff: ok\n1 frame: 1 ok\n"},
      {"--json -c a.iff", 0, "\"file\":\"a.iff\""},
      {"-h", 0, "command line options"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = RunPixmo(dir.path, c.args, "", "", dir / "alone/pixmo");
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.out), std::string::npos) << r.out;
    // The job must not even complain about the missing part: a run that tried to load it and then
    // carried on would fail here.
    EXPECT_EQ(r.err.find("window and sound part"), std::string::npos) << r.err;
  }
  RunResult r = RunPixmo(dir.path, "a.iff", "", "", dir / "alone/pixmo");
  EXPECT_EQ(r.status, 1);
  // rfind with position 0 can match at the very start and nowhere else, so this is a prefix test;
  // the rest of the message is left open.
  EXPECT_EQ(r.err.rfind("pixmo: the window and sound part cannot be loaded: pixmo-window.so", 0),
            0u)
      << r.err;
}

TEST_F(Cli, FileFoundUnderALaterSearchPrefix) {
  std::string path = Fixture("root/tex/proj/deep.iff");
  // RunPixmo changes into this folder and puts its output files there, so it must exist first. It
  // holds no deep.iff, which leaves the search as the way to root/tex/proj/deep.iff. The listing
  // still shows the name as it was given.
  std::filesystem::create_directories(dir / "elsewhere");
  RunResult r =
      RunPixmo(dir / "elsewhere", "-v -c -W " + Quote(dir / "root") + " -P proj deep.iff");
  EXPECT_EQ(r.out, "File : deep.iff\n" + Trace(GroupSize(path)) + "\n");
  EXPECT_EQ(r.err, "1 file(s) checked, 0 error(s)\n");

  // GRAPH and PROJ serve when -W and -P are not given.
  r = RunPixmo(dir / "elsewhere", "-c deep.iff", "", "GRAPH=" + Quote(dir / "root") + " PROJ=proj");
  EXPECT_EQ(r.out + r.err, "");
}

TEST_F(Cli, StandardInputPipeCommandAndTestMode) {
  std::string path = Fixture("f.1");
  std::string trace = Trace(GroupSize(path)) + "\n";
  // The cases reach the same file in four ways, so the chunk listing is the same and what differs
  // is the File line, which is absent when no name was given. The single quotes keep $FRAME from
  // the test's own shell; it must come out as 1 for cat to find f.1.
  struct Case {
    std::string args, input, prelude, out;
  } cases[] = {
      {"-v -c", path, "", trace},
      {"-v -c stdin", path, "", "File : stdin\n" + trace},
      {"-v -c 'pipe:cat f.$FRAME'", "", "", "File : pipe:cat f.$FRAME\n" + trace},
      {"-v -c -t", "", "PIXMOTEST=" + Quote("cat " + path), trace},
  };
  for (const Case& c : cases) {
    RunResult r = RunPixmo(dir.path, c.args, c.input, c.prelude);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, "1 file(s) checked, 0 error(s)\n") << c.args;
  }
  // The command ends without output and with a failure status, which must count as one error under
  // the name Piped Cmd.
  RunResult r = RunPixmo(dir.path, "-v -c 'pipe:exit 3'");
  EXPECT_EQ(r.err, "Piped Cmd : (10) broken pipe\n1 file(s) checked, 1 error(s)\n");
  r = RunPixmo(dir.path, "-c -t", "", "PIXMOTEST=no-such-test-command");
  EXPECT_NE(r.err.find("cannot start no-such-test-command"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("Pipe : "), std::string::npos) << r.err;
}

TEST_F(Cli, UnknownSizesOnAFileAndOnAPipe) {
  // Written on a pipe: size 0x80000002, ended by GEND.
  std::string piped = dir / "piped.iff";
  // A pipe cannot seek, so the writer has no way to go back and fill in the group size once the
  // chunks are written.
  FILE* p = popen(("cat > " + Quote(piped)).c_str(), "w");
  ASSERT_NE(p, nullptr);
  IffFile root;
  root.stream = p;
  root.name = "pipe";
  ASSERT_EQ(iffInitWrite(&root), 0);
  root.blockId = iffId("FOR4");
  root.blockSize = IFF_SIZE_UNKNOWN;
  root.groupType = iffId("CIMG");
  IffFile child;
  ASSERT_EQ(iffBeginGroup(&root, &child), 0);
  ASSERT_EQ(iffWriteChunk(&child, iffId("XTRA"), 5, "abcde"), 0);
  ASSERT_EQ(iffWriteChunk(&child, iffId("XYZW"), 8, "12345678"), 0);
  ASSERT_EQ(iffEndGroup(&child), 0);
  // Waits for cat to end, so that the copy is complete before pixmo reads it.
  ASSERT_EQ(pclose(p), 0);

  RunResult r = RunPixmo(dir.path, "-v -c stdin", piped);
  EXPECT_EQ(r.out, "File : stdin\n" + Trace(0, "Unknown") + "\n");
  EXPECT_EQ(r.err, "1 file(s) checked, 0 error(s)\n");

  // A file whose writer never patched the size.
  std::string path = Fixture("unpatched.iff");
  {
    // Opens for update without truncating, so just the 4 size bytes behind the FOR4 tag are
    // replaced and the chunks stay as they were.
    FILE* f = std::fopen(path.c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 4, SEEK_SET);
    std::fwrite("\x80\x00\x00\x01", 1, 4, f);
    std::fclose(f);
  }
  r = RunPixmo(dir.path, "-v -c unpatched.iff");
  // The value 0x80000001 has its own wording, apart from the Unknown of 0x80000002. Only the start
  // of the output is compared.
  EXPECT_EQ(r.out.rfind("File : unpatched.iff\nFOR4 Not yet written CIMG\n", 0), 0u) << r.out;
}

TEST_F(Cli, WaitsForAFileAnotherProcessFinishes) {
  std::string whole = Fixture("whole.iff");
  std::string bytes = ReadFile(whole);
  size_t half = bytes.size() / 2;
  std::ofstream(dir / "rest", std::ios::binary).write(bytes.data() + half, bytes.size() - half);
  for (const char* wait : {"", "-w"}) {
    // Opening truncates, so both passes start from the first half again, and the temporary stream
    // is closed at the end of the statement, before pixmo starts. In the -w pass a background
    // shell appends the rest after 0.3 seconds, and the full listing is possible only if pixmo
    // waited for it.
    std::ofstream(dir / "growing.iff", std::ios::binary).write(bytes.data(), half);
    // Without -w the rest never comes: a late start on a loaded machine would otherwise
    // find the file whole.
    RunResult r = RunPixmo(dir.path, std::string("-v -c ") + wait + " growing.iff", "",
                           *wait ? "(sleep 0.3; cat rest >> growing.iff) &" : "");
    if (*wait) {
      EXPECT_EQ(r.out, "File : growing.iff\n" + Trace(GroupSize(whole)) + "\n");
      EXPECT_EQ(r.err, "1 file(s) checked, 0 error(s)\n");
    } else {
      EXPECT_NE(r.err.find("growing.iff : ("), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("1 error(s)"), std::string::npos);
    }
  }
}

TEST_F(Cli, TrailingPeriodLoadsTheFirstFrame) {
  // The frames start at 4, so the first one has to be found in the folder, not assumed to be 1.
  // The File line keeps the argument shot. with its period.
  for (int i = 4; i <= 6; ++i) Fixture("shot." + std::to_string(i));
  RunResult r = RunPixmo(dir.path, "-v -c shot. nothing.");
  EXPECT_EQ(r.out.rfind("File : shot.\nFOR4", 0), 0u) << r.out;
  EXPECT_NE(r.err.find("nothing.: No such file or directory"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("2 file(s) checked, 1 error(s)"), std::string::npos) << r.err;
}

}  // namespace

namespace {

TEST_F(Cli, EveryAnimationArgumentReportsAMissingFirstFrame) {
  Fixture("a.1");
  // y. is found as 1..2, but the zero-padded y.02 makes its first frame y.01, which is missing.
  Fixture("y.1");
  Fixture("y.02");
  // The exact error text shows that a. loaded and that y. was still checked after it: two files
  // counted, one error.
  RunResult r = RunPixmo(dir.path, "-v -c a. y.");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "animation y not found\n2 file(s) checked, 1 error(s)\n");
}

}  // namespace

namespace {

// With the project's converters and test command beside pixmo.
TEST_F(Cli, TestCommandAndConverters) {
  std::string samplegen = Quote(std::string(PIXMO_BIN_DIR) + "/samplegen");
  ASSERT_EQ(std::system((samplegen + " -W 8 -H 4 -o " + Quote(dir / "shot.#") + " -n 1 3").c_str()),
            0);
  // The header lines take 3 + 4 + 4 = 11 bytes and the two RGB pixels 6, so 17 is the full length;
  // it is given because the pixels contain zeros.
  dir.touch("x.ppm", std::string("P6\n2 1\n255\n\xff\x00\x00\x00\xff\x00", 17));
  // Unsetting PIXMOTEST keeps a value from the caller's environment out of the default case, which
  // expects 640x480. The next case names samplegen without a folder and must still find it. The
  // converted x.ppm has a group of Unknown size.
  struct Case {
    std::string args, prelude, expected;
  } cases[] = {
      {"-v -c -t", "unset PIXMOTEST;", ".TBHD       24     640x480 Color"},
      {"-v -c -t", "PIXMOTEST='samplegen -W 32 -H 16 -z'", ".TBHD       24     32x16 Color"},
      {"-v -c x.ppm", "",
       "File : x.ppm\nFOR4 Unknown CIMG\n.ANNO       12     source: PNM\n.TBHD       24     2x1 "
       "Color"},
      {"-v -c shot.", "", "File : shot.\nFOR4"},
  };
  for (const Case& c : cases) {
    RunResult r = RunPixmo(dir.path, c.args, "", c.prelude);
    EXPECT_EQ(r.status, 0) << c.args;
    EXPECT_NE(r.out.find(c.expected), std::string::npos) << c.args << "\n" << r.out << r.err;
    EXPECT_EQ(r.err, "1 file(s) checked, 0 error(s)\n") << c.args;
  }
}

}  // namespace

namespace {

// A relative name of exactly `length` characters: folders of 100 characters, then "img" and a tail.
std::string NameOfLength(size_t length, const std::string& tail) {
  std::string name;
  while (length - name.size() > 110) name += std::string(99, 'd') + "/";
  name += std::string(length - name.size() - tail.size(), 'i');
  return name + tail;
}

TEST_F(Cli, NamesUpTo511Characters) {
  std::string still = NameOfLength(511, ".iff");
  // The limit applies to the argument as typed: this one has 511 characters with its period,
  // although the frame files on disk have 512.
  std::string frames = NameOfLength(511, ".");
  Fixture(still);
  Fixture(frames + "1");
  Fixture(frames + "2");
  // The third name has 512 characters, one too many. It must be refused with its own message and
  // counted, while the first two still load.
  RunResult r = RunPixmo(dir.path, "-v -c " + still + " " + frames + " " + still + "x");
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("File : " + still + "\nFOR4"), std::string::npos);
  EXPECT_NE(r.out.find("File : " + frames + "\nFOR4"), std::string::npos);
  EXPECT_NE(r.err.find("name longer than 511 characters"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("3 file(s) checked, 1 error(s)"), std::string::npos) << r.err;
}

}  // namespace
