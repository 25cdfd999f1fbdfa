// Output names of written images, and the shown picture written as a native file and read
// back through the project's reader.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imagefile/reader.h"
#include "viewer/image_output.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// The expected texts follow integer division: the count is (out - in) / step + 1 and the position
// (current - in) / step + 1. For 10 to 21 by 5 that gives 11 / 5 + 1 = 3 frames, with frame 20 as
// the third.
TEST(WriteProgress, CountsTheFramesFromInToOutPoint) {
  struct Case {
    int in, out, step, current;
    const char* text;
  } cases[] = {
      {1, 24, 1, 1, "writing frame 1 of 24"},
      {1, 24, 1, 24, "writing frame 24 of 24"},
      {10, 20, 5, 15, "writing frame 2 of 3"},  // 10, 15, 20
      {10, 21, 5, 20, "writing frame 3 of 3"},  // 21 is never reached
      {5, 5, 1, 5, "writing frame 1 of 1"},
      {3, 9, 0, 4, "writing frame 2 of 7"},  // a step below 1 counts as 1
      {3, 9, 1, 1, "writing frame 1 of 7"},  // before the in point: the first
  };
  for (const Case& c : cases)
    EXPECT_EQ(WriteProgressText(c.in, c.out, c.step, c.current), c.text)
        << c.in << ".." << c.out << " at " << c.current;
}

// Overwrite mode never turns a file into another type or a deeper one into 8 bits.
TEST(Overwrite, WritesBackThroughTheFilesOwnTypeOrRefuses) {
  struct Case {
    const char* name;
    // False means a native file, whose extension has no say in the plan: shot.png then needs no
    // converter type.
    bool foreign;
    // Depth is judged ahead of the extension: film.cin with 10 bits is refused for its bits, and
    // with 0 for its type.
    int bits;
    bool allowed;
    // The extension in lower case for a foreign file that may be written; empty for native files
    // and refusals.
    const char* type;
    // An empty string is found at position 0 of any text, so allowed cases put no demand on the
    // refusal.
    const char* refusalHas;
  };
  const Case cases[] = {
      {"shot.iff", false, 8, true, "", ""},
      {"shot.png", false, 8, true, "", ""},  // a native file under any name stays native
      {"shot.iff", false, 16, false, "", "16 bits a sample"},
      {"photo.png", true, 8, true, "png", ""},
      {"photo.PNG", true, 8, true, "png", ""},
      {"scan.tif", true, 8, true, "tif", ""},
      {"plate.exr", true, 16, false, "", "16 bits a sample"},
      {"photo.png", true, 16, false, "", "16 bits a sample"},
      {"film.cin", true, 10, false, "", "10 bits"},
      {"film.cin", true, 0, false, "", "cannot write .cin"},
      {"logo.pic", true, 8, false, "", "cannot write .pic"},
      {"amiga.iff", true, 8, false, "", "cannot write .iff"},
      {"noname", true, 8, false, "", "not known"},
      {"art.jpeg", true, 8, true, "jpeg", ""},
  };
  for (const Case& c : cases) {
    const OverwritePlan plan = PlanOverwrite(c.name, c.foreign, c.bits);
    EXPECT_EQ(plan.allowed, c.allowed) << c.name;
    EXPECT_EQ(plan.type, c.type) << c.name;
    EXPECT_NE(plan.refusal.find(c.refusalHas), std::string::npos) << c.name << ": " << plan.refusal;
    if (!c.allowed) {
      // Position 0 means the refusal starts with this prefix. It takes 18 of the 36 characters
      // allowed below, which leaves 18 for the reason; "16 bits a sample" needs 16.
      EXPECT_EQ(plan.refusal.find("not written over: "), 0u) << plan.refusal;
      // Within the message bar of the smallest window.
      EXPECT_LE(plan.refusal.size(), 36u) << plan.refusal;
    }
  }
}

// An empty result means no refusal. The type iff passes here although PlanOverwrite turns down a
// foreign amiga.iff: this call judges the type asked for, the plan judges the file already there.
TEST(Overwrite, TypesTheConverterCannotWriteAreRefused) {
  EXPECT_EQ(TypeRefusal("png"), "");
  EXPECT_EQ(TypeRefusal(""), "");
  EXPECT_EQ(TypeRefusal("iff"), "");
  EXPECT_EQ(TypeRefusal("cin"), "not written: cannot write .cin");
}

