// pixmo --verify and --json on generated sequences with every kind of fault.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include <sys/stat.h>

#include "run_pixmo.h"
#include "temp_dir.h"

using nlohmann::json;

namespace {

std::string Samplegen() { return Quote(std::string(PIXMO_BIN_DIR) + "/samplegen"); }

std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(json::parse(line));
  return lines;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Verify : ::testing::Test {
  TempDir dir;
  json damagedRect;  // the rectangle of the tile spoiled in frame 5

  void Generate(const std::string& args) {
    ASSERT_EQ(std::system((Samplegen() + " " + args).c_str()), 0) << args;
  }

  // Eight frames of 32 x 16, run-length coded: 3 deleted, 4 cut short, 5 with a run that
  // overruns its plane, 6 of another size, 7 no image at all.
  void MakeFaultySequence() {
    Generate("-W 32 -H 16 -p shape -c 1 -o " + Quote(dir / "shot") + " -n 1 8");
    std::filesystem::remove(dir / "shot.3");
    std::string four = ReadFile(dir / "shot.4");
    dir.touch("shot.4", four.substr(0, four.size() / 2));

    std::string five = ReadFile(dir / "shot.5");
    const size_t at = five.find("RGBA");
    ASSERT_NE(at, std::string::npos);
    const auto byte = [&](size_t i) { return uint32_t(uint8_t(five[i])); };
    const uint32_t size =
        byte(at + 4) << 24 | byte(at + 5) << 16 | byte(at + 6) << 8 | byte(at + 7);
    damagedRect = {byte(at + 8) << 8 | byte(at + 9), byte(at + 10) << 8 | byte(at + 11),
                   byte(at + 12) << 8 | byte(at + 13), byte(at + 14) << 8 | byte(at + 15)};
    // Runs of 127 samples: no plane of the tile (512 samples) ends on a run boundary.
    for (size_t i = at + 16; i + 1 < at + 8 + size; i += 2) {
      five[i] = char(0xFE);
      five[i + 1] = 0x20;
    }
    dir.touch("shot.5", five);

    Generate("-W 16 -H 16 -p shape -c 1 -o " + Quote(dir / "shot.6"));
    dir.touch("shot.7", "not an image at all\n");
  }
};

TEST_F(Verify, EachFaultIsReportedWithItsFrameAndTheSummary) {
  MakeFaultySequence();
  const char* summary =
      "8 frames: 3 ok, 1 missing (3), 1 unreadable (7), 1 truncated (4), 1 damaged (5), 1 "
      "different (6)";
  for (const char* workers : {"1", "2", "3"}) {
    SCOPED_TRACE(workers);
    RunResult r =
        RunPixmo(dir.path, "--verify shot.", "", std::string("PIXMO_VERIFY_WORKERS=") + workers);
    EXPECT_EQ(r.status, 1) << r.err;
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 9u) << r.out;
    const std::string rect = std::to_string(damagedRect[0].get<int>()) + "," +
                             std::to_string(damagedRect[1].get<int>()) + "-" +
                             std::to_string(damagedRect[2].get<int>()) + "," +
                             std::to_string(damagedRect[3].get<int>());
    struct Case {
      const char* start;
      std::string rest;  // what follows, when it is fixed
    } cases[] = {
        {"shot.1: ok", ""},
        {"shot.2: ok", ""},
        {"shot.3: missing", ""},
        {"shot.4: truncated: (", "?"},
        {"shot.5: damaged: 1 tile at ", rect},
        {"shot.6: different: 16x16, 4 channels against 32x16, 4 channels of shot.1", ""},
        {"shot.7: unreadable: ", "?"},
        {"shot.8: ok", ""},
    };
    for (size_t i = 0; i < 8; ++i) {
      const std::string expect = cases[i].start + (cases[i].rest == "?" ? "" : cases[i].rest);
      if (cases[i].rest == "?")
        EXPECT_EQ(lines[i].rfind(expect, 0), 0u) << lines[i];
      else
        EXPECT_EQ(lines[i], expect);
    }
    EXPECT_EQ(lines[8], summary);
  }
}

