/*
 * The image loader is driven here with small files written into a temporary directory. It passes
 * chunks to one hook and finished pictures to another, so the tests install recorders that fill
 * globals and compare these with the forms they wrote. Loader and option state is global too, so
 * the fixture resets it around each test. The later tests reset once more to drop the recording
 * chunk handler, so that real tile data is decoded, in two cases through the whole of ShellMain.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include "iff_fixture.h"
#include "imagefile/geometry.h"
#include "imagefile/writer.h"
#include "shell_state.h"
#include "temp_dir.h"

namespace {

std::vector<std::string> gChunkNames;  // NAME chunks the handler read
std::vector<std::string> gViewed;      // NAME of the form current at each viewer entry
std::vector<int> gViewedForm;

// The text is sized from the chunk's own length before the read. A negative result goes back
// unchanged, so that a cut-off file fails the load with the code of the read. Other chunks return
// 0 with their data unread.
int RecordNames(IffFile* level) {
  if (level->blockId == iffId("NAME")) {
    std::string text(level->blockSize, '\0');
    int r = iffReadData(level, text.data(), level->blockSize);
    if (r < 0) return r;
    gChunkNames.push_back(text);
  }
  return 0;
}
// Every form with a chunk counts as a decoded picture: what reaches the viewer is the point.
int RecordNamesAsPictures(IffFile* level) {
  ImageReader& reader = LoaderReader();
  reader.headerSeen = true;
  if (reader.picture.pixels.empty()) reader.picture.pixels.assign(4, 0);
  return RecordNames(level);
}
// Both lists grow together, so the same index in each describes one viewer entry. The last name
// read belongs to the form being shown, as long as the viewer runs before the next form is read.
void RecordViewer() {
  gViewed.push_back(gChunkNames.empty() ? "" : gChunkNames.back());
  gViewedForm.push_back(gFrameSequence.formCounter);
}

struct Loader : ::testing::Test {
  TempDir dir;
  void SetUp() override {
    ResetShellState();
    // GRAPH and PROJ have to be set before FinishOptions, which builds the search prefixes from
    // them. Prefix 3, for example, becomes tex/show/ under the temporary directory.
    setenv("GRAPH", dir.path.c_str(), 1);
    setenv("PROJ", "show", 1);
    FinishOptions();
    // The hooks are installed after the reset, which would otherwise clear them again.
    gLoaderHooks.chunkHandler = RecordNamesAsPictures;
    gLoaderHooks.runViewer = RecordViewer;
    gChunkNames.clear();
    gViewed.clear();
    gViewedForm.clear();
  }
  void TearDown() override { ResetShellState(); }
  // Parent folders are made first, so a name such as "tex/show/deep.iff" works. The check is an
  // EXPECT because the ASSERT macros cannot be used in a function that returns a value.
  std::string Fixture(const std::string& name, std::vector<FixtureForm> forms, bool cat) {
    std::string path = dir / name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_TRUE(WriteFixture(path, forms, cat));
    return path;
  }
  // Sets the animation state directly instead of through the command line. Both start and current
  // get the first frame, because current is what a search for missing frames moves.
  void Animate(int start, int end, bool single) {
    gStart.isAnimation = 1;
    gOptions.singleFileAnimation = single;
    gFrameSequence.start = gFrameSequence.current = start;
    gFrameSequence.end = end;
    gFrameSequence.step = 1;
  }
};

// Names count from 1 like the form counter, so "form3" is the form a single-file animation shows
// as frame 3.
std::vector<FixtureForm> NumberedForms(int n) {
  std::vector<FixtureForm> forms;
  for (int i = 1; i <= n; ++i) forms.push_back(NamedForm("form" + std::to_string(i)));
  return forms;
}

TEST_F(Loader, StillImageShowsEveryFormOfAFile) {
  std::string path = Fixture("three.iff", NumberedForms(3), true);
  ASSERT_EQ(LoadImage(path.c_str()), 0);
  EXPECT_EQ(gViewed, (std::vector<std::string>{"form1", "form2", "form3"}));
  EXPECT_EQ(gViewedForm, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(gLoader.currentImageName, path);
  EXPECT_EQ(gLoader.converterStream, nullptr);
}

TEST_F(Loader, WithoutDisplayTheViewerIsNotEntered) {
  std::string path = Fixture("one.iff", NumberedForms(1), false);
  gOptions.display = 0;
  ASSERT_EQ(LoadImage(path.c_str()), 0);
  EXPECT_TRUE(gViewed.empty());
  // The chunks are still read with the display off; only the viewer entry is left out.
  EXPECT_EQ(gChunkNames, std::vector<std::string>{"form1"});
}

TEST_F(Loader, SingleFileAnimationPicksTheFormOfEachFrame) {
  std::string path = Fixture("anim.iff", NumberedForms(5), true);
  Animate(3, 5, true);
  ASSERT_EQ(LoadImage(path.c_str()), 0);
  EXPECT_EQ(gViewed, std::vector<std::string>{"form3"});
  EXPECT_EQ(gViewedForm, std::vector<int>{3});
  ASSERT_NE(gLoader.openStream, nullptr);  // kept for the next frames

  // The order 4, 5, 3 goes forward and then back, so the loader must also find a form that lies
  // before the current place in the open stream. A single recorded name shows that the forms
  // passed over were not handed to the chunk handler.
  for (int frame : {4, 5, 3}) {
    gChunkNames.clear();
    ASSERT_EQ(ReloadFrame(frame), 0) << frame;
    EXPECT_EQ(gChunkNames, std::vector<std::string>{"form" + std::to_string(frame)});
  }
  EXPECT_EQ(gViewed.size(), 1u);  // quiet re-reads never enter the viewer
  ForgetOpenStream();
  EXPECT_EQ(gLoader.openStream, nullptr);
}

// A lone form without a CAT4 group around it must serve as frame 1 too.
TEST_F(Loader, SingleFileAnimationOfOneForm) {
  std::string path = Fixture("single.iff", NumberedForms(1), false);
  Animate(1, 1, true);
  EXPECT_EQ(LoadImage(path.c_str()), 0);
  EXPECT_EQ(gViewed, std::vector<std::string>{"form1"});
}

TEST_F(Loader, FramesOfASequenceAndQuietRereads) {
  for (int i = 1; i <= 3; ++i)
    Fixture("shot." + std::to_string(i), {NamedForm("frame" + std::to_string(i))}, false);
  Animate(1, 3, false);
  // The name is given without a number: frame 1 is read from "shot.1" and frame 3 from "shot.3",
  // while currentImageName keeps the bare name.
  std::string name = dir / "shot";
  ASSERT_EQ(LoadImage(name.c_str()), 0);
  EXPECT_EQ(gViewed, std::vector<std::string>{"frame1"});
  gChunkNames.clear();
  ASSERT_EQ(ReloadFrame(3), 0);
  EXPECT_EQ(gChunkNames, std::vector<std::string>{"frame3"});
  EXPECT_EQ(gLoader.currentImageName, name);
  // A later frame that vanished fails quietly.
  testing::internal::CaptureStderr();
  EXPECT_EQ(ReloadFrame(7), IFF_NOT_IFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST_F(Loader, MissingFirstFrames) {
  for (int i = 3; i <= 5; ++i)
    Fixture("a." + std::to_string(i), {NamedForm("frame" + std::to_string(i))}, false);
  std::string name = dir / "a";
  Animate(1, 10, false);
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImage(name.c_str()), IFF_NOT_IFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "animation " + name + " not found\n");

  // The range is set again so that the search starts from frame 1, whatever the failed load left
  // in current. It then passes the absent frames 1 and 2 and stops at 3.
  Animate(1, 10, false);
  gOptions.skipMissingFirst = 1;
  ASSERT_EQ(LoadImage(name.c_str()), 0);
  EXPECT_EQ(gFrameSequence.current, 3);
  EXPECT_EQ(gViewed, std::vector<std::string>{"frame3"});

  // The search stays inside the range.
  ResetShellState();
  FinishOptions();
  gLoaderHooks.runViewer = RecordViewer;
  // Files exist for frames 3 to 5 only, so a search that ran past the end at 2 would find "a.3"
  // and succeed.
  Animate(1, 2, false);
  gOptions.skipMissingFirst = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImage(name.c_str()), IFF_NOT_IFF);
  testing::internal::GetCapturedStderr();
}

TEST_F(Loader, DepthLimitSkipsButCountsForms) {
  std::string path = Fixture("three.iff", NumberedForms(3), true);
  // A limit of 1 lets the loader enter the CAT4 group but not the forms inside it. The three forms
  // are counted, yet no NAME chunk reaches the handler.
  gOptions.depthLimit = 1;
  ASSERT_EQ(LoadImage(path.c_str()), 0);
  EXPECT_TRUE(gChunkNames.empty());
  EXPECT_EQ(gFrameSequence.formCounter, 3);

  gOptions.depthLimit = 0;  // even the outer group
  // The load before left 3 here. Cleared by hand, the counter shows that a limit of 0 counts
  // nothing.
  gFrameSequence.formCounter = 0;
  ASSERT_EQ(LoadImage(path.c_str()), 0);
  EXPECT_EQ(gFrameSequence.formCounter, 0);
}

TEST_F(Loader, PrefixThatWorkedMovesToTheFront) {
  Fixture("tex/show/deep.iff", NumberedForms(1), false);
  std::string texProject = gSearchPrefixes.entry[3];
  ASSERT_EQ(LoadImage("deep.iff"), 0);
  // The two prefixes change places: the one that found the file goes to slot 0, and the empty one
  // from slot 0 goes to slot 3. The image name stays as it was asked for, without the prefix.
  EXPECT_EQ(gSearchPrefixes.entry[0], texProject);
  EXPECT_EQ(gSearchPrefixes.entry[3], "");
  EXPECT_EQ(gLoader.currentImageName, "deep.iff");
}

TEST_F(Loader, PipeCommandSeesTheFrameNumber) {
  Fixture("f.2", {NamedForm("two")}, false);
  gFrameSequence.current = 2;
  // The slash binds tighter than the plus, so the path is joined first and the command put in
  // front of it. With current at 2, $FRAME turns the name into "f.2".
  std::string command = "pipe:cat " + dir / "f.$FRAME";
  ASSERT_EQ(LoadImage(command.c_str()), 0);
  EXPECT_EQ(gViewed, std::vector<std::string>{"two"});
  EXPECT_EQ(gLoader.parseName, "Piped Cmd");
  EXPECT_EQ(gLoader.currentImageName, command);
  EXPECT_EQ(gLoader.streamIsPipe, 1);

  testing::internal::CaptureStderr();
  // The command succeeds but writes nothing, and a pipe without data still has to count as an
  // error.
  EXPECT_NE(LoadImage("pipe:exit 0"), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Piped Cmd : (10) broken pipe\n");
}

TEST_F(Loader, SourcesThatCannotBeOpened) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImage((dir / "nothing.iff").c_str()), IFF_NOT_IFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "nothing.iff: No such file or directory\n");

  // A folder exists and can even be opened for reading on Linux, so it needs a message of its own
  // apart from the missing file.
  std::filesystem::create_directories(dir / "folder.iff");
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImage((dir / "folder.iff").c_str()), IFF_NOT_IFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "folder.iff: Is a directory\n");

  // Quiet mode drops the message only; the returned code stays the same.
  gLoader.reloadQuiet = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImage((dir / "nothing.iff").c_str()), IFF_NOT_IFF);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  gLoader.reloadQuiet = 0;

  std::string tooLong(600, 'n');
  testing::internal::CaptureStderr();
  EXPECT_EQ(LoadImage(tooLong.c_str()), IFF_NOT_IFF);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("name longer than 511 characters"),
            std::string::npos);
}

TEST_F(Loader, ParseErrorsAreReportedWithTheBaseName) {
  // The size field claims 0x7fffffff bytes in a file of 12. The expected text comes from
  // iffErrorText itself, so the test fixes the layout of the message and not its wording.
  dir.touch("bad.iff", std::string("FOR4\x7f\xff\xff\xff"
                                   "CIMG",
                                   12));
  testing::internal::CaptureStderr();
  int r = LoadImage((dir / "bad.iff").c_str());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_LT(r, 0);
  char text[IFF_ERROR_TEXT_SIZE];
  EXPECT_EQ(err, std::string("bad.iff : ") + iffErrorText(r, text) + "\n");
}

// A file still being written: without -w the short read fails, with -w the
// loader waits for the writer.
TEST_F(Loader, WaitsForAFileStillBeingWritten) {
  std::string whole = Fixture("whole.iff", {NamedForm("late"), NamedForm("x")}, true);
  std::ifstream in(whole, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string path = dir / "growing.iff";
  size_t half = bytes.size() / 2;

  for (int wait : {0, 1}) {
    // The stream is a temporary, closed at the end of the statement, so the half is on disk before
    // the load starts. Opening it this way also cuts the file back to half for the second round.
    std::ofstream(path, std::ios::binary).write(bytes.data(), half);
    gOptions.waitForImage = wait;
    gChunkNames.clear();
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(wait ? 300 : 0));
      if (wait)
        std::ofstream(path, std::ios::binary | std::ios::app)
            .write(bytes.data() + half, bytes.size() - half);
    });
    // Without waiting, the thread has nothing to write and is joined at once. With waiting it must
    // run beside LoadImage, adding the second half after 300 ms, and can only be joined once the
    // load has returned.
    if (!wait) writer.join();
    testing::internal::CaptureStderr();
    int r = LoadImage(path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    if (wait) writer.join();
    if (wait) {
      EXPECT_EQ(r, 0) << err;
      EXPECT_EQ(gChunkNames, (std::vector<std::string>{"late", "x"}));
    } else {
      EXPECT_EQ(r, IFF_INCOMPLETE);
      EXPECT_NE(err.find("growing.iff : "), std::string::npos);
    }
  }
}

}  // namespace

namespace {

std::string gFolder;
void RecordFolder(const std::string& folder) { gFolder = folder; }

TEST_F(Loader, FolderOfAnOpenedFileIsRememberedWithoutChangingTheCurrentOne) {
  std::string path = Fixture("sub/pic.iff", NumberedForms(1), false);
  gLoaderHooks.saveLastFolder = RecordFolder;
  auto cwd = std::filesystem::current_path();
  ASSERT_EQ(LoadImage(path.c_str()), 0);
  EXPECT_EQ(gFolder, dir / "sub");
  // The folder has to be worked out from the path, since a loader that changed directory to find
  // it would fail here.
  EXPECT_EQ(std::filesystem::current_path(), cwd);
}

}  // namespace

namespace {

// Writes each value in the given number of bytes, highest byte first, as the chunks need: {2600,
// 2} gives 0x0A 0x28. A value too large for its width loses its upper bytes.
std::string Be(std::initializer_list<std::pair<uint32_t, int>> fields) {
  std::string s;
  for (auto [value, bytes] : fields)
    for (int i = bytes - 1; i >= 0; --i) s += static_cast<char>(value >> (8 * i));
  return s;
}

std::vector<uint8_t> gShownPixels;
// The bytes are copied while the viewer hook runs, because outside sequence mode the loader frees
// the picture afterwards.
void KeepPixels() {
  gShownPixels.assign(LoaderReader().picture.pixels.begin(), LoaderReader().picture.pixels.end());
}

// A real 2x1 picture through the analyser and decoder: the viewer sees red,
// green, blue, matte, and the picture is freed afterwards outside sequence mode.
TEST_F(Loader, DecodedPictureReachesTheViewerInViewerOrder) {
  ResetShellState();
  FinishOptions();
  gLoaderHooks.runViewer = KeepPixels;
  std::string tbhd =
      Be({{2, 4}, {1, 4}, {1, 2}, {1, 2}, {IMG_COLOR | IMG_MATTE, 4}, {0, 2}, {1, 2}, {0, 4}});
  // The four numbers before the pixels are the tile's corners, with the last column and row
  // included: 0,0 to 1,0 covers a picture 2 wide and 1 high.
  std::string rgba = Be({{0, 2}, {0, 2}, {1, 2}, {0, 2}}) +
                     "\xA1\xB1\xC1\xD1\xA2\xB2\xC2\xD2";  // matte, blue, green, red per pixel
  std::string path = Fixture("pic.iff", {{{"TBHD", tbhd}, {"RGBA", rgba}}}, false);

  for (int sequence : {0, 1}) {
    gOptions.sequenceMode = sequence;
    gShownPixels.clear();
    ASSERT_EQ(LoadImage(path.c_str()), 0);
    // Each pixel comes out with its bytes reversed: A1 B1 C1 D1 in the file is D1 C1 B1 A1 for the
    // viewer.
    EXPECT_EQ(gShownPixels, (std::vector<uint8_t>{0xD1, 0xC1, 0xB1, 0xA1, 0xD2, 0xC2, 0xB2, 0xA2}));
    // Sequence mode keeps the pixels after the load, which is why the test frees them itself at
    // the end.
    EXPECT_EQ(LoaderReader().picture.pixels.empty(), !sequence);
  }
  EXPECT_EQ(gLoader.sequenceAdvance, 1);  // the second image in sequence mode
  imgFreePicture(&LoaderReader().picture);
}

std::string gPlacement;
// Joins the shown size and the window title into one string, so a single comparison covers the
// shrink factor and the text that reports it.
void KeepPlacement() {
  gPlacement = std::to_string(LoaderReader().picture.displayWidth) + "x" +
               std::to_string(LoaderReader().picture.displayHeight) + " " +
               LoaderReader().geometry.titleName + LoaderReader().geometry.titleSuffix;
}

// The whole start-up: a picture wider than the screen is decoded shrunk to fit. Without a
// window layer the screen is 1280 x 1024.
TEST_F(Loader, StartUpFitsALargePictureToTheScreen) {
  ResetShellState();
  gLoaderHooks.runViewer = KeepPlacement;
  // 2600 / 1280 is a little over 2, so the whole-number factor has to be 3. That gives 2600 / 3 =
  // 866 and 8 / 3 = 2, both rounded down.
  const uint32_t w = 2600, h = 8;
  std::string tbhd =
      Be({{w, 4}, {h, 4}, {1, 2}, {1, 2}, {IMG_COLOR | IMG_MATTE, 4}, {0, 2}, {1, 2}, {0, 4}});
  std::string rgba = Be({{0, 2}, {0, 2}, {w - 1, 2}, {h - 1, 2}}) + std::string(w * h * 4, '\x7f');
  std::string path = Fixture("wide.iff", {{{"TBHD", tbhd}, {"RGBA", rgba}}}, false);
  std::vector<std::string> args = {"pixmo", path};
  // The strings in args own the characters and must outlive the call. The list ends with a null
  // pointer, as argv does in main.
  std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
  EXPECT_EQ(ShellMain(2, argv.data()), 0);
  EXPECT_EQ(gPlacement, "866x2 wide.iff - 2600x8 - 1:3");
  imgFreePicture(&LoaderReader().picture);
}

// A picture of one colour through the project's writer: run-length tiles keep even a huge one
// to a few megabytes.
void WriteFlat(const std::string& path, uint32_t w, uint32_t h, uint32_t bgra) {
  // A failed ASSERT in here returns from this function only, and the calling test goes on.
  auto* image = new ImageWriter;
  image->root.stream = std::fopen(path.c_str(), "wb");
  ASSERT_NE(image->root.stream, nullptr);
  ASSERT_EQ(imgOpenWrite(image), 0);
  ASSERT_EQ(imgSetCompression(image, 1), 1);
  ASSERT_EQ(imgWriteHeader(image, w, h, IMG_COLOR, 0), 0);
  // One line is filled once and written h times. At 20000 pixels it takes 80,000 bytes, where the
  // full picture would take 1.6 GB.
  const std::vector<uint32_t> line(w, bgra);
  for (uint32_t y = 0; y < h; ++y)
    ASSERT_EQ(imgWriteLine(image, reinterpret_cast<const uint8_t*>(line.data()), nullptr, nullptr),
              0);
  ASSERT_EQ(imgCloseWrite(image), 0);
}

std::vector<uint8_t> gFirstPixel;
void KeepPlacementAndFirstPixel() {
  KeepPlacement();
  const PixelPlane& p = LoaderReader().picture.pixels;
  // The min keeps the copy inside the plane if the picture came out empty.
  gFirstPixel.assign(p.begin(), p.begin() + std::min<size_t>(p.size(), 4));
}

// The viewer keeps pictures only shrunk to the screen: one larger than the pixel limit
// (16384 x 16384 by default) opens shrunk, the limit bounding what is allocated.
TEST_F(Loader, APictureBeyondThePixelLimitOpensShrunk) {
  ResetShellState();
  const std::string path = dir / "big.iff";
  // 20000 x 20000 is 400 million pixels against a limit of about 268 million. The height decides
  // the factor: 20000 / 1024 is about 19.5, so 20, which leaves 1000 x 1000. On a little-endian
  // machine the value lies in memory as C0 60 30 FF, and the viewer gets 30 60 C0 FF.
  WriteFlat(path, 20000, 20000, 0xFF3060C0);  // blue 0xC0, green 0x60, red 0x30
  gLoaderHooks.runViewer = KeepPlacementAndFirstPixel;
  std::vector<std::string> args = {"pixmo", path};
  std::vector<char*> argv = {args[0].data(), args[1].data(), nullptr};
  EXPECT_EQ(ShellMain(2, argv.data()), 0);
  EXPECT_EQ(gPlacement, "1000x1000 big.iff - 20000x20000 - 1:20");
  EXPECT_EQ(gFirstPixel, (std::vector<uint8_t>{0x30, 0x60, 0xC0, 0xFF}));
  imgFreePicture(&LoaderReader().picture);
}

}  // namespace

namespace {

std::vector<uint64_t> gHistogramBytes;
// The hook owns the histogram, which is freed when it returns, so only the byte count is kept. The
// length of the list tells how often the hook was called.
void KeepHistogram(std::unique_ptr<EntropyHistogram> h) {
  gHistogramBytes.push_back(h->entropyByteCount);
}
std::string gNameAtViewer;
// The marker keeps an image without a name apart from one whose name is empty.
void KeepName() { gNameAtViewer = LoaderReader().nameSeen ? LoaderReader().nameText : "<none>"; }

// The image's name is there while the viewer runs and gone afterwards; an
// entropy histogram goes to its window once per image, after the tile form.
TEST_F(Loader, NameAndHistogramBelongToTheImageForm) {
  ResetShellState();
  FinishOptions();
  std::string tbhd =
      Be({{2, 4}, {1, 4}, {1, 2}, {1, 2}, {IMG_COLOR | IMG_MATTE, 4}, {0, 2}, {1, 2}, {0, 4}});
  std::string rgba = Be({{0, 2}, {0, 2}, {1, 2}, {0, 2}}) + "\xA1\xB1\xC1\xD1\xA2\xB2\xC2\xD2";
  // The tiles inside a TBMP form, as the writer lays them out.
  std::string path = dir / "named.iff";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  IffFile root;
  root.stream = f;
  ASSERT_EQ(iffInitWrite(&root), 0);
  // The fields set on a level describe the group about to begin inside it, not the level itself.
  // The same is done on form further down for the TBMP group.
  root.blockId = iffId("FOR4");
  root.blockSize = IFF_SIZE_UNKNOWN;
  root.groupType = iffId("CIMG");
  IffFile form, tiles;
  ASSERT_EQ(iffBeginGroup(&root, &form), 0);
  ASSERT_EQ(iffWriteChunk(&form, iffId("TBHD"), int32_t(tbhd.size()), tbhd.data()), 0);
  ASSERT_EQ(iffWriteChunk(&form, iffId("NAME"), 4, "shot"), 0);
  form.blockId = iffId("FOR4");
  form.blockSize = IFF_SIZE_UNKNOWN;
  form.groupType = iffId("TBMP");
  ASSERT_EQ(iffBeginGroup(&form, &tiles), 0);
  ASSERT_EQ(iffWriteChunk(&tiles, iffId("RGBA"), int32_t(rgba.size()), rgba.data()), 0);
  // Groups are closed from the inside out, tiles before the form that holds them.
  ASSERT_EQ(iffEndGroup(&tiles), 0);
  ASSERT_EQ(iffEndGroup(&form), 0);
  std::fclose(f);

  gLoaderHooks.runViewer = KeepName;
  gNameAtViewer.clear();
  ASSERT_EQ(LoadImage(path.c_str()), 0);
  EXPECT_EQ(gNameAtViewer, "shot");
  // Name and flag are both cleared after the image, so that the next one cannot show a name it
  // does not have.
  EXPECT_FALSE(LoaderReader().nameSeen);
  EXPECT_TRUE(LoaderReader().nameText.empty());

  gOptions.entropy = 1;
  gLoaderHooks.showEntropyHistogram = KeepHistogram;
  gHistogramBytes.clear();
  ASSERT_EQ(LoadImage(path.c_str()), 0);
  // The file holds two nested forms, CIMG and TBMP, but the histogram must be delivered once.
  ASSERT_EQ(gHistogramBytes.size(), 1u);
  EXPECT_GT(gHistogramBytes[0], 0u);
}

}  // namespace
