// Whole-process times of the converters on a 2K render-like picture, each against a peer in
// turns round by round: rendex reading a PNG and an EXR (made with samplegen and morphix)
// against pictrans reading the same files, and morphix writing float OpenEXR against
// oiiotool doing the same conversion; a 1920x1080 half/zip OpenEXR against an earlier rendex
// named by PIXMO_BENCH_REFERENCE_RENDEX (a build of another revision), when it is set.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rounds.h"

// Times whole child processes, start-up and exit included. timed runs one program with its stdin
// and stdout on files, and best keeps the fastest of several such runs. main first creates a
// source picture with samplegen, has morphix turn it into a PNG and an EXR, and then times rendex
// and pictrans on each.
extern char** environ;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBin = PIXMO_BIN_DIR;

struct Times {
  double wall = -1, cpu = -1;  // milliseconds; cpu is user + system of the process
};

// Runs a program with stdin and stdout on files; wall -1 on failure.
Times timed(const std::vector<std::string>& args, const char* in, const char* out) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  auto t0 = Clock::now();
  pid_t pid;
  int status = -1;
  struct rusage usage {};
  if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ) == 0)
    wait4(pid, &status, 0, &usage);
  Times t;
  t.wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  t.cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
          (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
  posix_spawn_file_actions_destroy(&fa);
  if (status != 0) t.wall = -1;
  return t;
}

// Whole-process wall times of two commands in turns, round by round.
bench::Paired alternate(int rounds, const std::vector<std::string>& ours, const char* oursIn,
                        const std::vector<std::string>& peer, const char* peerIn, const char* out,
                        bool& failed) {
  return bench::Alternate(
      rounds, [&] { failed |= timed(ours, oursIn, out).wall < 0; },
      [&] { failed |= timed(peer, peerIn, out).wall < 0; });
}

}  // namespace

int main() {
  char dir[] = "/tmp/pixmo-bench-rendex-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string d = dir, src = d + "/src.iff";
  // A render-like picture: soft orbs under a soft-edged matte.
  if (timed({kBin + "/samplegen", "-p", "orbs", "-W", "2048", "-H", "1556"}, "/dev/null",
            src.c_str())
          .wall < 0) {
    fprintf(stderr, "bench: samplegen failed\n");
    return 1;
  }
  bench::Targets targets;
  bool failed = false;
  for (const char* type : {"png", "exr"}) {
    std::string file = d + "/frame." + type, out = d + "/out.iff";
    if (timed({kBin + "/morphix", "-t", type, file}, src.c_str(), "/dev/null").wall < 0) {
      fprintf(stderr, "bench: morphix -t %s failed\n", type);
      return 1;
    }
    const bench::Paired p = alternate(5, {kBin + "/rendex", file}, "/dev/null",
                                      {kBin + "/pictrans", "-s", "-B", file, "stdout"}, "/dev/null",
                                      out.c_str(), failed);
    printf(
        "2048x1556 %s read: rendex %6.0f ms, pictrans %6.0f ms, rendex / pictrans %s "
        "(whole process, wall, 5 rounds)\n",
        type, p.oursMs.median(), p.peerMs.median(), p.ratio.text().c_str());
  }
  // Writing OpenEXR: morphix from the native picture against oiiotool converting the same
  // picture from an uncompressed TIFF, both to float zip-compressed OpenEXR.
  const std::string tiff = d + "/frame.tif", exr = d + "/out.exr";
  const std::vector<std::string> oiiotool = {
      "/usr/bin/oiiotool", d + "/frame.png", "--compression", "none", "-o", tiff};
  if (timed(oiiotool, "/dev/null", "/dev/null").wall < 0) {
    printf("morphix -t exr against oiiotool: no oiiotool (openimageio-tools)\n");
    targets.Check("morphix -t exr / oiiotool (not measured)", 1e9, "<=", 1.0);
  } else {
    const bench::Paired p =
        alternate(7, {kBin + "/morphix", "-t", "exr", exr}, src.c_str(),
                  {"/usr/bin/oiiotool", tiff, "-d", "float", "--compression", "zip", "-o", exr},
                  "/dev/null", "/dev/null", failed);
    printf(
        "2048x1556 to float OpenEXR: morphix %6.0f ms, oiiotool %6.0f ms, morphix / oiiotool "
        "%s %s (wall, 7 rounds)\n",
        p.oursMs.median(), p.peerMs.median(), p.ratio.text().c_str(),
        targets.Check("morphix -t exr / oiiotool", p.ratio.median(), "<=", 1.0).c_str());
  }
  // The frame size and sample type renders come in: half, zip, 1920x1080.
  const std::string hd = d + "/hd.exr", hdPng = d + "/hd.png";
  const char* reference = getenv("PIXMO_BENCH_REFERENCE_RENDEX");
  if (timed({kBin + "/samplegen", "-p", "orbs", "-W", "1920", "-H", "1080"}, "/dev/null",
            src.c_str())
              .wall < 0 ||
      timed({kBin + "/morphix", "-t", "png", hdPng}, src.c_str(), "/dev/null").wall < 0 ||
      timed({"/usr/bin/oiiotool", hdPng, "-d", "half", "--compression", "zip", "-o", hd},
            "/dev/null", "/dev/null")
              .wall < 0) {
    printf("1920x1080 half/zip OpenEXR: no fixture (oiiotool missing?)\n");
  } else if (!reference || !*reference) {
    printf("1920x1080 half/zip OpenEXR: set PIXMO_BENCH_REFERENCE_RENDEX to compare\n");
  } else {
    const std::string out = d + "/out.iff";
    const bench::Paired p = alternate(9, {kBin + "/rendex", hd}, "/dev/null", {reference, hd},
                                      "/dev/null", out.c_str(), failed);
    printf(
        "1920x1080 half/zip OpenEXR: rendex %s, reference %s, rendex / reference %s (whole "
        "process, wall, 9 rounds)\n",
        p.oursMs.text(" ms").c_str(), p.peerMs.text(" ms").c_str(), p.ratio.text().c_str());
  }
  unlink(hd.c_str());
  unlink(hdPng.c_str());
  if (failed) {
    printf("bench_rendex: a converter failed during the rounds\n");
    targets.Check("converter runs without failure", 0, ">=", 1);
  }
  std::string cleanup = d + "/";
  for (const char* n : {"src.iff", "frame.png", "frame.exr", "frame.tif", "out.iff", "out.exr"})
    unlink((cleanup + n).c_str());
  rmdir(dir);
  targets.Verdict("bench_rendex");
  return 0;
}