TEST_F(Verify, JsonCarriesTheSameResults) {
  MakeFaultySequence();
  RunResult r = RunPixmo(dir.path, "--verify --json shot.");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 9u) << r.out;
  const char* statuses[] = {"ok",      "ok",        "missing",    "truncated",
                            "damaged", "different", "unreadable", "ok"};
  for (size_t i = 0; i < 8; ++i) {
    const json& o = objects[i];
    EXPECT_EQ(o.at("file"), "shot." + std::to_string(i + 1));
    EXPECT_EQ(o.at("frame"), std::to_string(i + 1));
    EXPECT_EQ(o.at("status"), statuses[i]) << o;
  }
  EXPECT_EQ(objects[0].at("image").at("width"), 32);
  EXPECT_EQ(objects[0].at("image").at("compression"), "RLE");
  // The text chunks come along, as in the descriptions: samplegen dates its pictures.
  ASSERT_TRUE(objects[0].contains("texts")) << objects[0];
  EXPECT_EQ(objects[0].at("texts").at(0).at("chunk"), "DATE");
  EXPECT_FALSE(objects[0].at("texts").at(0).at("text").get<std::string>().empty());
  EXPECT_EQ(objects[2].at("error"), "No such file or directory");
  EXPECT_EQ(objects[3].at("error").get<std::string>().front(), '(');
  EXPECT_EQ(objects[4].at("damagedTiles"), 1);
  EXPECT_EQ(objects[4].at("damagedRects"), json::array({damagedRect}));
  EXPECT_EQ(objects[5].at("image").at("width"), 16);
  EXPECT_EQ(objects[5].at("firstImage").at("width"), 32);
  EXPECT_EQ(objects[5].at("firstFrame"), "shot.1");

  const json& s = objects[8].at("summary");
  EXPECT_EQ(s.at("frames"), 8);
  EXPECT_EQ(s.at("allOk"), false);
  EXPECT_EQ(s.at("byStatus").at("missing"), json::array({"3"}));
  EXPECT_EQ(s.at("byStatus").at("ok"), json::array({"1", "2", "8"}));
}

