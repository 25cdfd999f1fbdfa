// The handle interface: identification, opening, setups, queries, transfers, positioning and
// the error texts that go with each refusal.
#include "af_test_util.h"

#include "audiofile/af_records.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Drives the public calls on real files, mostly a small mono 16-bit WAVE in which sample i has the
// value i, so a value read back also tells the position it came from. Each test makes its file in
// a temporary folder, opens it by path or by descriptor, and compares return values with the
// joined text of the captured errors. Since that text lists every report in order, it also proves
// which calls were silent. An ErrorCapture therefore starts just before the calls of interest, and
// reordering those calls changes the expected string. Two tests use a setup, one for its defaults
// and one to read and write raw data.
Bytes monoWave(int samples) {
  Bytes data;
  for (int i = 0; i < samples; ++i) le16(data, uint32_t(i));
  return riff({chunk("fmt ", fmtData(1, 1, 22050, 2, 16), false), chunk("data", data, false)});
}

// monoWave(samples) written in the folder as m.wav; its path.
std::string monoWaveFile(const TempDir& dir, int samples) {
  std::string path = dir.file("m.wav");
  writeFile(path, monoWave(samples));
  return path;
}

TEST(Interface, IdentificationOfEachFormat) {
  TempDir dir;
  // With a frame count of 0 the missing SSND chunk is accepted. The AIFF tests refuse the same
  // layout when COMM promises 4 frames.
  Bytes aiff = form("AIFF", {chunk("COMM", commData(1, 0, 16, 8000), true)});
  Bytes aifc = form("AIFC", {chunk("COMM", commDataC(1, 0, 16, 8000, "NONE", "x"), true)});
  struct Case {
    // Also used as the file name, so each row gets a file of its own.
    const char* name;
    Bytes file;
    // 1 is AIFF-C and 2 is AIFF. -2 is returned for a format that is recognized but is neither of
    // them, even for WAVE, which opens normally; -1 means nothing was recognized.
    int identified;  // AFidentifyfd
    // Empty if the open must succeed. An @ is replaced by the path before the comparison.
    const char* openError;
  } cases[] = {
      {"wave", monoWave(4), -2, ""},
      {"aiff", aiff, 2, ""},
      {"aifc", aifc, 1, ""},
      {"next", Bytes{'.', 's', 'n', 'd', 0, 0, 0, 24, 0, 0, 0, 0}, -2,
       "0:AFopenfile: WARNING NeXT .snd format not supported by audio file library\n"},
      {"sd2", Bytes{'S', 'd', '2', 'f', 1, 2, 3, 4}, -2,
       "0:AFopenfile: WARNING Sound Designer 2 format not supported by audio file library\n"},
      {"text", Bytes{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}, -1,
       "0:AFopenfile: WARNING @ does not have a recognized audio file format\n"},
      {"empty", Bytes{}, -1,
       "0:AFopenfile: WARNING @ does not have a recognized audio file format\n"},
      {"riff but not wave", Bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, -1,
       "0:AFopenfile: WARNING @ does not have a recognized audio file format\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file(c.name);
    writeFile(path, c.file);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Moves away from the start, so the call has to find the header by itself and then restore the
    // position.
    lseek(fd, 3, SEEK_SET);
    EXPECT_EQ(AFidentifyfd(fd), c.identified);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);  // position kept
    close(fd);

    ErrorCapture errors;
    AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
    std::string expected = c.openError;
    if (auto at = expected.find('@'); at != std::string::npos) expected.replace(at, 1, path);
    EXPECT_EQ(errors.joined(), expected);
    // A handle is expected exactly when no error text is, so a row cannot both open and report.
    EXPECT_EQ(h != nullptr, expected.empty());
    if (h) {
      EXPECT_EQ(AFclosefile(h), 0);
    }
  }
}

TEST(Interface, OpenRefusals) {
  ErrorCapture errors;
  // The mode is checked before the path is opened: the only report is the unrecognized mode,
  // although the folder does not exist either. The same holds for the descriptor call below, which
  // leaves descriptor 0 alone.
  EXPECT_EQ(AFopenfile("/nonexistent/never-created", "a", nullptr), nullptr);
  EXPECT_EQ(AFopenfile("/nonexistent/x.wav", "r", nullptr), nullptr);
  EXPECT_EQ(AFopenfd(0, "x", nullptr), nullptr);
  AFfilesetup* setup = AFnewfilesetup();
  EXPECT_EQ(AFopenfile("/nonexistent/x.aiff", "w", setup), nullptr);
  AFfreefilesetup(setup);
  EXPECT_EQ(AFopenfile("/tmp/never.aiff", "w", setup), nullptr);  // freed setup
  EXPECT_EQ(errors.joined(),
            "10:AFopenfile: unrecognized mode a\n"
            "|3:AFopenfile: open(/nonexistent/x.wav, O_RDONLY) returned -1\n"
            "|10:AFopenfd: unrecognized mode x\n"
            "|3:AFopenfile: open(/nonexistent/x.aiff, O_WRONLY|O_CREAT|O_TRUNC) returned -1\n"
            "|23:AFopenfile: invalid AFfilesetup argument\n");
  // The setup is checked before the file is opened, so the refused call leaves no empty file
  // behind.
  EXPECT_FALSE(std::filesystem::exists("/tmp/never.aiff"));
}