// A set save name comes first, then overwrite mode, then pixmo.out with the frame number. The last
// run of # gives the least number of digits: frame 12 in f### becomes 012, while 123 in f# keeps
// all three. Padded names fill the number to four digits.
TEST(OutputName, FromDialogOverwriteModeAndDefault) {
  const struct {
    const char* what;
    // Cases name just the fields they depend on. The language wants designated fields in
    // declaration order, so reordering OutputNameInputs breaks this table.
    OutputNameInputs in;
    const char* expected;
  } cases[] = {
      {"default", {.isAnimation = true, .frame = 7}, "pixmo.out.7"},
      {"default padded",
       {.isAnimation = true, .frame = 7, .padFrameNumbers = true},
       "pixmo.out.0007"},
      {"default under a prefix",
       {.searchPrefix = "root/", .frame = 7, .padFrameNumbers = true},
       "root/pixmo.out.0007"},
      {"hash run", {.saveNameSet = true, .saveName = "out/f###.tif", .frame = 12}, "out/f012.tif"},
      {"last hash run only", {.saveNameSet = true, .saveName = "a#b##", .frame = 3}, "a#b03"},
      {"run shorter than the number",
       {.saveNameSet = true, .saveName = "f#.iff", .frame = 123},
       "f123.iff"},
      {"animation takes the last dot",
       {.saveNameSet = true, .saveName = "shot.tif", .saveAnimation = true, .frame = 7},
       "shot7.tif"},
      {"animation without a dot",
       {.saveNameSet = true, .saveName = "shot", .saveAnimation = true, .frame = 7},
       "shot7"},
      {"a dot in a folder is no extension",
       {.saveNameSet = true, .saveName = "v1.2/shot", .saveAnimation = true, .frame = 7},
       "v1.2/shot7"},
      {"still save name unchanged",
       {.saveNameSet = true, .saveName = "shot.tif", .frame = 7},
       "shot.tif"},
      {"overwrite still",
       {.overwriteMode = true, .currentImageName = "pics/a.iff", .frame = 3},
       "pics/a.iff"},
      {"overwrite frame",
       {.overwriteMode = true, .isAnimation = true, .animationName = "shot", .frame = 7},
       "shot.7"},
      {"overwrite frame padded under a prefix",
       {.overwriteMode = true,
        .isAnimation = true,
        .animationName = "shot",
        .searchPrefix = "tex/",
        .frame = 7,
        .padFrameNumbers = true},
       "tex/shot.0007"},
      {"dialog wins over overwrite mode",
       {.saveNameSet = true,
        .saveName = "x.iff",
        .overwriteMode = true,
        .currentImageName = "a.iff"},
       "x.iff"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ImageOutputName(c.in), c.expected);
  }
}

// Binary mode keeps the bytes as stored. A file that cannot be opened gives an empty string, not
// an error.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A 5 x 4 picture whose every pixel is distinct: red = x, green = y, blue = 40 + x + y,
// matte = 10 * (y * 5 + x) (row 0 at the bottom).
struct Picture {
  // Width and height differ, so swapped dimensions or a wrong row length change the picture.
  static constexpr int kWidth = 5, kHeight = 4;
  // 20 pixels of four bytes make 80 bytes, with no padding between rows.
  Bytes pixels = Bytes(kWidth * kHeight * 4);
  Picture() {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        // Pixel x = 2, y = 1 is number 1 * 5 + 2 = 7 and starts at byte 28.
        uint8_t* p = &pixels[size_t(y * kWidth + x) * 4];
        p[0] = uint8_t(x);
        p[1] = uint8_t(y);
        p[2] = uint8_t(40 + x + y);
        // The largest matte is 10 * 19 = 190, so none wraps in a byte and no two pixels share one.
        p[3] = uint8_t(10 * (y * kWidth + x));
      }
  }
};