TEST_F(Verify, CleanSequencesAndPlainFilesPass) {
  Generate("-W 24 -H 8 -z -o " + Quote(dir / "clean.####") + " -n 1 4");
  Generate("-W 12 -H 8 -c 2 -o " + Quote(dir / "plain.iff"));
  Generate("-W 12 -H 8 -o " + Quote(dir / "loose") + " -n 1 2");
  struct Case {
    const char* args;
    const char* summary;
  } cases[] = {
      {"--verify clean.", "4 frames: 4 ok"},
      {"--verify -n 2 4 2 clean.#", "2 frames: 2 ok"},
      {"--verify -n 1 4 1 clean.# plain.iff", "5 frames: 5 ok"},
      {"-n 1 2 1 --verify clean.#", "2 frames: 2 ok"},
      {"--verify plain.iff", "1 frame: 1 ok"},
      // The plain file is compared with nothing: it is a group of its own.
      {"--verify clean.0001 plain.iff", "2 frames: 1 ok, 1 different (plain.iff)"},
      {"--verify -n 1 5 1 clean.#", "5 frames: 4 ok, 1 missing (5)"},
      // A pattern without a range takes the frames on disk; a later range keeps its own padding.
      {"--verify clean.#", "4 frames: 4 ok"},
      {"--verify loose.# -n 1 1 1 clean.#", "3 frames: 3 ok"},
      {"--verify nothing.#", "1 frame: 0 ok, 1 missing (nothing.#)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = RunPixmo(dir.path, c.args);
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_FALSE(lines.empty()) << r.err;
    EXPECT_EQ(lines.back(), c.summary);
    const bool ok = std::string(c.summary).find(',') == std::string::npos;
    EXPECT_EQ(r.status, ok ? 0 : 1);
  }
}

// A sound file given to --verify is said to be one, unreadable as an image is, without an image
// reader's (or a converter's) words; as a frame of a sequence too.
TEST_F(Verify, SoundFilesAreSaidToBeSoundFiles) {
  Generate("-W 16 -H 8 -o " + Quote(dir / "f") + " -n 1 3");
  const std::string sox = "cd " + Quote(dir.path.string()) + " && sox -n -r 8000 -c 1 ";
  ASSERT_EQ(std::system((sox + "take.wav synth 0.1 sine 440").c_str()), 0);
  ASSERT_EQ(std::system((sox + "take.aiff synth 0.1 sine 440").c_str()), 0);
  ASSERT_EQ(std::system((sox + "-t aifc take.aifc synth 0.1 sine 440").c_str()), 0);
  ASSERT_EQ(std::system((sox + "-t wav f.2 synth 0.1 sine 440").c_str()), 0);
  struct Case {
    const char* args;
    std::vector<std::string> lines;
  } cases[] = {
      {"--verify take.wav take.aiff take.aifc",
       {"take.wav: unreadable: a sound file (WAVE), not an image",
        "take.aiff: unreadable: a sound file (AIFF), not an image",
        "take.aifc: unreadable: a sound file (AIFF-C), not an image",
        "3 frames: 0 ok, 3 unreadable (take.wav, take.aiff, take.aifc)"}},
      {"--verify f.",
       {"f.1: ok", "f.2: unreadable: a sound file (WAVE), not an image", "f.3: ok",
        "3 frames: 2 ok, 1 unreadable (2)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = RunPixmo(dir.path, c.args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Lines(r.out), c.lines) << r.err;
  }
}

// What a farm leaves behind when a render never started writing: an empty file, or a named
// pipe nobody writes to; both are judged from the file system without waiting.
TEST_F(Verify, EmptyFilesAndPipesAreJudgedWithoutReading) {
  Generate("-W 16 -H 8 -o " + Quote(dir / "f") + " -n 1 3");
  dir.touch("f.2", "");
  std::filesystem::remove(dir / "f.3");
  ASSERT_EQ(mkfifo((dir / "f.3").c_str(), 0600), 0);
  for (const char* workers : {"1", "2"}) {
    SCOPED_TRACE(workers);
    RunResult r =
        RunPixmo(dir.path, "--verify f.", "", std::string("PIXMO_VERIFY_WORKERS=") + workers);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{"f.1: ok", "f.2: truncated: empty file",
                                        "f.3: unreadable: not a regular file",
                                        "3 frames: 1 ok, 1 unreadable (3), 1 truncated (2)"}));
  }
}

// A picture in another format that its converter cannot read: the converter's own reason is
// the frame's error, not the broken pipe it leaves behind.
TEST_F(Verify, AConvertersReasonIsTheFramesError) {
  Generate("-W 64 -H 48 -p shape | " + Quote(std::string(PIXMO_BIN_DIR) + "/morphix") + " -t png " +
           Quote(dir / "whole.png"));
  const std::string whole = ReadFile(dir / "whole.png");
  dir.touch("cut.png", whole.substr(0, 150));
  std::string bad = whole;
  bad[20] = char(~bad[20]);  // the header's width: its checksum no longer matches
  dir.touch("bad.png", bad);
  RunResult r = RunPixmo(dir.path, "--verify whole.png cut.png bad.png");
  EXPECT_EQ(r.status, 1) << r.err;
  const std::vector<std::string> lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "whole.png: ok");
  EXPECT_EQ(lines[1].rfind("cut.png: truncated: rendex: cut.png: file ends early: ", 0), 0u)
      << lines[1];
  EXPECT_EQ(lines[2].rfind("bad.png: unreadable: rendex: ", 0), 0u) << lines[2];
}

// A frame still being written when -w starts on it: it ends ok once the writer finishes, and
// without -w the same cut frame is truncated.
TEST_F(Verify, WaitingForAFrameStillBeingWritten) {
  Generate("-W 64 -H 64 -p shape -c 1 -o " + Quote(dir / "live") + " -n 1 3");
  const std::string whole = ReadFile(dir / "live.2");
  const std::string cut = whole.substr(0, whole.size() / 3);
  for (const char* workers : {"1", "2"}) {
    SCOPED_TRACE(workers);
    dir.touch("live.2", cut);
    RunResult r =
        RunPixmo(dir.path, "--verify live.", "", std::string("PIXMO_VERIFY_WORKERS=") + workers);
    EXPECT_EQ(Lines(r.out).back(), "3 frames: 2 ok, 1 truncated (2)");

    dir.touch("live.2", cut);
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(400));
      std::ofstream(dir / "live.2", std::ios::binary | std::ios::app) << whole.substr(cut.size());
    });
    r = RunPixmo(dir.path, "--verify -w live.", "", std::string("PIXMO_VERIFY_WORKERS=") + workers);
    writer.join();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(Lines(r.out).back(), "3 frames: 3 ok");
  }
}