TEST(Interface, HandleNamesAndDescriptorOwnership) {
  TempDir dir;
  std::string path = monoWaveFile(dir, 4);
  int fd = open(path.c_str(), O_RDONLY);
  AFfilehandle* h = AFopenfd(fd, "r", nullptr);
  ASSERT_NE(h, nullptr);
  // A descriptor has no name, so the handle gets a fixed placeholder that depends on the mode only
  // in wording; AFopennamedfd below takes a name for use in its place.
  EXPECT_EQ(h->fileName, "<read file>");
  EXPECT_EQ(h->tracks[0].valid, AF_TRACK_MARK);
  EXPECT_EQ(AFclosefile(h), 0);
  // F_GETFD fails on a descriptor that is not open, so -1 proves that closing the handle closed it
  // too. A caller must not close it again.
  EXPECT_EQ(fcntl(fd, F_GETFD), -1);  // the library closed it

  fd = open(path.c_str(), O_RDONLY);
  h = AFopennamedfd(fd, "named", "r", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->fileName, "named");
  EXPECT_EQ(AFclosefile(h), 0);
}

TEST(Interface, CloseTwiceAndCallsOnClosedHandles) {
  TempDir dir;
  std::string path = monoWaveFile(dir, 4);
  AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->valid, AF_HANDLE_MARK);
  ErrorCapture errors;
  EXPECT_EQ(AFclosefile(h), 0);
  // Closing a closed or null handle returns -1 but reports nothing, as the empty text below
  // confirms.
  EXPECT_EQ(AFclosefile(h), -1);
  EXPECT_EQ(AFclosefile(nullptr), -1);
  EXPECT_EQ(errors.joined(), "");
  // Closing clears the mark that an open handle carries, and the later calls use it to tell that
  // the handle is no longer usable.
  EXPECT_EQ(h->valid, 0);

  // The starting values show what a refused query does to its outputs: AFgetfilefmt sets the
  // version to 0, while AFgetsampfmt leaves the format at -7.
  long version = 5;
  int fmt = -7, width = -7;
  int16_t buf[2];
  EXPECT_EQ(AFgetfilefmt(h, &version), 0);
  EXPECT_EQ(version, 0);
  EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), -1);
  EXPECT_EQ(AFgetchannels(h, DEFAULT_TRACK_ID), 0);
  EXPECT_EQ(AFgetrate(h, DEFAULT_TRACK_ID), 0.0);
  AFgetsampfmt(h, DEFAULT_TRACK_ID, &fmt, &width);
  EXPECT_EQ(fmt, -7);
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 1), 0);
  // The write returns 0 without a report: no AFwriteframes line appears in the expected text
  // below.
  EXPECT_EQ(AFwriteframes(h, DEFAULT_TRACK_ID, buf, 1), 0);
  EXPECT_EQ(AFseekframe(h, DEFAULT_TRACK_ID, 0), -1);
  EXPECT_EQ(AFgetchannels(nullptr, DEFAULT_TRACK_ID), 0);
  EXPECT_EQ(AFgetframecnt(nullptr, DEFAULT_TRACK_ID), -1);
  // A closed and a null handle give different texts in AFgetchannels, but the same one in
  // AFgetframecnt.
  EXPECT_EQ(errors.joined(),
            "1:AFgetfilefmt: invalid file handle\n"
            "|1:AFgetframecnt: invalid file handle\n"
            "|1:AFgetchannels: invalid file handle\n"
            "|1:AFgetrate: invalid file handle\n"
            "|1:AFgetsampfmt: invalid file handle\n"
            "|1:AFreadframes: null audio file descriptor\n"
            "|1:AFseekframe: null file handle\n"
            "|1:AFgetchannels: null file handle\n"
            "|1:AFgetframecnt: invalid file handle\n");
}