// Gives each test a new folder under /tmp and a stream for messages, and removes both afterwards.
// Tests build paths with at(), hand err to the writer, then compare errText() and readBack() with
// what they expect.
class WriteImage : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/pixmo-write-XXXXXX";
    dir = mkdtemp(tmpl);
    // The stream is no entry of dir, so it does not disturb the tests that count or list the
    // folder's files.
    err = std::tmpfile();
  }
  void TearDown() override {
    std::fclose(err);
    fs::remove_all(dir);
  }
  std::string at(const std::string& name) const { return dir + "/" + name; }
  // Returns everything written since the stream was last emptied, so a second call repeats the
  // earlier text. Reading up to the end of file is also what lets the same stream be written to
  // again.
  std::string errText() {
    std::fflush(err);
    std::rewind(err);
    std::string s;
    // c is an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::fgetc(err)) != EOF;) s.push_back(char(c));
    return s;
  }
  // Reads a native file back; the pixels are red, green, blue, matte, row 0 at the bottom.
  Bytes readBack(const std::string& path, uint32_t* flags = nullptr) {
    ImageReader reader;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void. After
    // a failed read the size checks below still run.
    EXPECT_EQ(imgReadImageFile(&reader, path.c_str()), 0) << path;
    if (flags) *flags = reader.image.info.flags;
    EXPECT_EQ(reader.picture.displayWidth, uint32_t(Picture::kWidth));
    EXPECT_EQ(reader.picture.displayHeight, uint32_t(Picture::kHeight));
    return {reader.picture.pixels.begin(), reader.picture.pixels.end()};
  }
  std::string dir;
  FILE* err = nullptr;
};