TEST_F(Verify, UsageErrorsEndWithStatusTwo) {
  for (const char* args : {"--verify", "--verify -n 1 2", "--verify -b x", "--verify -n 1 2 1",
                           "--json", "--verify --bogus x"}) {
    SCOPED_TRACE(args);
    RunResult r = RunPixmo(dir.path, args);
    EXPECT_EQ(r.status, std::string(args) == "--json" ? 1 : 2);
    const bool unknown = std::string(args).find("--bogus") != std::string::npos;
    EXPECT_NE(r.err.find(unknown ? "unknown option --bogus" : "usage:"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(Verify, DescriptionsAsJson) {
  Generate("-W 24 -H 8 -z -c 1 -o " + Quote(dir / "a.iff"));
  dir.touch("broken.iff", std::string("FOR4\0\0\0\x40"
                                      "CIMGXTRA",
                                      16));
  const std::string text = RunPixmo(dir.path, "-c -v a.iff").out;

  RunResult r = RunPixmo(dir.path, "--json -c a.iff missing.iff broken.iff");
  EXPECT_EQ(r.status, 0);
  std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 3u) << r.out;
  const json& a = objects[0];
  EXPECT_EQ(a.at("file"), "a.iff");
  EXPECT_EQ(a.at("ok"), true);
  const json& image = a.at("images").at(0);
  EXPECT_EQ(image.at("width"), 24);
  EXPECT_EQ(image.at("height"), 8);
  EXPECT_EQ(image.at("flags"), json::array({"color", "matte", "zbuf"}));
  EXPECT_EQ(image.at("compression"), "RLE");
  EXPECT_EQ(image.at("depth"), "8 bits");
  EXPECT_EQ(image.at("z"), true);
  EXPECT_EQ(a.at("texts").at(0).at("chunk"), "DATE");
  // The date is the one the text description shows.
  EXPECT_NE(text.find(a.at("texts").at(0).at("text").get<std::string>()), std::string::npos);
  EXPECT_FALSE(a.contains("chunks"));
  EXPECT_EQ(objects[1].at("error"), "No such file or directory");
  EXPECT_EQ(objects[2].at("ok"), false);
  EXPECT_EQ(objects[2].at("error").get<std::string>().front(), '(');

  // -v adds the trace; the text output is gone from standard output, the count stays on
  // standard error.
  r = RunPixmo(dir.path, "--json -c -v a.iff");
  objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 1u) << r.out;
  const json& chunks = objects[0].at("chunks");
  ASSERT_GE(chunks.size(), 3u);
  EXPECT_EQ(chunks[0], json({{"depth", 0},
                             {"id", "FOR4"},
                             {"size", std::filesystem::file_size(dir / "a.iff") - 8},
                             {"type", "CIMG"}}));
  EXPECT_EQ(chunks[1].at("id"), "TBHD");
  EXPECT_EQ(r.err, "1 file(s) checked, 0 error(s)\n");
}

TEST_F(Verify, SoundDescriptionsAsJson) {
  const std::string aiff = dir / "b.aiff";
  ASSERT_EQ(std::system(("sox -n -r 22050 -c 1 -b 8 " + Quote(aiff) + " trim 0 0.01").c_str()), 0);
  RunResult r = RunPixmo(dir.path, "--json -c b.aiff");
  const std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 1u) << r.out;
  EXPECT_EQ(
      objects[0].at("sounds"),
      json::parse(
          R"([{"bits":8,"channels":1,"compression":"NONE","frames":220,"playable":true,"rate":22050}])"));
}

}  // namespace