TEST(Interface, WrongTrackIds) {
  TempDir dir;
  std::string path = monoWaveFile(dir, 6);
  AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
  ASSERT_NE(h, nullptr);
  ErrorCapture errors;
  EXPECT_EQ(AFgetframecnt(h, 1000), -1);
  EXPECT_EQ(AFgetchannels(h, 1000), 0);
  EXPECT_EQ(AFgetrate(h, 1000), 0.0);
  EXPECT_EQ(AFseekframe(h, 1000, 0), -1);
  // Two characters are one 16-bit mono frame, so the size is right and the track id is what the
  // report names.
  EXPECT_EQ(AFwriteframes(h, 1000, "xx", 1), 0);
  EXPECT_EQ(errors.joined(),
            "24:AFgetframecnt: invalid track id 1000\n"
            "|24:AFgetchannels: invalid track id 1000\n"
            "|24:AFgetrate: invalid track id 1000\n"
            "|24:AFseekframe: no track corresponding to id 1000 in file " +
                path +
                "\n"
                "|24:AFwriteframes: no track corresponding to id 1000 in file " +
                path + "\n");
  // The read ignores the track id.
  int16_t buf[6];
  // All 6 frames are still there, so the refused seek above moved nothing.
  EXPECT_EQ(AFreadframes(h, 1000, buf, 6), 6);
  EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), 6);  // mono: frames are samples
  AFclosefile(h);
}

TEST(Interface, ReadingToTheEndAndSeeking) {
  TempDir dir;
  std::string path = monoWaveFile(dir, 10);
  AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
  ASSERT_NE(h, nullptr);
  int16_t buf[16];
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 4), 4);
  EXPECT_EQ(buf[3], 3);
  // Asks for 16 frames with 10 - 4 = 6 left. A short count is the normal sign of the end and not
  // an error.
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 16), 6);  // only what is left
  EXPECT_EQ(buf[0], 4);
  // No sample in the file is -1, so an element that still holds it was not written.
  std::fill(buf, buf + 16, int16_t(-1));
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 16), 0);
  EXPECT_EQ(buf[0], -1);  // untouched

  EXPECT_EQ(AFseekframe(h, DEFAULT_TRACK_ID, 7), 0);
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 1), 1);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(AFseekframe(h, DEFAULT_TRACK_ID, 50), 0);  // beyond the end succeeds
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 1), 0);

  ErrorCapture errors;
  // The seek returns 0 in spite of the report, so a caller can't learn of the refusal from the
  // result. The position stays at 50, which is why the next read gives 0 frames.
  EXPECT_EQ(AFseekframe(h, DEFAULT_TRACK_ID, -3), 0);  // reported, nothing moves
  EXPECT_EQ(errors.errors.size(), 1u);
  EXPECT_EQ(errors.errors[0].first, 7);
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 1), 0);
  // Having been past the end does no lasting harm: a seek back to 0 makes the data readable again.
  EXPECT_EQ(AFseekframe(h, DEFAULT_TRACK_ID, 0), 0);
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 2), 2);
  EXPECT_EQ(buf[1], 1);
  AFclosefile(h);
}

TEST(Interface, TruncatedDataDeliversWholeFramesOnly) {
  TempDir dir;
  std::string path = dir.file("cut.wav");
  Bytes data;
  for (int i = 0; i < 8; ++i) le16(data, uint32_t(i));
  // Two channels of 2 bytes make a block of 4, so the 16 data bytes are 4 frames.
  Bytes file = riff({chunk("fmt ", fmtData(1, 2, 8000, 4, 16), false), chunk("data", data, false)});
  file.resize(file.size() - 5);  // 2.x frames missing: one whole frame and half a sample
  writeFile(path, file);
  AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
  ASSERT_NE(h, nullptr);
  // The count follows the size stated in the data chunk, 16 / 4 = 4, and not the bytes that are
  // really present.
  EXPECT_EQ(AFgetframecnt(h, DEFAULT_TRACK_ID), 4);
  int16_t buf[8];
  // Cutting 5 of the 16 bytes leaves 11: two whole frames of 4 bytes, and 3 bytes that are not
  // delivered by this read or the next.
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 4), 2);
  EXPECT_EQ(buf[2], 2);
  EXPECT_EQ(AFreadframes(h, DEFAULT_TRACK_ID, buf, 4), 0);
  AFclosefile(h);
}