// Writes the picture as a colour view and as a luminance view, then checks two things for each
// case: what the write did to the caller's shown buffer, and what the file holds when read back.
TEST_F(WriteImage, ViewsAndMattes) {
  const Picture frame;
  // The luminance view: gray pixels with matte byte 0.
  Bytes gray(frame.pixels.size());
  // Gray runs from 100 to 119 while the frame's red, green and blue stay at 47 or below, so colour
  // taken from the wrong buffer shows up.
  for (size_t i = 0; i < gray.size(); i += 4)
    gray[i] = gray[i + 1] = gray[i + 2] = uint8_t(i / 4 + 100);

  const struct {
    const char* what;
    bool grayView, hasMatte, matteReverse;
    uint32_t flags;
  } cases[] = {
      {"colour view with matte", false, true, false, IMG_COLOR | IMG_MATTE},
      {"colour view without matte", false, false, false, IMG_COLOR},
      {"luminance view written with the image's matte", true, true, false, IMG_COLOR | IMG_MATTE},
      {"matte written inverted", false, true, true, IMG_COLOR | IMG_MATTE},
      {"luminance view, matte inverted", true, true, true, IMG_COLOR | IMG_MATTE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh copy for each case, because the write puts the frame's matte into the shown bytes
    // and would spoil the buffers used for comparison.
    Bytes shown = c.grayView ? gray : frame.pixels;
    ShownPicture p;
    p.shown = shown.data();
    // In the colour view both pointers name the same buffer. In the luminance view frame points at
    // the untouched picture, the source of the matte.
    p.frame = c.grayView ? frame.pixels.data() : shown.data();
    p.width = Picture::kWidth;
    p.height = Picture::kHeight;
    p.hasMatte = c.hasMatte;
    p.matteReverse = c.matteReverse;
    const std::string path = at("out.iff");
    ASSERT_TRUE(WriteCurrentImage(path, nullptr, p, nullptr, err));

    // The shown colour bytes are as they were; a view picture took the frame's matte.
    for (size_t i = 0; i < shown.size(); i += 4) {
      const Bytes& before = c.grayView ? gray : frame.pixels;
      ASSERT_EQ(shown[i], before[i]);
      ASSERT_EQ(shown[i + 1], before[i + 1]);
      ASSERT_EQ(shown[i + 2], before[i + 2]);
      // The shown buffer gets the matte as it is in the frame even when matteReverse is set; the
      // inverted values belong in the file alone.
      ASSERT_EQ(shown[i + 3], c.hasMatte ? frame.pixels[i + 3] : before[i + 3]);
    }

    uint32_t flags = 0;
    Bytes back = readBack(path, &flags);
    // IMG_MATTE_ONLY is in the mask although no case expects it, so a file marked that way fails.
    EXPECT_EQ(flags & (IMG_COLOR | IMG_MATTE | IMG_MATTE_ONLY), c.flags);
    ASSERT_EQ(back.size(), shown.size());
    for (size_t i = 0; i < back.size(); i += 4) {
      const Bytes& colour = c.grayView ? gray : frame.pixels;
      ASSERT_EQ(Bytes(back.begin() + long(i), back.begin() + long(i) + 3),
                Bytes(colour.begin() + long(i), colour.begin() + long(i) + 3))
          << "pixel " << i / 4;  // right way up, red and blue in place
      if (c.hasMatte) {
        uint8_t m = frame.pixels[i + 3];
        // The last pixel's matte of 190, for example, reads back as 255 - 190 = 65 when inverted.
        // The cast brings the int difference back to a byte.
        ASSERT_EQ(back[i + 3], c.matteReverse ? uint8_t(255 - m) : m) << "pixel " << i / 4;
      }
    }
  }
}

TEST_F(WriteImage, CommentChunkAndMessages) {
  Picture frame;
  ShownPicture p{
      frame.pixels.data(), frame.pixels.data(), Picture::kWidth, Picture::kHeight, false, false};
  bool barShown = false;
  const std::string path = at("c.iff");
  ASSERT_TRUE(WriteCurrentImage(
      path, nullptr, p, [&] { barShown = true; }, err));
  EXPECT_TRUE(barShown);
  EXPECT_EQ(errText(), "pixmo : writing " + path + " ...done\n");
  const std::string file = Slurp(path);
  // The explicit length of 31 keeps the zero bytes in the string: 4 for the id, 4 for the size and
  // 23 of text. \x17 is that 23, the 22 characters and their closing zero. The escape ends before
  // the i, which is no hex digit.
  const std::string comment = std::string("COMT\0\0\0\x17image written by pixmo\0", 31);
  size_t found = file.find(comment);
  ASSERT_NE(found, std::string::npos);
  // An IFF form opens with its id, size and type, four bytes each.
  EXPECT_EQ(found, 12u);                    // the form's first chunk, before the header
  // The comment chunk takes 8 bytes of id and size and 24 of padded data, so the next chunk starts
  // at 44.
  EXPECT_EQ(file.find("TBHD"), 12u + 32u);  // 23 bytes padded to 24
}

// Relies on no converter being set. The test further down that sets one takes it away again after
// each write for this reason.
TEST_F(WriteImage, TypeWithoutConverterWritesTheNativeFile) {
  Picture frame;
  ShownPicture p{
      frame.pixels.data(), frame.pixels.data(), Picture::kWidth, Picture::kHeight, true, false};
  const std::string path = at("n.png");
  ASSERT_TRUE(WriteCurrentImage(path, "png", p, nullptr, err));
  EXPECT_EQ(readBack(path), frame.pixels);
}

TEST_F(WriteImage, OutputThatCannotBeOpenedWritesNothing) {
  Picture frame;
  ShownPicture p{
      frame.pixels.data(), frame.pixels.data(), Picture::kWidth, Picture::kHeight, true, false};
  // The messages are the system's own error texts. The 520 letters of the last name exceed the 255
  // bytes that common Linux file systems take for one path component.
  const struct {
    const char* what;
    std::string name;
    const char* message;
  } cases[] = {
      {"missing folder", at("no/such/x.iff"), "No such file or directory"},
      {"a folder", dir, "Is a directory"},
      {"below a plain file", at("plain/x.iff"), "Not a directory"},
      {"too long", dir + "/" + std::string(520, 'a'), "File name too long"},
  };
  // Has to exist before the loop, so that plain/x.iff names something below a file and not below a
  // missing folder. The unnamed stream closes at the end of the statement, which puts the file in
  // place.
  std::ofstream(at("plain")) << "x";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Empties the stream between cases. Flushing first keeps buffered text from landing after the
    // cut, and without the rewind the next message would start at the old offset, behind a gap of
    // zero bytes.
    std::fflush(err);
    ASSERT_EQ(ftruncate(fileno(err), 0), 0);
    std::rewind(err);
    bool barShown = false;
    EXPECT_FALSE(WriteCurrentImage(
        c.name, nullptr, p, [&] { barShown = true; }, err));
    // The callback belongs to a write that has really begun, so a failed open must not reach it.
    EXPECT_FALSE(barShown);
    EXPECT_EQ(errText(), c.name + ": " + c.message + "\n");
  }
  EXPECT_FALSE(fs::exists(at("no")));
  // One entry means that no case left a partial or temporary file beside the targets.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);  // "plain"
}

