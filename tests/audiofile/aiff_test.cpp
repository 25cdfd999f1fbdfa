// AIFF and AIFF-C files: the chunk walk, the extended rate, markers and instruments, refused
// files and the writer's layout.
#include "af_test_util.h"

#include "audiofile/af_records.h"
#include "audiofile/extended.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>
#include <cmath>

namespace {

// Builds small AIFF and AIFF-C files byte by byte, has the library open them, and compares the
// records, the samples or the exact error text. Good and damaged files go through a temporary
// folder, while cases that need an unseekable stream go through a pipe with the format forced by a
// setup. The writer is checked in the other direction: the library writes, the raw bytes are
// compared at computed offsets, and the library reads the result back. An ErrorCapture must be
// alive before the call whose reports are compared. The conversion of the 80-bit sample rate is
// tested by itself first.
TEST(Extended, RatesConvertBothWays) {
  // The ten bytes are a sign bit, a 15-bit exponent with bias 16383, and a 64-bit mantissa whose
  // top bit is the integer part. For 44100 the exponent 0x400E is 16398, so 2 to the power 15, and
  // the mantissa starts with 0xAC44, which is 44100 itself. 22050 has the same mantissa and an
  // exponent one lower. Infinity has the exponent 0x7FFF and a zero mantissa.
  struct Case {
    double rate;
    Bytes bytes;
  } cases[] = {
      {44100.0, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {22050.0, {0x40, 0x0D, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {8000.0, {0x40, 0x0B, 0xFA, 0x00, 0, 0, 0, 0, 0, 0}},
      {1.0, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0.0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {-48000.0, {0xC0, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {INFINITY, {0x7F, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.rate);
    unsigned char out[10];
    extendedFromDouble(c.rate, out);
    EXPECT_EQ(Bytes(out, out + 10), c.bytes);
    EXPECT_EQ(extendedToDouble(c.bytes.data()), c.rate);
  }
  // Fractions survive the round trip exactly.
  for (double r : {44100.5, 1.0 / 3.0, 96000.123456789, 1e-300}) {
    // A double carries 53 significant bits and a smaller exponent range, so these values fit the
    // extended format without rounding and can be compared with exact equality.
    unsigned char out[10];
    extendedFromDouble(r, out);
    EXPECT_EQ(extendedToDouble(out), r);
  }
}

// Negative values pass through uint32_t, so their low 16 bits are already the two's complement
// pattern: -2 is stored as FF FE.
Bytes be16Samples(std::initializer_list<int> v) {
  Bytes b;
  for (int s : v) be16(b, uint32_t(s));
  return b;
}

TEST(Aiff, ReadsBothFormsWithTheirChunks) {
  TempDir dir;
  Bytes samples = be16Samples({1, -2, 300, -400, 0x1234, -32768});
  // The MARK data is a count of 2, then for each marker an id, a frame position and a name with a
  // length byte in front.
  Bytes mark;
  be16(mark, 2);
  be16(mark, 7), be32(mark, 1), mark.push_back(1), mark.push_back('A');  // odd pstring: no pad
  // Here the length byte and two characters make three bytes, so a zero brings the name to an even
  // length. The markers take 8 and 10 bytes, which with the count gives 20.
  be16(mark, 9), be32(mark, 2), mark.push_back(2), mark.push_back('B'), mark.push_back('C'),
      mark.push_back(0);
  // The instrument takes 20 bytes: six single bytes (0xFE is a detune of -2), a 16-bit gain, and
  // two loops of play mode, begin marker and end marker. The loops refer to the marker ids 7 and
  // 9, not to their indexes.
  Bytes inst{60, 0xFE, 10, 100, 1, 127};
  be16(inst, uint32_t(-3));
  for (int v : {1, 7, 9, 2, 9, 7}) be16(inst, uint32_t(v));
  Bytes fver;
  be32(fver, 0xA2805140);
  // The rows vary the chunk order, the SSND offset (4 filler bytes in the second row) and the
  // chunks around it, yet the same checks below hold for all three. Each row has just one text
  // chunk (ANNO, AUTH or NAME) that ends up in miscs; COMT and the unknown wxyz add nothing there.
  struct Case {
    const char* name;
    Bytes file;
    int format;
    long version;
  } cases[] = {
      {"aiff",
       form("AIFF", {chunk("COMM", commData(2, 3, 16, 44100), true), chunk("MARK", mark, true),
                     chunk("INST", inst, true), chunk("ANNO", Bytes{'h', 'i', '!'}, true),
                     chunk("COMT", Bytes(5, 1), true), chunk("SSND", ssndData(samples), true)}),
       FormatAiff, 0},
      {"aifc",
       form("AIFC", {chunk("FVER", fver, true),
                     chunk("COMM", commDataC(2, 3, 16, 44100, "NONE", "not compressed"), true),
                     chunk("SSND", ssndData(samples, 4), true), chunk("MARK", mark, true),
                     chunk("INST", inst, true), chunk("AUTH", Bytes{'m', 'e'}, true)}),
       FormatAiffc, 0xA2805140},
      {"ssnd before comm, unknown chunk",
       form("AIFF", {chunk("SSND", ssndData(samples), true), chunk("wxyz", Bytes(3, 0), true),
                     chunk("COMM", commData(2, 3, 16, 44100), true), chunk("MARK", mark, true),
                     chunk("INST", inst, true), chunk("NAME", Bytes{'n'}, true)}),
       FormatAiff, 0},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("a.aif");
    writeFile(path, c.file);
    ErrorCapture errors;
    AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
    ASSERT_NE(h, nullptr) << errors.joined();
    // Starting at -1 shows that the 0 expected for plain AIFF was really stored by the call.
    long version = -1;
    EXPECT_EQ(AFgetfilefmt(h, &version), c.format);
    EXPECT_EQ(version, c.version);
    EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), 3);
    EXPECT_EQ(AFgetrate(h, DEFAULT_TRACK_ID), 44100.0);
    int fmt = 0, width = 0;
    AFgetsampfmt(h, DEFAULT_TRACK_ID, &fmt, &width);
    EXPECT_EQ(fmt, SampleTwosComplement);
    int16_t got[6] = {};
    // Frames are counted, not samples: 3 frames of 2 channels fill the 6 elements.
    EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, got, 3), 3);
    EXPECT_EQ(std::vector<int16_t>(got, got + 6),
              (std::vector<int16_t>{1, -2, 300, -400, 0x1234, -32768}));

    const AFtrack& t = h->tracks[0];
    ASSERT_EQ(t.markers.size(), 2u);
    EXPECT_EQ(t.markers[0].id, 7);
    EXPECT_EQ(t.markers[0].name, "A");
    EXPECT_EQ(t.markers[1].position, 2);
    EXPECT_EQ(t.markers[1].name, "BC");
    ASSERT_EQ(h->instruments.size(), 1u);
    const AFinstrument& in = h->instruments[0];
    EXPECT_EQ(in.baseNote, 60);
    EXPECT_EQ(in.detune, -2);
    EXPECT_EQ(in.highVelocity, 127);
    EXPECT_EQ(in.gain, -3);
    EXPECT_EQ(in.loops[0].playMode, 1);
    EXPECT_EQ(in.loops[1].beginMarker, 9);
    ASSERT_EQ(h->miscs.size(), 1u);
    EXPECT_EQ(h->miscs[0].id, 1);
    // Skipping the unknown chunk in a seekable file is silent; the same id on a pipe is reported,
    // as ChunkSkipsThatFailOnAPipe shows.
    EXPECT_TRUE(errors.errors.empty()) << errors.joined();
    AFclosefile(h);
  }
}

// AIFF stores 8-bit samples signed, so 0x80 is -128 here, while WAVE would take it as the unsigned
// midpoint.
TEST(Aiff, EightAndTwentyFourBitSamples) {
  TempDir dir;
  std::string path = dir.file("a.aif");
  // The SSND data is 8 header bytes plus 3 samples, 11 in all, so this chunk also carries a pad
  // byte.
  writeFile(path, form("AIFF", {chunk("COMM", commData(1, 3, 8, 8000), true),
                                chunk("SSND", ssndData(Bytes{0x80, 0x7f, 0x01}), true)}));
  AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
  ASSERT_NE(h, nullptr);
  int8_t s8[3];
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, s8, 3), 3);
  EXPECT_EQ(std::vector<int8_t>(s8, s8 + 3), (std::vector<int8_t>{-128, 127, 1}));
  AFclosefile(h);

  writeFile(path, form("AIFF",
                       {chunk("COMM", commData(1, 3, 24, 8000), true),
                        chunk("SSND",
                              ssndData(Bytes{0x80, 0x00, 0x01, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xfe}),
                              true)}));
  h = AFopenfile(path.c_str(), "r", nullptr);
  ASSERT_NE(h, nullptr);
  // 24-bit samples are delivered in 32-bit integers with the sign extended: 80 00 01 is -8388608 +
  // 1 = -8388607, and FF FF FE is -2.
  int32_t s24[3];
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, s24, 3), 3);
  EXPECT_EQ(std::vector<int32_t>(s24, s24 + 3), (std::vector<int32_t>{-8388607, 8388607, -2}));
  AFclosefile(h);
}

