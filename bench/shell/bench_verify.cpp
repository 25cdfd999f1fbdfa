// What a render wrangler waits for, as whole runs of the real program:
//  - pixmo --verify over 100 frames of 2048 x 1556 (run-length coded, matte): frames per second
//    with one worker, with two and with one per core;
//  - pixmo -c -v over 1000 native files in one call, and called once per file in a shell loop,
//    against reading the first 8200 bytes of each with head in the same loop.
// Runs alternate between the two sides; medians are reported with the machine's load.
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

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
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
  std::vector<double> one, two, all;
  for (int r = 0; r < runs; ++r) {
    const std::string run = " " + pixmo + " --verify " + frames + ". >/dev/null";
    one.push_back(Time("PIXMO_VERIFY_WORKERS=1" + run));
    two.push_back(Time("PIXMO_VERIFY_WORKERS=2" + run));
    all.push_back(Time("PIXMO_VERIFY_WORKERS=" + std::to_string(cores) + run));
  }
  const auto anyFailed = [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end()) < 0;
  };
  if (anyFailed(one) || anyFailed(two) || anyFailed(all)) {
    std::fprintf(stderr, "bench_verify: a verify run failed\n");
    status = 1;
  } else {
    const double fpsOne = 100 / Median(one), fpsTwo = 100 / Median(two), fpsAll = 100 / Median(all);
    std::printf(
        "verify 100 frames 2048x1556 RLE: 1 worker %.1f frames/s, 2 workers %.1f frames/s (%.2fx, "
        "target >= 1.7), %ld workers %.1f frames/s (%.2fx), medians of %d runs; load %s\n",
        fpsOne, fpsTwo, fpsTwo / fpsOne, cores, fpsAll, fpsAll / fpsOne, runs, Load().c_str());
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
  // Also one pixmo per file, as scripts call it: what a text job pays for starting.
  std::vector<double> describe, each, head;
  for (int r = 0; r < runs; ++r) {
    describe.push_back(Time(pixmo + " -c -v " + names + " >/dev/null 2>&1"));
    head.push_back(Time("for f in " + names + "; do head -c 8200 \"$f\"; done >/dev/null"));
    each.push_back(
        Time("for f in " + names + "; do " + pixmo + " -c -v \"$f\"; done >/dev/null 2>&1"));
  }
  const auto failed = [](const std::vector<double>& v) {
    return *std::min_element(v.begin(), v.end()) < 0;
  };
  if (failed(describe) || failed(each) || failed(head)) {
    std::fprintf(stderr, "bench_verify: a describe run failed\n");
    status = 1;
  } else {
    const double d = Median(describe), e = Median(each), h = Median(head);
    std::printf(
        "describe 1000 native files: head -c 8200 loop %.0f ms; pixmo -c -v in one call %.0f ms "
        "(%.2fx, target <= 1.5), once per file in the loop %.0f ms (%.2fx); medians of %d runs; "
        "load %s\n",
        h * 1000, d * 1000, d / h, e * 1000, e / h, runs, Load().c_str());
  }
  std::filesystem::remove_all(dir);
  return status;
}