namespace {

// A 32-bit or 16-bit big-endian field of a native file, written in place.
void Put(std::string& bytes, size_t at, uint32_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = char(value >> (8 * (size - 1 - i)));
}

// Frames that decode without an error and still hold pixels no tile wrote: the header claims
// more picture than the tiles cover, or the only tile lies outside the picture.
TEST_F(Verify, TilesThatLeavePartUncoveredOrLieOutsideAreDamage) {
  Generate("-W 8 -H 8 -c 0 -o " + Quote(dir / "whole.iff"));
  const std::string whole = ReadFile(dir / "whole.iff");
  const size_t header = whole.find("TBHD"), tile = whole.find("RGBA");
  ASSERT_NE(header, std::string::npos);
  ASSERT_NE(tile, std::string::npos);
  ASSERT_EQ(whole.substr(tile + 8, 8), std::string("\0\0\0\0\0\7\0\7", 8));  // one 8x8 tile
  std::string taller = whole, wider = whole, outside = whole;
  Put(taller, header + 12, 12, 4);  // height 12: rows 8-11 have no tile
  Put(wider, header + 8, 10, 4);    // width 10: columns 8-9 have none
  Put(outside, tile + 8, 8, 2);     // the tile at 8,8-15,15, wholly outside
  Put(outside, tile + 10, 8, 2);
  Put(outside, tile + 12, 15, 2);
  Put(outside, tile + 14, 15, 2);
  dir.touch("taller.iff", taller);
  dir.touch("wider.iff", wider);
  dir.touch("outside.iff", outside);
  struct Case {
    const char* file;
    const char* line;
  } cases[] = {
      {"whole.iff", "whole.iff: ok"},
      {"taller.iff", "taller.iff: damaged: uncovered 0,8-7,11"},
      {"wider.iff", "wider.iff: damaged: uncovered 8,0-9,7"},
      {"outside.iff",
       "outside.iff: damaged: uncovered 0,0-7,7; 1 tile outside the 8x8 picture at 8,8-15,15"},
  };
  for (const char* workers : {"1", "2"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.file) + " with workers " + workers);
      RunResult r = RunPixmo(dir.path, std::string("--verify ") + c.file, "",
                             std::string("PIXMO_VERIFY_WORKERS=") + workers);
      const std::vector<std::string> lines = Lines(r.out);
      ASSERT_EQ(lines.size(), 2u) << r.out << r.err;
      EXPECT_EQ(lines[0], c.line);
      EXPECT_EQ(r.status, std::string(c.file) == "whole.iff" ? 0 : 1);
    }
  }
  RunResult r = RunPixmo(dir.path, "--verify --json outside.iff");
  const std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 2u) << r.out;
  EXPECT_EQ(objects[0].at("status"), "damaged");
  EXPECT_EQ(objects[0].at("outsideRects"), json::parse("[[8,8,15,15]]"));
  EXPECT_EQ(objects[0].at("uncoveredRects"), json::parse("[[0,0,7,7]]"));
}

}  // namespace

