/*
 * Builds IFF streams byte by byte, parses them from temporary files and pipes, and compares the
 * result code and a log of the blocks met. parseStream sets up a root level and its handlers; the
 * handlers append to the shared walkLog, which is emptied before a parse and copied into its
 * result. Later cases cover what depends on the stream: groups of unknown size, files still
 * growing, interrupted pipe reads and very deep nesting. The last part cuts one file at successive
 * lengths and completes it during the parse through the global growing.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "imagefile/form_walk.h"
#include "imagefile/iff.h"
#include "stream_fixture.h"

namespace {

std::string idText(int32_t id) {
  std::string s;
  for (int i = 0; i < 4; ++i) s += iffIdChar(id, i);
  return s;
}

// Records every block a parse meets: "depth id size @data-start" (groups add their type).
std::vector<std::string> walkLog;

// position minus consumed gives the start of the block's data whether or not some of it has been
// read, so a handler may record before or after reading. The group type is added only when it is
// not zero, which is how groups and chunks differ in the log.
void record(IffFile* level) {
  std::string line = std::to_string(level->depth) + " " + idText(level->blockId) + " " +
                     std::to_string(level->blockSize);
  if (level->groupType) line += " " + idText(level->groupType);
  line += " @" + std::to_string(level->position - level->consumed);
  walkLog.push_back(line);
}

// The chunk handler returns 0 without reading, so stepping over the data and its padding is left
// to the parser. That makes the logged start of the next block a check of the skip.
int walkForm(IffFile* level) {
  record(level);
  return imgWalkForm(level, [](IffFile* chunk) {
    record(chunk);
    return 0;
  });
}

int walkCat(IffFile* level) {
  record(level);
  return iffParseGroupDefault(level);
}

// IFF_IGNORED tells the parser that the handler did not walk the group, so the parser must find
// the group's end itself.
int ignoreGroup(IffFile* level) {
  record(level);
  return IFF_IGNORED;
}

struct Parse {
  int result;
  std::vector<std::string> log;
};

// Handlers receive only the level, so they reach the log through the global walkLog. One handler
// serves FORM and PROP, the other CAT and LIST. The caller keeps ownership of the stream.
Parse parseStream(FILE* f, IffHandler form = walkForm, IffHandler cat = walkCat, int wait = 0) {
  walkLog.clear();
  IffFile root{};
  root.stream = f;
  root.name = "test";
  root.wait = wait;
  root.onForm = root.onProp = form;
  root.onCat = root.onList = cat;
  int r = iffParseFile(&root);
  return {r, walkLog};
}

Parse parseBytes(const Bytes& b, IffHandler form = walkForm, IffHandler cat = walkCat) {
  FILE* f = fileWith(b);
  Parse p = parseStream(f, form, cat);
  std::fclose(f);
  return p;
}

std::vector<unsigned char> data(size_t n, unsigned char fill = 0x55) {
  return std::vector<unsigned char>(n, fill);
}

// The first chunk's data starts at 8 + 4 + 8 = 20 and ends at 25. FOR4 pads 5 bytes to 8, so the
// next data starts at 28 + 8 = 36; FORM pads to 6, giving 34. FOR8 also gives 36 because padding
// is counted from the chunk's size, not from its file position: 28 is no multiple of 8.
TEST(IffRead, PaddingFollowsTheAlignmentOfEachLevel) {
  struct Case {
    const char* group;
    uint32_t mask;
    const char* secondAt;  // where the chunk after a 5-byte chunk starts its data
  };
  for (Case c : {Case{"FOR4", 3, "@36"}, Case{"FORM", 1, "@34"}, Case{"FOR8", 7, "@36"}}) {
    Bytes inner;
    inner.id("CIMG").chunk("AAAA", data(5), c.mask).chunk("BBBB", data(2), c.mask);
    Bytes b;
    b.id(c.group).be32(uint32_t(inner.size())).append(inner.v);
    Parse p = parseBytes(b);
    ASSERT_EQ(p.result, 0) << c.group;
    ASSERT_EQ(p.log.size(), 3u) << c.group;
    EXPECT_EQ(p.log[1], "1 AAAA 5 @20") << c.group;
    EXPECT_EQ(p.log[2], std::string("1 BBBB 2 ") + c.secondAt) << c.group;
  }
}

// LAST has its data at 60 and holds 1 byte. Padded to 2, the next header is at 62 and NEXT's data
// at 70; with the outer FOR4 padding it would be at 72.
TEST(IffRead, NestedFormHeaderChangesPaddingOfLaterBlocksAtItsLevel) {
  Bytes nested;
  nested.id("TBMP").chunk("TILE", data(3), 1);  // 8 + 4 bytes, padded to 2 inside
  Bytes inner;
  inner.id("CIMG").chunk("HEAD", data(5), 3);                       // 5 + 3 padding (FOR4)
  inner.id("FORM").be32(uint32_t(nested.size())).append(nested.v);  // 16 bytes: no padding
  inner.chunk("LAST", data(1), 1).chunk("NEXT", data(1), 1);        // now padded to 2
  Bytes b;
  b.id("FOR4").be32(uint32_t(inner.size())).append(inner.v);
  Parse p = parseBytes(b);
  ASSERT_EQ(p.result, 0);
  std::vector<std::string> want = {
      "0 FOR4 " + std::to_string(inner.size()) + " CIMG @8",
      "1 HEAD 5 @20",
      "1 FORM 16 TBMP @36",
      "2 TILE 3 @48",
      "1 LAST 1 @60",
      "1 NEXT 1 @70",
  };
  EXPECT_EQ(p.log, want);
}

// A filler is EOVC plus a 4-byte word, and its value does not matter here: 1, 0 and 7 all pass.
// Fillers inside the group count towards its size. Three of them add 24 bytes, which moves DATA
// from 20 to 44.
TEST(IffRead, FillerPairsInFrontOfHeadersAreSkipped) {
  Bytes inner;
  inner.id("CIMG").id("EOVC").be32(0).id("EOVC").be32(7).chunk("DATA", data(4), 3);
  Bytes b;
  b.id("EOVC").be32(1).id("FOR4").be32(uint32_t(inner.size())).append(inner.v);
  Parse p = parseBytes(b);
  ASSERT_EQ(p.result, 0);
  ASSERT_EQ(p.log.size(), 2u);
  EXPECT_EQ(p.log[1], "1 DATA 4 @44");
}

// Streams that must fail, with the code each one gives.
TEST(IffRead, DamagedStreamsGiveTheirError) {
  // The group size is computed from the parts, so the outer header is right and the error has to
  // come from the part placed inside.
  auto form = [](std::initializer_list<Bytes> parts, const char* group = "FOR4") {
    Bytes inner;
    inner.id("CIMG");
    for (const Bytes& p : parts) inner.append(p.v);
    Bytes b;
    b.id(group).be32(uint32_t(inner.size())).append(inner.v);
    return b;
  };
  Bytes propInForm = form({Bytes().id("PROP").be32(4).id("CIMG")}, "FORM");
  // GEND stands 8 bytes before the end that the group's size gives, so the two ends disagree.
  Bytes gendShort =
      form({Bytes().chunk("DATA", data(4), 3), Bytes().id("GEND").be32(0), Bytes().zeros(8)});
  Bytes gendSize = form({Bytes().id("GEND").be32(4)});
  Bytes pastGroup = form({Bytes().id("DATA").be32(100).zeros(8)});
  // The body starts at 8 and is 5 bytes long, so the group would end at 13. The sixth body byte
  // keeps the file from being too short, which would be another error.
  Bytes oddEnd = Bytes().id("FORM").be32(5).id("CIMG").zeros(2);
  Bytes badUnknown = Bytes().id("FOR4").be32(0x80000004).id("CIMG");
  // The cut falls two letters into a chunk identifier, at byte 14 of a group that claims 40 bytes.
  Bytes truncated = Bytes().id("FOR4").be32(40).id("CIMG").raw({'D', 'A'});
  Bytes inUse = form({Bytes().id("FOR4").be32(0x80000001).id("TBMP").chunk("XXXX", {}, 3)});
  struct Case {
    const char* what;
    Bytes bytes;
    int want;
  } cases[] = {
      {"empty file", Bytes(), IFF_INCOMPLETE},
      {"plain chunk at root", Bytes().chunk("TBHD", data(4), 0), IFF_BAD_ROOT},
      {"PROP at root", Bytes().id("PROP").be32(4).id("CIMG"), IFF_BAD_ROOT},
      {"PATH at root", Bytes().id("PATH").be32(4).id("CIMG"), IFF_NOT_IMPLEMENTED},
      {"PROP directly inside FORM", propInForm, IFF_UNEXPECTED},
      {"not IFF (high fourth byte)", Bytes().raw({0xFF, 0xD8, 0xFF, 0xE0}).zeros(12), IFF_NOT_IFF},
      {"GEND before the known end", gendShort, IFF_BAD_BLOCK_END},
      {"GEND with a size", gendSize, IFF_BAD_BLOCK_END},
      {"chunk past its group", pastGroup, IFF_PAST_BOUNDARY},
      {"group ending at an odd position", oddEnd, IFF_PAST_BOUNDARY},
      {"unknown size with other bits", badUnknown, IFF_BAD_SIZE},
      {"header cut short", truncated, IFF_INCOMPLETE},
      {"unpatched group cannot be skipped", inUse, IFF_IN_USE},
      {"header cut after the identifier", Bytes().id("FOR4").raw({0}), IFF_INCOMPLETE},
  };
  for (const Case& c : cases) EXPECT_EQ(parseBytes(c.bytes).result, c.want) << c.what;
}

// A concatenation of two forms; the first has an unknown size and is ignored by its handler.
Bytes catWithUnknownForm(uint32_t unknownSize) {
  // The inner GEND carries 0x80000000 and the outer one 0, so the parser has to accept both words.
  // The second form has a known size and shows whether the parser found the right place after the
  // first.
  Bytes first;
  first.id("FOR4").be32(unknownSize).id("CIMG").chunk("DATA", data(6), 3);
  first.id("GEND").be32(0x80000000);
  Bytes second;
  second.id("FOR4").be32(16).id("TBMP").chunk("TILE", data(4), 3);
  Bytes b;
  b.id("CAT4").be32(unknownSize).id("CIMG").append(first.v).append(second.v);
  b.id("GEND").be32(0);
  return b;
}

int ignoreFirstCimg(IffFile* level) {
  if (level->groupType == iffId("CIMG")) return ignoreGroup(level);
  return walkForm(level);
}

// The size gives no distance to seek, so the parser has to go through the ignored form to its GEND
// at 40. The next header is then at 48 and its type at 56. DATA must not be logged, since the
// form's handler refused it, and file and pipe must agree.
TEST(IffRead, IgnoredGroupOfPipeSizeIsWalkedToItsEnd) {
  Bytes b = catWithUnknownForm(IFF_SIZE_PIPE);
  std::vector<std::string> want = {"0 CAT4 2147483650 CIMG @8", "1 FOR4 2147483650 CIMG @20",
                                   "1 FOR4 16 TBMP @56", "2 TILE 4 @68"};
  {
    FILE* f = fileWith(b);
    Parse p = parseStream(f, ignoreFirstCimg);
    std::fclose(f);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.log, want);
  }
  {
    PipeSource pipe(b);
    Parse p = parseStream(pipe.stream, ignoreFirstCimg);
    EXPECT_EQ(p.result, 0);
    EXPECT_EQ(p.log, want);
  }
}

// The bytes are the same for both streams, yet the error differs: a file reports a group still in
// use, a pipe reports that it is a pipe.
TEST(IffRead, IgnoredGroupOfOtherUnknownSizeCannotBeSkipped) {
  for (uint32_t size : {IFF_SIZE_UNKNOWN, IFF_SIZE_UNWRITTEN}) {
    Bytes b = catWithUnknownForm(size);
    FILE* f = fileWith(b);
    EXPECT_EQ(parseStream(f, ignoreFirstCimg).result, IFF_IN_USE) << size;
    std::fclose(f);
    PipeSource pipe(b);
    EXPECT_EQ(parseStream(pipe.stream, ignoreFirstCimg).result, IFF_ON_FIFO) << size;
  }
}

TEST(IffRead, WalkedGroupOfUnknownSizeEndsAtGend) {
  Bytes b = catWithUnknownForm(IFF_SIZE_UNKNOWN);
  PipeSource pipe(b);
  Parse p = parseStream(pipe.stream);
  EXPECT_EQ(p.result, 0);
  // The five entries are CAT4, the first FOR4 with its DATA, and the second FOR4 with its TILE.
  EXPECT_EQ(p.log.size(), 5u);
}

// A chunk of pipe size ends where its reader stopped, and an EOVC marker must follow.
int readOnePipeChunk(IffFile* level) {
  // Once the group is entered, the way out runs through iffLeaveGroup, also after an error. A
  // positive result from iffParseBlock means a chunk is open; the reader takes exactly 3 bytes,
  // and the next iffParseBlock call has to find the end marker from there. IFF_END is the normal
  // end and becomes 0.
  IffFile child;
  int r = iffEnterGroup(level, &child);
  if (r < 0) return r;
  while ((r = iffParseBlock(&child)) > 0) {
    unsigned char buf[3];
    r = iffReadData(&child, buf, 3);
    if (r < 0) break;
    record(&child);
  }
  iffLeaveGroup(&child);
  return r == IFF_END ? 0 : r;
}

TEST(IffRead, PipeSizedChunkNeedsItsEndMarker) {
  auto stream = [](std::initializer_list<int> tail) {
    Bytes inner;
    inner.id("CIMG").id("DATA").be32(IFF_SIZE_PIPE).raw({1, 2, 3}).raw(tail);
    Bytes b;
    b.id("FOR4").be32(IFF_SIZE_PIPE).append(inner.v);
    return b;
  };
  struct Case {
    const char* what;
    Bytes bytes;
    int want;
  } cases[] = {
      {"marker after junk",
       stream({0, 9, 9, 9, 9, 'E', 'O', 'V', 'C', 0x80, 0, 0, 0, 'G', 'E', 'N', 'D', 0, 0, 0, 0}),
       0},
      {"marker with a wrong word", stream({0, 'E', 'O', 'V', 'C', 0, 0, 0, 0}), IFF_BAD_END_MARKER},
      {"no marker", stream({0, 0, 0, 0, 0}), IFF_NO_END_MARKER},
  };
  for (const Case& c : cases) {
    PipeSource pipe(c.bytes);
    EXPECT_EQ(parseStream(pipe.stream, readOnePipeChunk).result, c.want) << c.what;
  }
}

TEST(IffRead, ReadDataRefusesMoreThanTheBlockHolds) {
  Bytes b;
  b.id("FOR4").be32(16).id("CIMG").chunk("DATA", data(4), 3);
  GroupInFile g(b);
  ASSERT_EQ(g.enter(), 0);
  IffFile& child = g.child;
  ASSERT_EQ(iffReadHeader(&child), iffId("DATA"));
  unsigned char buf[8];
  // A refused read takes nothing, so the chunk can still be read with the right length. After
  // those 4 bytes the group's 16 are used up, hence IFF_END.
  EXPECT_EQ(iffReadData(&child, buf, 5), IFF_SHORT);
  EXPECT_EQ(child.consumed, 0u);
  EXPECT_EQ(iffReadData(&child, buf, 4), 0);
  EXPECT_EQ(iffReadHeader(&child), IFF_END);
}

TEST(IffRead, InitialisationSortsStreamsAndKeepsHighFlags) {
  FILE* f = std::tmpfile();
  IffFile root{};
  root.stream = f;
  // The low byte is replaced by the flags found for the stream, while 0x00AB0000 belongs to the
  // caller and must survive. The stale position is reset to 0.
  root.flags = 0x00AB00FF;
  root.position = 99;
  EXPECT_EQ(iffInitRead(&root), 0);
  EXPECT_EQ(root.flags, 0x00AB0001u);
  EXPECT_EQ(root.position, 0u);
  EXPECT_EQ(root.end, IFF_ROOT_END);
  std::fclose(f);

  PipeSource pipe(Bytes{});
  IffFile proot{};
  proot.stream = pipe.stream;
  EXPECT_EQ(iffInitRead(&proot), 0);
  EXPECT_EQ(proot.flags, IFF_F_READ | IFF_F_NOSEEK);

  // Opening a directory for reading succeeds, so it is iffInitRead that has to refuse it.
  FILE* dir = std::fopen("/", "r");
  ASSERT_NE(dir, nullptr);
  IffFile droot{};
  droot.stream = dir;
  EXPECT_EQ(iffInitRead(&droot), IFF_NOT_A_FILE);
  std::fclose(dir);
}

TEST(IffRead, EndOfPipeIsABrokenPipe) {
  PipeSource pipe(Bytes().id("FOR4").be32(20).id("CIMG").id("DATA"));
  EXPECT_EQ(parseStream(pipe.stream).result, IFF_BROKEN_PIPE);
}

// A renderer still writing the file: the rest arrives while the reader waits.
TEST(IffRead, WaitPatienceLetsAGrowingFileComplete) {
  Bytes full;
  full.id("FOR4").be32(16).id("CIMG").chunk("DATA", data(4), 3);
  for (int wait : {0, 1}) {
    char path[] = "/tmp/pixmo-iff-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // 14 of the 24 bytes cover the group header, its type and two letters of the chunk identifier.
    // The writer goes on through the same descriptor, so its bytes land right after these; the
    // reader opens the path itself and has its own offset.
    ASSERT_EQ(::write(fd, full.v.data(), 14), 14);
    // Without patience the rest never comes: a late reader on a loaded machine would otherwise
    // find the file whole.
    std::thread writer([&] {
      if (!wait) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      [[maybe_unused]] auto n = ::write(fd, full.v.data() + 14, full.size() - 14);
    });
    FILE* f = std::fopen(path, "r");
    Parse p = parseStream(f, walkForm, walkCat, wait);
    writer.join();
    std::fclose(f);
    ::close(fd);
    ::unlink(path);
    if (wait == 0) {
      EXPECT_EQ(p.result, IFF_INCOMPLETE);
    } else {
      EXPECT_EQ(p.result, 0);
      EXPECT_EQ(p.log.size(), 2u);
    }
  }
}

// A timer signal whose handler does not ask for restarted calls interrupts the blocked read of
// a slow pipe again and again; the parse must still see every byte.
TEST(IffRead, InterruptedPipeReadsAreRetried) {
  struct sigaction quiet {
  }, before{};
  // It has to be a real handler: an ignored signal would not interrupt a read, and the default
  // action of SIGALRM ends the process. For the same reason the handler is set before the timer
  // starts, and the timer is stopped before the old action is restored.
  quiet.sa_handler = [](int) {};
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = 0;  // no SA_RESTART
  ASSERT_EQ(sigaction(SIGALRM, &quiet, &before), 0);
  itimerval every2ms{{0, 2000}, {0, 2000}}, off{};
  ASSERT_EQ(setitimer(ITIMER_REAL, &every2ms, nullptr), 0);

  Bytes full;
  full.id("FOR4").be32(16).id("CIMG").chunk("DATA", data(4), 3);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  std::thread slowWriter([&] {
    for (size_t i = 0; i < full.size(); ++i) {
      // With 5 ms between bytes and a signal every 2 ms, the reader is interrupted while it waits
      // for data.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      [[maybe_unused]] auto n = ::write(fds[1], full.v.data() + i, 1);
    }
    ::close(fds[1]);
  });
  FILE* f = fdopen(fds[0], "r");
  Parse p = parseStream(f);
  slowWriter.join();
  std::fclose(f);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &before, nullptr);
  EXPECT_EQ(p.result, 0);
  EXPECT_EQ(p.log.size(), 2u);
}

// Groups of pipe size cannot be jumped over when ignored, so the parser has to follow the nesting
// inwards. A depth limit must stop it with IFF_BAD_FILE before 5000 levels use up the stack.
TEST(IffRead, DeepNestingIsRefusedNotOverflowed) {
  Bytes b;
  const int levels = 5000;
  for (int i = 0; i < levels; ++i) b.id("CAT4").be32(IFF_SIZE_PIPE).id("CIMG");
  PipeSource pipe(b);
  EXPECT_EQ(parseStream(pipe.stream, ignoreGroup, ignoreGroup).result, IFF_BAD_FILE);
}

}  // namespace

namespace {

// A file cut anywhere: the rest is appended at the first "file incomplete", as a renderer would
// finish writing it, and the failed step is tried again, as the loader does when it waits.
struct Growing {
  int fd = -1;
  std::vector<unsigned char> rest;
  // Counts calls, including refused ones, so a final value of 1 also proves that no second
  // "incomplete" was seen.
  int appended = 0;
  bool append() {
    if (appended++ > 0) return false;  // already whole: trying again would loop for ever
    return ::write(fd, rest.data(), rest.size()) == ssize_t(rest.size());
  }
} growing;

// Nested forms come through here too and retry at their own level. A chunk is logged before its
// data is read; if that read is incomplete, the retry starts with iffParseBlock, which must move
// past the open chunk, or the log would hold it twice.
int growingForm(IffFile* level) {
  record(level);
  IffFile child;
  int r = iffEnterGroup(level, &child);
  if (r < 0) return r;
  do {
    r = iffParseBlock(&child);
    if (r > 0) {
      record(&child);
      // Small chunks are read whole; larger ones are left to the skip, which seeks over them.
      unsigned char data[16];
      if (child.blockSize <= sizeof data) r = iffReadData(&child, data, child.blockSize);
      if (r >= 0) r = 0;
    }
  } while (r >= 0 || (r == IFF_INCOMPLETE && growing.append()));
  iffLeaveGroup(&child);
  return r == IFF_END ? 0 : r;
}

// Every cut of a file gives "file incomplete", never a partial read, and leaves the stream where
// the failed request began: once the file is whole, trying again reads it as if never cut.
TEST(IffRead, FileEndingInsideAnyRequestIsIncompleteAndCanBeReadAgain) {
  Bytes tbmp;
  tbmp.id("FOR4").be32(4 + 12).id("TBMP").chunk("TILE", data(4), 3);
  Bytes inner;
  inner.id("CIMG")
      .chunk("DATA", data(6), 3)
      .append(tbmp.v)
      .chunk("BIG ", data(600), 3)
      .chunk("LAST", data(5), 3);
  Bytes full;
  full.id("FOR4").be32(uint32_t(inner.size())).append(inner.v);
  const Parse whole = parseBytes(full, growingForm);
  ASSERT_EQ(whole.result, 0);
  ASSERT_EQ(whole.log.size(), 6u);

  // The file has 676 bytes, and the last three are the padding of LAST. Cuts at 673 to 675 leave
  // all data in place, yet they must count as incomplete too.
  for (size_t cut = 0; cut < full.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    char path[] = "/tmp/pixmo-cut-XXXXXX";
    growing.fd = mkstemp(path);
    ASSERT_GE(growing.fd, 0);
    ASSERT_EQ(::write(growing.fd, full.v.data(), cut), ssize_t(cut));
    growing.rest.assign(full.v.begin() + long(cut), full.v.end());
    growing.appended = 0;
    FILE* f = std::fopen(path, "r");
    Parse p = parseStream(f, growingForm);
    std::fclose(f);
    ::close(growing.fd);
    ::unlink(path);
    if (cut < 12) {  // the root's own header: nothing above it tries again
      EXPECT_EQ(p.result, IFF_INCOMPLETE);
    } else {
      EXPECT_EQ(growing.appended, 1);
      EXPECT_EQ(p.result, 0);
      EXPECT_EQ(p.log, whole.log);
    }
  }
}

}  // namespace