// Samples of every width arrive in host order: the file's big-endian bytes are reversed for 16
// and 32 bits alike, in both forms.
TEST(Aiff, SixteenAndThirtyTwoBitSamplesArriveInHostOrder) {
  TempDir dir;
  std::string path = dir.file("a.aif");
  for (const char* type : {"AIFF", "AIFC"}) {
    SCOPED_TRACE(type);
    bool aifc = type[3] == 'C';
    // Builds the COMM chunk that fits the form: AIFF-C needs the compression type and name after
    // the 18 common bytes, plain AIFF has none.
    auto comm = [&](int width, uint32_t frames) {
      return chunk("COMM",
                   aifc ? commDataC(1, frames, width, 8000, "NONE", "not compressed")
                        : commData(1, frames, width, 8000),
                   true);
    };
    writeFile(
        path,
        form(type, {comm(32, 2),
                    chunk("SSND", ssndData(Bytes{0x0a, 0x0a, 0xf2, 0x99, 0xff, 0xff, 0xff, 0xfe}),
                          true)}));
    AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
    ASSERT_NE(h, nullptr);
    int32_t s32[2];
    EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, s32, 2), 2);
    // 0x0A0AF299 is 168489625. On a little-endian host the unreversed bytes would read as
    // 0x99F20A0A, a negative number.
    EXPECT_EQ(s32[0], 168489625);
    EXPECT_EQ(s32[1], -2);
    AFclosefile(h);

    writeFile(path, form(type, {comm(16, 2),
                                chunk("SSND", ssndData(Bytes{0x12, 0x34, 0x80, 0x00}), true)}));
    h = AFopenfile(path.c_str(), "r", nullptr);
    ASSERT_NE(h, nullptr);
    int16_t s16[2];
    EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, s16, 2), 2);
    // The two bytes differ, so a missing swap would show as 0x3412, and the next sample as 128
    // instead of -32768.
    EXPECT_EQ(s16[0], 0x1234);
    EXPECT_EQ(s16[1], -32768);
    AFclosefile(h);
  }
}