namespace {

// The frame lines and summary of a run, the status appended.
std::vector<std::string> Report(const RunResult& r) {
  std::vector<std::string> lines = Lines(r.out);
  lines.push_back("status " + std::to_string(r.status));
  return lines;
}

// Every hole of a sequence whose range and step come from the disk, whichever frame is gone.
TEST_F(Verify, EveryHoleIsNamedWhicheverFrameIsMissing) {
  struct Case {
    std::vector<int> removed;
    const char* args;
    std::vector<std::string> notOk;  // the lines other than "N: ok", then the summary
  } cases[] = {
      {{2}, "shot.", {"shot.0002.iff: missing", "24 frames: 23 ok, 1 missing (2)"}},
      {{3}, "shot.", {"shot.0003.iff: missing", "24 frames: 23 ok, 1 missing (3)"}},
      {{12}, "shot.", {"shot.0012.iff: missing", "24 frames: 23 ok, 1 missing (12)"}},
      {{23}, "shot.", {"shot.0023.iff: missing", "24 frames: 23 ok, 1 missing (23)"}},
      {{2, 3, 12},
       "shot.####.iff",
       {"shot.0002.iff: missing", "shot.0003.iff: missing", "shot.0012.iff: missing",
        "24 frames: 21 ok, 3 missing (2, 3, 12)"}},
      {{2}, "shot.@@@@.iff", {"shot.0002.iff: missing", "24 frames: 23 ok, 1 missing (2)"}},
      // The ends of a range only a range can know.
      {{1}, "shot.", {"23 frames: 23 ok"}},
      {{1}, "-n 1 24 1 shot.", {"shot.0001.iff: missing", "24 frames: 23 ok, 1 missing (1)"}},
      {{24},
       "-n 1 24 1 shot.####.iff",
       {"shot.0024.iff: missing", "24 frames: 23 ok, 1 missing (24)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args + (" without " + std::to_string(c.removed[0])));
    for (const auto& f : std::filesystem::directory_iterator(dir.path)) remove(f.path());
    Generate("-W 8 -H 8 -o " + Quote(dir / "shot.####.iff") + " -n 1 24");
    for (int n : c.removed) {
      char name[32];
      std::snprintf(name, sizeof name, "shot.%04d.iff", n);
      ASSERT_TRUE(std::filesystem::remove(dir / name));
    }
    RunResult r = RunPixmo(dir.path, std::string("--verify ") + c.args);
    std::vector<std::string> notOk;
    for (const std::string& line : Lines(r.out))
      if (!line.ends_with(": ok")) notOk.push_back(line);
    EXPECT_EQ(notOk, c.notOk) << r.out << r.err;
    EXPECT_EQ(r.status, c.notOk.size() == 1 ? 0 : 1);
  }
}

// A step-2 sequence, and files beside it that share its beginning but not its form: the step
// comes from every number, the strays are listed once and are no frames.
TEST_F(Verify, StepsAndStrayFilesBesideASequence) {
  Generate("-W 8 -H 8 -o " + Quote(dir / "odd.####.iff") + " -n 1 23 2");
  std::filesystem::remove(dir / "odd.0007.iff");
  dir.touch("odd.mov", "a film");
  dir.touch("odd.iff", "no number");
  dir.touch("odd.0003.iff.tmp", "a copy in progress");
  Generate("-W 8 -H 8 -o " + Quote(dir / "all.#") + " -n 1 6");
  const std::vector<std::string> strays = {"odd.0003.iff.tmp: extra: not a frame of odd.@.iff",
                                           "odd.iff: extra: not a frame of odd.@.iff",
                                           "odd.mov: extra: not a frame of odd.@.iff"};
  struct Case {
    const char* args;
    std::vector<std::string> notOk;
  } cases[] = {
      {"odd.",
       {"odd.0007.iff: missing", strays[0], strays[1], strays[2],
        "12 frames: 11 ok, 1 missing (7)"}},
      {"odd.####.iff",
       {"odd.0007.iff: missing", "odd.0003.iff.tmp: extra: not a frame of odd.####.iff",
        "odd.iff: extra: not a frame of odd.####.iff",
        "odd.mov: extra: not a frame of odd.####.iff", "12 frames: 11 ok, 1 missing (7)"}},
      // Extras alone do not fail a sequence; numbers off a given step are extras too.
      {"all.", {"6 frames: 6 ok"}},
      {"-n 1 6 2 all.",
       {"all.0002: extra: off the step of 2 from 1", "all.0004: extra: off the step of 2 from 1",
        "all.0006: extra: off the step of 2 from 1", "3 frames: 3 ok"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    RunResult r = RunPixmo(dir.path, std::string("--verify ") + c.args);
    std::vector<std::string> notOk;
    for (const std::string& line : Lines(r.out))
      if (!line.ends_with(": ok")) notOk.push_back(line);
    EXPECT_EQ(notOk, c.notOk) << r.out << r.err;
    EXPECT_EQ(r.status, c.notOk.back().find(',') == std::string::npos ? 0 : 1);
  }
  RunResult r = RunPixmo(dir.path, "--verify --json odd.");
  const std::vector<json> objects = JsonLines(r.out);
  ASSERT_EQ(objects.size(), 16u) << r.out;
  EXPECT_EQ(objects[12], json::parse(R"({"extra": "odd.0003.iff.tmp",
                                         "why": "not a frame of odd.@.iff"})"));
  EXPECT_EQ(objects[15].at("summary").at("frames"), 12);
}

// The README's example, as a farm would leave it.
TEST_F(Verify, TheReadmeExample) {
  Generate("-W 128 -H 128 -c 1 -o " + Quote(dir / "shot") + " -n 1 24");
  std::filesystem::remove(dir / "shot.2");
  std::string cut = ReadFile(dir / "shot.17");
  dir.touch("shot.17", cut.substr(0, cut.size() / 2));
  std::string three = ReadFile(dir / "shot.3");
  // The tile of the bottom-left corner (rows count from the bottom).
  size_t tile = three.find("RGBA");
  while (tile != std::string::npos && three.substr(tile + 8, 8) != std::string("\0\0\0\0\0?\0?", 8))
    tile = three.find("RGBA", tile + 4);
  ASSERT_NE(tile, std::string::npos);
  const auto byte = [&](size_t i) { return uint32_t(uint8_t(three[i])); };
  const uint32_t size =
      byte(tile + 4) << 24 | byte(tile + 5) << 16 | byte(tile + 6) << 8 | byte(tile + 7);
  for (size_t i = tile + 16; i + 1 < tile + 8 + size; i += 2) {
    three[i] = char(0xFE);  // runs that overrun their planes
    three[i + 1] = 0x20;
  }
  dir.touch("shot.3", three);
  RunResult r = RunPixmo(dir.path, "--verify shot.");
  const std::vector<std::string> lines = Report(r);
  ASSERT_EQ(lines.size(), 26u) << r.out;
  EXPECT_EQ(lines[0], "shot.1: ok");
  EXPECT_EQ(lines[1], "shot.2: missing");
  EXPECT_EQ(lines[2], "shot.3: damaged: 1 tile at 0,0-63,63");
  EXPECT_EQ(lines[16].rfind("shot.17: truncated: ", 0), 0u) << lines[16];
  EXPECT_EQ(lines[24], "24 frames: 21 ok, 1 missing (2), 1 truncated (17), 1 damaged (3)");
  EXPECT_EQ(lines[25], "status 1");
}

}  // namespace

namespace {

// -w with --watch: frames of the range not yet written are waited for and each is reported
// once it is there; those never written are missing once the time-out has passed.
TEST_F(Verify, WatchingWaitsForFramesNotYetWritten) {
  Generate("-W 16 -H 16 -o " + Quote(dir / "later") + " -n 1 2");
  Generate("-W 16 -H 16 -o " + Quote(dir / "spare.iff"));
  const std::string frame = ReadFile(dir / "spare.iff");
  std::thread renderer([&] {
    for (int n = 3; n <= 4; ++n) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::ofstream(dir / ("later." + std::to_string(n)), std::ios::binary) << frame;
    }
  });
  for (const char* workers : {"1", "2"}) {
    SCOPED_TRACE(workers);
    RunResult r = RunPixmo(dir.path, "--verify -w --watch -n 1 4 1 later", "",
                           std::string("PIXMO_VERIFY_WORKERS=") + workers);
    if (std::string(workers) == "1") renderer.join();
    EXPECT_EQ(Lines(r.out), (std::vector<std::string>{"later.1: ok", "later.2: ok", "later.3: ok",
                                                      "later.4: ok", "4 frames: 4 ok"}))
        << r.err;
    EXPECT_EQ(r.status, 0);
  }
  RunResult r = RunPixmo(dir.path, "--verify -w --watch --watch-timeout 1 -n 1 5 1 later");
  EXPECT_EQ(Lines(r.out).back(), "5 frames: 4 ok, 1 missing (5)");
  EXPECT_EQ(r.status, 1);
  // Without -w nothing is waited for.
  r = RunPixmo(dir.path, "--verify --watch -n 1 5 1 later");
  EXPECT_EQ(Lines(r.out).back(), "5 frames: 4 ok, 1 missing (5)");
  for (const char* bad : {"--watch-timeout x", "--watch-timeout -1", "--watch-timeout"}) {
    r = RunPixmo(dir.path, std::string("--verify -w --watch ") + bad + " later.");
    EXPECT_EQ(r.status, 2) << bad;
  }
}

}  // namespace