TEST_F(WriteImage, UnwritablePathGivesTheErrorAndNoFile) {
  // Folder permissions do not bind root, but the kernel's sysfs refuses new
  // files to everyone.
  const bool root = geteuid() == 0;
  if (root && !fs::is_directory("/sys/kernel")) GTEST_SKIP() << "running as root without sysfs";
  const std::string locked = root ? "/sys" : at("locked");
  if (!root) {
    fs::create_directory(locked);
    // 0500 allows listing and entering the folder but no new entries, so the exists() check below
    // can still look inside.
    chmod(locked.c_str(), 0500);
  }
  Picture frame;
  ShownPicture p{
      frame.pixels.data(), frame.pixels.data(), Picture::kWidth, Picture::kHeight, true, false};
  const std::string name = locked + "/x.iff";
  // EXPECT and not ASSERT, so that a failure still reaches the chmod at the end.
  EXPECT_FALSE(WriteCurrentImage(name, nullptr, p, nullptr, err));
  EXPECT_EQ(errText(), name + ": Permission denied\n");
  EXPECT_FALSE(fs::exists(name));
  // Gives back the write permission that TearDown would need to remove anything inside.
  if (!root) chmod(locked.c_str(), 0700);
}

// The names in a folder, sorted.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order; sorting makes the result fit for comparison.
  std::sort(names.begin(), names.end());
  return names;
}

// A converter that writes the native stream it is fed as the file and fails or succeeds as
// told; it remembers the name it was started for.
struct FakeConverter {
  // Static because Start and Finish are handed over as plain functions without an object. The
  // state outlives a case, so the test sets both values anew each time.
  static inline std::string startedFor;
  static inline bool succeeds = true;
  // The returned stream is the named file itself, so the bytes fed to the converter land there
  // unchanged. The token is a non-null marker with nothing behind it.
  static FILE* Start(const char* name, const char*, void** token, bool* found) {
    startedFor = name;
    *found = true;
    *token = reinterpret_cast<void*>(1);
    return std::fopen(name, "wb");
  }
  // Gets the token and not the stream, so closing the stream is left to the caller.
  static bool Finish(void*) { return succeeds; }
};

