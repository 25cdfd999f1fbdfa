// What a render wrangler waits for, as whole runs of the real program:
//  - pixmo --verify over 100 frames of 2048 x 1556 (run-length coded, matte): frames per second
//    with one worker, with two and with one per core;
//  - pixmo -c -v over 1000 native files in one call against head -q -c 8200 over the same
//    files in one call (both one process), and pixmo called once per file in a shell loop
//    against head called the same way.
// The sides run in turns round by round (their order swapped every round); figures are the
// medians [min..max] of the rounds' own ratios, and the last line says whether every target
// was met.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/process.h"
#include "rounds.h"

namespace {

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Seconds the shell command took; negative when it failed (an exit status other than `expect`).
double Time(const std::string& command, int expect = 0) {
  auto t0 = std::chrono::steady_clock::now();
  int raw = std::system(command.c_str());
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (!WIFEXITED(raw) || WEXITSTATUS(raw) != expect) return -1;
  return s;
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string a, b, c;
  in >> a >> b >> c;
  return a + " " + b + " " + c;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  char tmpl[] = "/tmp/pixmo-bench-verify-XXXXXX";
  const std::filesystem::path dir = mkdtemp(tmpl);
  const std::string bin = ExecutableFolder();
  const std::string pixmo = Quote(bin + "pixmo"), samplegen = Quote(bin + "samplegen");
  const long cores = std::max(1L, sysconf(_SC_NPROCESSORS_ONLN));
  int status = 0;

  // 100 film frames.
  const std::string frames = Quote((dir / "film").string());
  if (Time(samplegen + " -W 2048 -H 1556 -c 1 -o " + frames + ".#### -n 1 100") < 0) {
    std::fprintf(stderr, "bench_verify: samplegen failed\n");
    return 1;
  }
  // One worker, two (the smallest machine it is meant for) and one per core, in turns.
  bench::Targets targets;
  bench::Spread one, twoRatio, allRatio;
  bool verifyFailed = false;
  for (int r = 0; r < runs; ++r) {
    const std::string run = " " + pixmo + " --verify " + frames + ". >/dev/null";
    const std::string counts[3] = {"1", "2", std::to_string(cores)};
    double t[3];
    for (int k = 0; k < 3; ++k) {
      const int i = r % 2 ? 2 - k : k;
      t[i] = Time("PIXMO_VERIFY_WORKERS=" + counts[i] + run);
      verifyFailed |= t[i] < 0;
    }
    one.add(100 / t[0]);
    twoRatio.add(t[0] / t[1]);
    allRatio.add(t[0] / t[2]);
  }
  if (verifyFailed) {
    std::fprintf(stderr, "bench_verify: a verify run failed\n");
    targets.Check("verify runs without failure", 0, ">=", 1);
    status = 1;
  } else {
    std::printf(
        "verify 100 frames 2048x1556 RLE: 1 worker %s; 2 workers %s the rate of one %s, %ld "
        "workers %s; %d rounds; load %s\n",
        one.text(" frames/s").c_str(), twoRatio.text().c_str(),
        targets.Check("2 verify workers / 1", twoRatio.median(), ">=", 1.7).c_str(), cores,
        allRatio.text().c_str(), runs, Load().c_str());
  }
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  // 1000 small native files of a few dozen kilobytes.
  if (Time(samplegen + " -W 160 -H 120 -p noise -c 1 -o " + Quote((dir / "d").string()) +
           ".#### -n 1 1000") < 0) {
    std::fprintf(stderr, "bench_verify: samplegen failed\n");
    return 1;
  }
  const std::string names = Quote(dir.string()) + "/d.*";
  // Both sides in one process each; then one process per file, as scripts call it: what a
  // text job pays for starting.
  bench::Spread describe, each;
  bool describeFailed = false;
  double headMs = 0, pixmoMs = 0;
  const int describeRounds = 3 * runs;
  for (int r = 0; r < describeRounds; ++r) {
    const std::string ours = pixmo + " -c -v " + names + " >/dev/null 2>&1";
    const std::string peer = "head -q -c 8200 " + names + " >/dev/null";
    double a, b;
    if (r % 2 == 0) {
      a = Time(ours);
      b = Time(peer);
    } else {
      b = Time(peer);
      a = Time(ours);
    }
    describeFailed |= a < 0 || b < 0;
    describe.add(a / b);
    pixmoMs += a * 1000 / describeRounds;
    headMs += b * 1000 / describeRounds;
    const std::string loopOurs =
        "for f in " + names + "; do " + pixmo + " -c -v \"$f\"; done >/dev/null 2>&1";
    const std::string loopPeer = "for f in " + names + "; do head -c 8200 \"$f\"; done >/dev/null";
    if (r % 2 == 0) {
      a = Time(loopOurs);
      b = Time(loopPeer);
    } else {
      b = Time(loopPeer);
      a = Time(loopOurs);
    }
    describeFailed |= a < 0 || b < 0;
    each.add(a / b);
  }
  if (describeFailed) {
    std::fprintf(stderr, "bench_verify: a describe run failed\n");
    targets.Check("describe runs without failure", 0, ">=", 1);
    status = 1;
  } else {
    std::printf(
        "describe 1000 native files, one process each side: pixmo -c -v %.1f ms, head -q -c 8200 "
        "%.1f ms (means), pixmo / head %s %s; one process per file in a shell loop: pixmo / head "
        "%s; %d rounds; load %s\n",
        pixmoMs, headMs, describe.text().c_str(),
        targets.Check("pixmo -c -v / head -q over 1000 files", describe.median(), "<=", 1.5)
            .c_str(),
        each.text().c_str(), describeRounds, Load().c_str());
  }
  std::filesystem::remove_all(dir);
  targets.Verdict("bench_verify");
  return status;
}