TEST(Aiff, RefusedFilesReportWhy) {
  TempDir dir;
  // Eight zero bytes are four 16-bit mono frames, matching the frame count of 4 in the COMM chunks
  // below, so a row fails for its own defect and not for missing samples.
  Bytes ssnd = chunk("SSND", ssndData(Bytes(8, 0)), true);
  // Rows that append bytes after form() returns leave them outside the FORM size, and the expected
  // errors show that the chunk walk reaches them all the same. Two stray bytes count as an
  // incomplete chunk header (108), which is reported in place of the missing SSND (112). The MARK
  // row with 3 markers holds 10 bytes: the count and a single 8-byte marker.
  struct Case {
    const char* name;
    Bytes file;
    // Written as ErrorCapture::joined() gives it: code, colon, message, with a bar between
    // reports. Each message ends in a newline, so the bar opens the next literal. An @ stands for
    // the path, which is known only at run time.
    std::string expected;
  } cases[] = {
      {"compressed ACE2", form("AIFC", {chunk("COMM", commDataC(1, 4, 16, 8000, "ACE2", "ace"), true), ssnd}),
       "47:AFopenfile: unknown compression id 504\n"},
      {"unknown compression", form("AIFC", {chunk("COMM", commDataC(1, 4, 16, 8000, "zzzz", "?"), true), ssnd}),
       "112:AFopenfile: unrecognized compression type zzzz for file @\n"
       "|47:AFopenfile: unknown compression id -1\n"},
      {"no COMM", form("AIFF", {ssnd}), "112:AFopenfile: no COMM chunk in AIFF file\n"},
      {"no SSND", form("AIFF", {chunk("COMM", commData(1, 4, 16, 8000), true)}),
       "112:AFopenfile: no SSND chunk in AIFF file\n"},
      {"AIFF-C without SSND", form("AIFC", {chunk("COMM", commDataC(2, 4, 16, 8000, "NONE", "x"), true), chunk("ANNO", Bytes{'h', 'i'}, true)}),
       "112:AFopenfile: no SSND chunk in AIFF file\n"},
      {"cut off before SSND", [] { Bytes b = form("AIFF", {chunk("COMM", commData(1, 4, 16, 8000), true)}); b.push_back('S'); b.push_back('S'); return b; }(),
       "108:AFopenfile: failed to read complete chunk header from AIFF file\n"},
      {"zero channels", form("AIFF", {chunk("COMM", commData(0, 4, 16, 8000), true), ssnd}),
       "112:AFopenfile: invalid channel count 0\n"},
      {"width 40", form("AIFF", {chunk("COMM", commData(1, 4, 40, 8000), true), ssnd}),
       "112:AFopenfile: unsupported sample width 40\n"},
      {"COMM cut short", [] { Bytes b = form("AIFF", {}); tag(b, "COMM"); be32(b, 18); b.resize(b.size() + 10); return b; }(),
       "112:AFopenfile: failed to read 18 bytes from COMM chunk data area\n"},
      {"partial chunk header", [&] { Bytes b = form("AIFF", {chunk("COMM", commData(1, 4, 16, 8000), true), ssnd}); tag(b, "ANNO"); return b; }(),
       "108:AFopenfile: failed to read complete chunk header from AIFF file\n"},
      {"MARK beyond the file", [] { Bytes b = form("AIFF", {chunk("COMM", commData(1, 4, 16, 8000), true)}); tag(b, "MARK"); be32(b, 0x7ffffff0); be16(b, 1); return b; }(),
       "112:AFopenfile: failed to read 2147483632 bytes from MARK chunk data area\n"},
      {"MARK promising more markers", form("AIFF", {chunk("COMM", commData(1, 4, 16, 8000), true), chunk("MARK", Bytes{0, 3, 0, 1, 0, 0, 0, 0, 0, 0}, true)}),
       "112:AFopenfile: MARK chunk too short for 3 markers\n"},
      {"misc chunk beyond the file", [] { Bytes b = form("AIFF", {chunk("COMM", commData(1, 4, 16, 8000), true)}); tag(b, "APPL"); be32(b, 1000); return b; }(),
       "5:AFopenfile: failed to read 1000 bytes of APPL chunk data (misc[1])\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("bad.aif");
    // Works on a copy and replaces the first @ only, so a row may contain at most one.
    std::string expected = c.expected;
    if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path);
    EXPECT_EQ(refusedOpenErrors(path, c.file), expected);
  }
}