// A write that cannot complete (a full disk, a converter that gives up) leaves the file that
// was there byte for byte and no temporary file behind; one that completes replaces it.
TEST_F(WriteImage, ReplacesAnExistingFileOnlyWhenTheNewOneIsComplete) {
  Picture frame;
  ShownPicture p{
      frame.pixels.data(), frame.pixels.data(), Picture::kWidth, Picture::kHeight, true, false};
  const std::string original = "\x89PNG original picture bytes";
  // Says how the test makes a write fail: a file size limit, a false result from Finish, or a
  // picture too wide for the header.
  enum class Failure { None, DiskFull, ConverterFails, WriterRefuses };
  const struct {
    const char* what;
    const char* type;  // through the converter when set
    Failure failure;
  } cases[] = {
      {"native write completes", nullptr, Failure::None},
      {"native write hits a full disk", nullptr, Failure::DiskFull},
      {"converter completes", "png", Failure::None},
      {"converter fails", "png", Failure::ConverterFails},
      // Wider than the writer takes: the header is refused after the form has begun.
      {"writer refuses the picture", nullptr, Failure::WriterRefuses},
      {"writer refuses the picture for the converter", "png", Failure::WriterRefuses},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = at("a.png");
    // Written anew for each case, since a case that completes replaces these bytes.
    std::ofstream(path, std::ios::binary) << original;
    // 0640 differs from the 0644 of a new file under the usual umask and from the 0600 of mkstemp,
    // so the mode check below shows whether the old mode was carried over.
    chmod(path.c_str(), 0640);
    FakeConverter::startedFor.clear();
    FakeConverter::succeeds = c.failure != Failure::ConverterFails;
    SetOutputConverter({FakeConverter::Start, FakeConverter::Finish});
    // The messages go to memory: a size limit on files must not cut them.
    char* logText = nullptr;
    size_t logSize = 0;
    FILE* log = open_memstream(&logText, &logSize);

    bool written;
    if (c.failure == Failure::DiskFull) {
      // A file size limit fails the writes the way a full disk does.
      rlimit old;
      getrlimit(RLIMIT_FSIZE, &old);
      rlimit small = old;
      // 40 bytes is less than the 44 that the form's start and the comment chunk take. Only the
      // soft limit is lowered, since an unprivileged process may raise that again up to the hard
      // limit.
      small.rlim_cur = 40;
      // By default SIGXFSZ ends the process. Ignored, it lets the write return an error that the
      // code under test can handle.
      auto previous = std::signal(SIGXFSZ, SIG_IGN);
      setrlimit(RLIMIT_FSIZE, &small);
      written = WriteCurrentImage(path, c.type, p, nullptr, log);
      // The limit goes back before the signal's handler, so no write can meet the small limit with
      // the default action in force.
      setrlimit(RLIMIT_FSIZE, &old);
      std::signal(SIGXFSZ, previous);
    } else if (c.failure == Failure::WriterRefuses) {
      ShownPicture wide = p;
      wide.width = 70000;
      wide.height = 1;
      wide.shown = nullptr;  // rows are never read: the header is refused first
      wide.frame = nullptr;
      written = WriteCurrentImage(path, c.type, wide, nullptr, log);
    } else {
      written = WriteCurrentImage(path, c.type, p, nullptr, log);
    }
    // Taken away before the checks: an ASSERT that fails below leaves the test at once, and later
    // tests would then run with the fake converter.
    SetOutputConverter({});
    // logText and logSize are only settled once the stream is closed or flushed. The buffer then
    // belongs to the test, which copies it and frees it.
    std::fclose(log);
    const std::string text(logText, logSize);
    std::free(logText);

    EXPECT_EQ(written, c.failure == Failure::None);
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"a.png"});  // no temporary file left
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    if (c.type) {
      // The converter wrote beside the target, never into it.
      EXPECT_EQ(fs::path(FakeConverter::startedFor).parent_path(), fs::path(dir));
      EXPECT_NE(FakeConverter::startedFor, path);
    }
    if (c.failure == Failure::None) {
      // Holds for the png case too, because the fake converter stores the native stream as it
      // comes.
      EXPECT_EQ(readBack(path), frame.pixels);
      EXPECT_EQ(text, "pixmo : writing " + path + " ...done\n");
    } else {
      EXPECT_EQ(Slurp(path), original);
      EXPECT_NE(text.find("failed\n"), std::string::npos) << text;
      EXPECT_NE(text.find(path + " : left as it was\n"), std::string::npos) << text;
    }
  }
}

TEST_F(WriteImage, ALinkedTargetIsReplacedThroughItsLink) {
  Picture frame;
  ShownPicture p{
      frame.pixels.data(), frame.pixels.data(), Picture::kWidth, Picture::kHeight, true, false};
  fs::create_directory(at("real"));
  std::ofstream(at("real/a.iff")) << "old";
  // A relative link target is resolved from the link's own folder, so this points at real/a.iff
  // inside dir.
  fs::create_symlink("real/a.iff", at("link.iff"));
  ASSERT_TRUE(WriteCurrentImage(at("link.iff"), nullptr, p, nullptr, err));
  // Renaming a new file onto the link's own name would turn the link into a plain file and leave
  // the old bytes in real/a.iff.
  EXPECT_TRUE(fs::is_symlink(at("link.iff")));
  EXPECT_EQ(readBack(at("real/a.iff")), frame.pixels);
  // No temporary file may stay in the target's folder either.
  EXPECT_EQ(Listing(at("real")), std::vector<std::string>{"a.iff"});
}

}  // namespace
