/*
 * Decides whether a file can be the sound track and, when it cannot, words the reason; an empty
 * string means no objection. trackFileProblem makes the system's checks first, then opens the file
 * with the audio library while a hook gathers the library's error reports in g_reports. A failed
 * open is explained from the header and those reports. A successful one goes through
 * inspectTrackFile and then frameLayoutProblem, which reads the header again by name.
 */
#include "sound/track_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "audiofile/af.h"

// The facts are filled as the checks go, so after a refusal the later ones may still hold what the
// caller passed in. Rely on them only when the result is empty.
std::string inspectTrackFile(AFfilehandle* h, TrackFileFacts& f) {
  f.channels = AFgetchannels(h, DEFAULT_TRACK_ID);
  if (f.channels != 1 && f.channels != 2 && f.channels != 4)
    return "only 1, 2 or 4 channels can be played";
  int width = 0;
  AFgetsampfmt(h, DEFAULT_TRACK_ID, &f.sampleFormat, &width);
  if (width <= 8)
    f.bytes = 1;
  else if (width <= 16)
    f.bytes = 2;
  else if (width <= 24)
    f.bytes = 3;
  else
    return "samples wider than 24 bits cannot be played";
  f.frames = AFgetframecnt(h, DEFAULT_TRACK_ID);
  f.rate = AFgetrate(h, DEFAULT_TRACK_ID);
  f.fileFormat = AFgetfilefmt(h, nullptr);
  if (f.frames == -1 || f.rate < 0 || f.fileFormat == -1)
    return "not a sound file that can be played";
  if (f.rate == 0) return "the sample rate is 0";
  // NaN and infinity fail both tests.
  if (!(f.rate >= 1 && f.rate <= kMaxTrackRate)) {
    char text[96];
    std::snprintf(text, sizeof text, "a sample rate of %g Hz cannot be played (1 to %g Hz)", f.rate,
                  kMaxTrackRate);
    return text;
  }
  if (f.frames == 0) return "the file holds no sound (0 frames)";
  return {};
}

std::string notARegularFile(const char* name) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes.
  if (stat(name, &st) != 0) return std::strerror(errno);
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return {};
}

namespace {

std::vector<std::pair<int, std::string>> g_reports;
// Trailing newlines and spaces go, so that the text can end a message as it stands; a null message
// is kept as an empty text.
void keepReport(int code, const char* message) {
  std::string text = message ? message : "";
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  g_reports.emplace_back(code, text);
}

const char* WaveCodingName(int tag) {
  static const struct {
    int tag;
    const char* name;
  } kNames[] = {{2, "MS ADPCM"},     {3, "IEEE float"},  {6, "A-law"},   {7, "mu-law"},
                {0x11, "IMA ADPCM"}, {0x31, "GSM 6.10"}, {0x50, "MPEG"}, {0x55, "MPEG layer 3"}};
  for (const auto& n : kNames)
    if (n.tag == tag) return n.name;
  return nullptr;
}

// A coding the header names that the library does not decode; empty when it is not that.
std::string UnsupportedCoding(const char* name) {
  AFheaderinfo info;
  if (AFreadheaderinfo(name, &info) != 0) return {};
  char text[96];
  // Tag 1 is plain PCM. The tag prints in decimal, so 0x55 gives "WAVE format 85 (MPEG layer 3) is
  // not supported".
  if (info.fileFormat == FormatRiffWave && info.waveTag != 1) {
    if (const char* coding = WaveCodingName(info.waveTag))
      std::snprintf(text, sizeof text, "WAVE format %d (%s) is not supported", info.waveTag,
                    coding);
    else
      std::snprintf(text, sizeof text, "WAVE format %d is not supported", info.waveTag);
    return text;
  }
  if (info.fileFormat == FormatAiffc && std::strcmp(info.compression, "NONE") != 0) {
    std::snprintf(text, sizeof text, "AIFF-C compression %s is not supported", info.compression);
    return text;
  }
  return {};
}

// The first report that says something beyond the operation's name, else the first.
std::string FirstTellingReport() {
  // A report such as "read: bad chunk" has its colon at 4, and 6 is below its length of 15, so it
  // is returned; "read failed" is passed over.
  for (const auto& [code, text] : g_reports) {
    const size_t colon = text.find(": ");
    if (colon != std::string::npos && colon + 2 < text.size()) return text;
  }
  return g_reports.empty() ? std::string() : g_reports.front().second;
}

}  // namespace

std::string trackFileProblem(const char* name) {
  if (!name || !*name) return "no file name";
  // This comes before fopen because opening a named pipe for reading would wait for a writer.
  if (std::string why = notARegularFile(name); !why.empty()) return why;
  if (FILE* f = std::fopen(name, "rb")) {
    std::fclose(f);
  } else {
    return std::strerror(errno);
  }
  // The list outlives the call, so reports about an earlier file must go first. The hook is
  // swapped in for the open alone.
  g_reports.clear();
  const AFerrorhook before = AFseterrorhook(keepReport);
  AFfilehandle* h = AFopenfile(name, "r", nullptr);
  AFseterrorhook(before);
  if (!h) {
    // The most specific reason wins: a named coding, then a library report, then the missing data
    // chunk, then the general text.
    if (std::string coding = UnsupportedCoding(name); !coding.empty()) return coding;
    const std::string report = FirstTellingReport();
    if (!report.empty()) return report;
    // The library fails a WAVE file without sound data without a word.
    AFheaderinfo info;
    if (AFreadheaderinfo(name, &info) == 0 && info.fileFormat == FormatRiffWave && info.frames < 0)
      return "the WAVE file has no data chunk";
    return "cannot be read";
  }
  // Reports of a file that opened (a streamed file's sizes) are warnings, not the reason.
  TrackFileFacts facts;
  const std::string why = inspectTrackFile(h, facts);
  AFclosefile(h);
  return why.empty() ? frameLayoutProblem(name) : why;
}

std::string frameLayoutProblem(const char* name) {
  AFheaderinfo info;
  if (!name || AFreadheaderinfo(name, &info) != 0 || info.fileFormat != FormatRiffWave ||
      info.waveTag != 1)
    return {};
  // Bytes in one frame, with each sample rounded up to whole bytes: 2 channels of 12 bits give 2 *
  // (19 / 8) = 4.
  const int bytes = info.channels * ((info.sampleWidth + 7) / 8);
  if (info.blockAlign == bytes) return {};
  char text[128];
  std::snprintf(text, sizeof text,
                "the fmt chunk's block align of %d bytes does not fit %d channels of %d bits",
                info.blockAlign, info.channels, info.sampleWidth);
  return text;
}