// Opens a file fed through a pipe as AIFF (a pipe cannot seek, so only a forced
// format reaches the chunks) and returns the errors of the refused open.
std::string refusedPipeOpenErrors(const Bytes& file) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // Small files only: the whole file fits in the pipe before anyone reads.
  if (write(fds[1], file.data(), file.size()) != ssize_t(file.size())) return "write failed";
  // The write end has to be closed before the open: with it still open, a reader that wants more
  // bytes than were written would block instead of seeing the end of the stream.
  close(fds[1]);
  AFfilesetup* s = AFnewfilesetup();
  // Without a format in the setup the library would have to identify the file itself, and the
  // chunk code under test would not be reached.
  AFinitfilefmt(s, FormatAiff);
  ErrorCapture errors;
  AFfilehandle* h = AFopenfd(fds[0], "r", s);
  AFfreefilesetup(s);
  close(fds[0]);
  // The plain words returned here and above match no expected error text, so a broken setup or an
  // unexpected success fails the caller's comparison and names the cause.
  if (h) return "opened";
  return errors.joined();
}

TEST(Aiff, ChunkSkipsThatFailOnAPipe) {
  // A pipe cannot seek: the chunk skips fail, which only a forced format reaches.
  struct Case {
    // Both ids fail on the same seek, but only the unknown one adds a second report, with the id
    // as a big-endian number: w, x, y, z are 0x77, 0x78, 0x79, 0x7A.
    const char* id;
    std::string expected;
  } cases[] = {
      {"COMT", "115:AFopenfd: lseek returned -1 when seeking to end of unsupported chunk\n"},
      {"wxyz",
       "115:AFopenfd: lseek returned -1 when seeking to end of unsupported chunk\n"
       "|111:AFopenfd: failed to parse chunk with id 0x7778797a=wxyz\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.id);
    Bytes file = form("AIFF", {chunk(c.id, Bytes(4, 0), true)});
    // The first report comes from the FORM chunk and does not end the open: parsing goes on to the
    // chunk, whose failed skip does. The same prefix appears in the next test.
    EXPECT_EQ(refusedPipeOpenErrors(file),
              "109:AFopenfd: seek returned -1 when parsing FORM chunk\n|" + c.expected);
  }
}

// ru_maxrss is the peak resident size of the process, in KiB on Linux. It never falls, so the
// difference of two calls shows growth beyond the earlier peak, even if the memory was freed in
// between.
long peakMemoryKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

TEST(Aiff, LyingSizesOnAPipeCostNoMemory) {
  // A pipe has no length to check a size against: the data is read as it
  // arrives, so a chunk claiming nearly 4 GiB fails at the end of the stream
  // instead of allocating it first.
  struct Case {
    // The claimed size 0xFFFFFFF0 is 4294967280, and the messages print it as a signed 32-bit
    // number, hence -16. MARK and APPL take different paths and fail with different codes.
    const char* id;
    std::string expected;
  } cases[] = {
      {"MARK", "112:AFopenfd: failed to read -16 bytes from MARK chunk data area\n"},
      {"APPL", "5:AFopenfd: failed to read -16 bytes of APPL chunk data (misc[1])\n"},
  };
  const long before = peakMemoryKiB();
  for (auto& c : cases) {
    SCOPED_TRACE(c.id);
    // A valid COMM comes first so that the chunk with the false size is the first thing that can
    // fail. It is appended by hand because chunk() would write the true size.
    Bytes file = form("AIFF", {chunk("COMM", commData(1, 4, 16, 8000), true)});
    tag(file, c.id);
    be32(file, 0xFFFFFFF0u);
    // Only 100 bytes really follow the header, so the read must stop there.
    file.resize(file.size() + 100, 0);
    EXPECT_EQ(refusedPipeOpenErrors(file),
              "109:AFopenfd: seek returned -1 when parsing FORM chunk\n|" + c.expected);
  }
  // The limit is 256 MiB, wide enough for ordinary growth and far below the nearly 4 GiB claimed.
  EXPECT_LT(peakMemoryKiB() - before, 256 * 1024) << "the claimed size was allocated";
}

// The chunks after the form type: id and size of each.
std::vector<std::pair<std::string, uint32_t>> chunksOf(const Bytes& file) {
  std::vector<std::pair<std::string, uint32_t>> out;
  // Starts after "FORM", the size and the form type, 12 bytes, and stops when fewer than the 8
  // bytes of a chunk header are left.
  for (size_t p = 12; p + 8 <= file.size();) {
    uint32_t size = getBe32(file, p + 4);
    out.emplace_back(std::string(file.begin() + long(p), file.begin() + long(p) + 4), size);
    // The recorded size excludes the pad byte, so an odd size moves one further. In the plain AIFF
    // file COMM is at 12 with 18 bytes, which puts MARK at 12 + 8 + 18 = 38.
    p += 8 + size + (size & 1);
  }
  return out;
}

TEST(Aiff, WrittenFilesHaveTheExpectedLayoutAndReadBack) {
  // The length is 12 bytes plus 8 and the size for each chunk: 12 + 26 + 42 + 28 + 4016 = 4124 for
  // AIFF. AIFF-C adds 12 for FVER and 20 for the longer COMM, giving 4156. SSND is 8 bytes plus
  // 1000 frames of 2 channels and 2 bytes; MARK is a count and four 8-byte markers.
  struct Case {
    int format;
    size_t length;
    std::vector<std::pair<std::string, uint32_t>> chunks;
  } cases[] = {
      {FormatAiffc, 4156, {{"FVER", 4}, {"COMM", 38}, {"MARK", 34}, {"INST", 20}, {"SSND", 4008}}},
      {FormatAiff, 4124, {{"COMM", 18}, {"MARK", 34}, {"INST", 20}, {"SSND", 4008}}},
  };
  TempDir dir;
  std::vector<int16_t> samples(2000);
  // The ramp starts at -20000 and passes 32767 at index 1703, where the cast wraps it to negative
  // values, so both signs and many byte patterns are covered.
  for (int i = 0; i < 2000; ++i) samples[size_t(i)] = int16_t(i * 31 - 20000);
  for (auto& c : cases) {
    SCOPED_TRACE(c.format);
    std::string path = dir.file("out.aif");
    AFfilesetup* s = AFnewfilesetup();
    // Only the format is set. The defaults of the setup supply 2 channels, 16 bits and 44100, so
    // the 2000 samples are 1000 frames.
    AFinitfilefmt(s, c.format);
    AFfilehandle* h = AFopenfile(path.c_str(), "w", s);
    AFfreefilesetup(s);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(AFwriteframes(h, DEFAULT_TRACK_ID, samples.data(), 1000), 1000);
    EXPECT_EQ(AFclosefile(h), 0);

    Bytes file = readFile(path);
    ASSERT_EQ(file.size(), c.length);
    // The FORM size leaves out its own id and size field, 8 bytes.
    EXPECT_EQ(getBe32(file, 4), c.length - 8);
    EXPECT_EQ(std::string(file.begin() + 8, file.begin() + 12),
              c.format == FormatAiff ? "AIFF" : "AIFC");
    EXPECT_EQ(chunksOf(file), c.chunks);
    // COMM fields after the size patch: 2 channels, 1000 frames, 16 bits, 44100.
    size_t comm = c.format == FormatAiff ? 12 : 24;
    EXPECT_EQ(Bytes(file.begin() + long(comm) + 8, file.begin() + long(comm) + 26),
              (Bytes{0, 2, 0, 0, 0x03, 0xE8, 0, 16, 0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}));
    // INST: notes, velocities, gain, both loops of mode 0 at marker 1.
    size_t inst = comm + (c.format == FormatAiff ? 26 : 46) + 42;
    EXPECT_EQ(Bytes(file.begin() + long(inst) + 8, file.begin() + long(inst) + 28),
              (Bytes{60, 0, 0, 127, 1, 127, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 1}));
    // Samples big-endian in the file.
    EXPECT_EQ(file[c.length - 4000], uint8_t(uint16_t(samples[0]) >> 8));

    AFfilehandle* r = AFopenfile(path.c_str(), "r", nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(AFgetfilefmt(r, nullptr), c.format);
    EXPECT_EQ(AFgetframecnt(r, DEFAULT_TRACK_ID), 1000);
    // The four markers come from the default marker ids of a new setup; nothing in this test adds
    // them.
    EXPECT_EQ(r->tracks[0].markers.size(), 4u);
    std::vector<int16_t> back(2000);
    EXPECT_EQ(AFreadframes(r, DEFAULT_TRACK_ID, back.data(), 1000), 1000);
    EXPECT_EQ(back, samples);
    AFclosefile(r);
  }
}

TEST(Aiff, UnclosedFileStillOpens) {
  // A writer that never closed leaves zero sizes; the file opens with no frames.
  TempDir dir;
  std::string path = dir.file("open.aifc");
  AFfilesetup* s = AFnewfilesetup();
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  // The handle gets a duplicate because closing it closes its descriptor; fd itself stays with the
  // test and is closed below.
  AFfilehandle* w = AFopenfd(dup(fd), "w", s);
  ASSERT_NE(w, nullptr);
  // Taken while the writer is still open, since closing it would complete the header. This is what
  // a program that stopped at this point would leave behind.
  Bytes header = readFile(path);
  AFclosefile(w);
  AFfreefilesetup(s);
  close(fd);
  // The close above has changed the file at this path, so the saved bytes are put back over it.
  writeFile(path, header);
  ErrorCapture errors;
  AFfilehandle* r = AFopenfile(path.c_str(), "r", nullptr);
  ASSERT_NE(r, nullptr) << errors.joined();
  // The setup was left at its default format, which is AIFF-C.
  EXPECT_EQ(AFgetfilefmt(r, nullptr), FormatAiffc);
  EXPECT_EQ(AFgetframecnt(r, DEFAULT_TRACK_ID), 0);
  AFclosefile(r);
}

}  // namespace