TEST(Interface, SetupDefaultsAndChecks) {
  AFfilesetup* s = AFnewfilesetup();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->valid, AF_SETUP_MARK);
  EXPECT_EQ(s->fileFormat, FormatAiffc);
  EXPECT_EQ(s->sampleWidth, 16);
  EXPECT_EQ(s->sampleRate, 44100.0);
  EXPECT_EQ(s->channelCount, 2);
  EXPECT_EQ(s->markerIds, (std::vector<int>{1, 2, 3, 4}));

  ErrorCapture errors;
  AFinitrate(s, DEFAULT_TRACK_ID, -1.0);
  // An invalid rate is reported and stored all the same.
  EXPECT_EQ(s->sampleRate, -1.0);
  AFinitrate(s, 1000, 8000.0);
  // Zero channels raise no report, as the expected text shows; the next call then sets the count
  // that is checked below.
  AFinitchannels(s, DEFAULT_TRACK_ID, 0);
  AFinitchannels(s, DEFAULT_TRACK_ID, 1);
  AFinitfilefmt(s, 99);
  // A known but unsupported format gives a warning with code 0, while the unknown number 99 gives
  // error 13.
  AFinitfilefmt(s, FormatNextSnd);
  AFinitfilefmt(nullptr, FormatAiff);
  AFinitfilefmt(s, FormatRawData);
  EXPECT_EQ(s->channelCount, 1);
  EXPECT_EQ(s->fileFormat, FormatRawData);
  AFfreefilesetup(s);
  // Freeing clears the mark, so the AFinitchannels call that follows is refused with error 23,
  // while freeing again or freeing null is silent.
  EXPECT_EQ(s->valid, 0);
  AFinitchannels(s, DEFAULT_TRACK_ID, 2);
  AFfreefilesetup(s);  // ignored
  AFfreefilesetup(nullptr);
  EXPECT_EQ(errors.joined(),
            "14:AFinitrate: invalid sample rate -1.000000\n"
            "|24:AFinitrate: invalid track id 1000\n"
            "|13:AFinitfilefmt: unrecognized file format 99\n"
            "|0:AFinitfilefmt: WARNING NeXT .snd format not supported by audio file library\n"
            "|23:AFinitfilefmt: null file setup\n"
            "|23:AFinitchannels: invalid file setup\n");
}

TEST(Interface, RawDataWrittenAndReadThroughASetup) {
  TempDir dir;
  std::string path = dir.file("x.raw");
  AFfilesetup* s = AFnewfilesetup();
  AFinitfilefmt(s, FormatRawData);
  AFinitchannels(s, DEFAULT_TRACK_ID, 1);
  AFfilehandle* w = AFopenfile(path.c_str(), "w", s);
  ASSERT_NE(w, nullptr);
  int16_t out[5] = {1, -2, 300, -400, 5};
  EXPECT_EQ(AFwriteframes(w, DEFAULT_TRACK_ID, out, 5), 5);
  EXPECT_EQ(AFclosefile(w), 0);
  EXPECT_EQ(readFile(path).size(), 10u);  // nothing but samples

  // A raw file has no header, so the same setup has to tell the reader the format, channel count
  // and width. With one channel of 16 bits, the 10 bytes are 5 frames.
  AFfilehandle* r = AFopenfile(path.c_str(), "r", s);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(AFgetfilefmt(r, nullptr), FormatRawData);
  EXPECT_EQ(AFgetframecnt(r, DEFAULT_TRACK_ID), 5);
  int16_t in[5] = {};
  EXPECT_EQ(AFreadframes(r, DEFAULT_TRACK_ID, in, 5), 5);
  EXPECT_EQ(std::vector<int16_t>(in, in + 5), std::vector<int16_t>(out, out + 5));
  AFclosefile(r);

  // A socket descriptor cannot seek: writes stream straight to it.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The setup is reused with only the format changed, so the channel count of 1 still applies.
  AFinitfilefmt(s, FormatSocketRawData);
  AFfilehandle* sock = AFopenfd(fds[1], "w", s);
  ASSERT_NE(sock, nullptr);
  EXPECT_EQ(AFwriteframes(sock, DEFAULT_TRACK_ID, out, 5), 5);
  EXPECT_EQ(AFclosefile(sock), 0);
  int16_t piped[6] = {};
  // Room for 12 bytes is offered, but 5 samples of 2 bytes arrive. A header or padding written to
  // the stream would show in the count.
  EXPECT_EQ(read(fds[0], piped, sizeof piped), 10);
  EXPECT_EQ(piped[2], 300);
  // Only the read end is closed here, because the write end belonged to the handle.
  close(fds[0]);
  AFfreefilesetup(s);
}

TEST(Interface, ErrorHookDefaultTextAndLongMessagesAreCut) {
  // Must come before the ErrorCapture below, which takes over the reports; here the default hook
  // is the one being tested. It adds a newline to the one already in the message.
  testing::internal::CaptureStderr();
  AFreporterror(42, "%s: something %d\n", "AFtest", 7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Audio File Library error 42:  AFtest: something 7\n\n");
  ErrorCapture errors;
  AFreporterror(1, "%s", std::string(3000, 'z').c_str());
  ASSERT_EQ(errors.errors.size(), 1u);
  // The message of 3000 characters reaches the hook cut to 1000, so a hook can't count on seeing
  // the end of a long text.
  EXPECT_EQ(errors.errors[0].second.size(), 1000u);
}

}  // namespace
