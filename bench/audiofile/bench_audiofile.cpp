// Reading speed: a 60-second 44.1 kHz stereo 16-bit WAVE and AIFF read through the library in
// blocks of 4410 frames, next to a plain read() of the same files in blocks of the same size.
#include "audiofile/af.h"

#include <fcntl.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "rounds.h"

namespace {

constexpr int kRate = 44100, kSeconds = 60, kBlock = 4410, kRounds = 15;

double seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool writeFile(const std::string& path, int format) {
  AFfilesetup* s = AFnewfilesetup();
  AFinitfilefmt(s, format);
  AFfilehandle* h = AFopenfile(path.c_str(), "w", s);
  AFfreefilesetup(s);
  if (!h) return false;
  std::vector<int16_t> block(kBlock * 2);
  for (int f = 0; f < kRate * kSeconds; f += kBlock) {
    for (size_t i = 0; i < block.size(); ++i) block[i] = int16_t((f + i) * 13);
    AFwriteframes(h, DEFAULT_TRACK_ID, block.data(), kBlock);
  }
  return AFclosefile(h) == 0;
}

// One pass, in seconds.
double libraryPass(const std::string& path) {
  std::vector<int16_t> buf(kBlock * 2);
  {
    auto t0 = std::chrono::steady_clock::now();
    AFfilehandle* h = AFopenfile(path.c_str(), "r", nullptr);
    if (!h) return 0;
    long frames = 0;
    int got;
    while ((got = AFreadframes(h, DEFAULT_TRACK_ID, buf.data(), kBlock)) > 0) frames += got;
    AFclosefile(h);
    if (frames != long(kRate) * kSeconds) std::fprintf(stderr, "short read: %ld frames\n", frames);
    return seconds(std::chrono::steady_clock::now() - t0);
  }
}

double plainPass(const std::string& path) {
  std::vector<char> buf(kBlock * 4);
  auto t0 = std::chrono::steady_clock::now();
  int fd = open(path.c_str(), O_RDONLY);
  while (read(fd, buf.data(), buf.size()) > 0) {}
  close(fd);
  return seconds(std::chrono::steady_clock::now() - t0);
}

}  // namespace

int main() {
  char dir[] = "/tmp/bench-af-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  struct {
    const char* name;
    int format;
  } files[] = {{"WAVE", FormatRiffWave}, {"AIFF", FormatAiff}};
  for (auto& f : files) {
    std::string path = std::string(dir) + "/sound." + f.name;
    if (!writeFile(path, f.format)) return 1;
    // The two sides in turns, their order swapped every round: the machine is shared.
    plainPass(path);  // warm the page cache
    const double mb = kRate * kSeconds * 4.0 / 1e6;
    bench::Spread lib, plain, ratio;
    for (int r = 0; r < kRounds; ++r) {
      double p, l;
      if (r % 2 == 0) {
        p = plainPass(path);
        l = libraryPass(path);
      } else {
        l = libraryPass(path);
        p = plainPass(path);
      }
      plain.add(mb / p);
      lib.add(mb / l);
      ratio.add(p / l);
    }
    std::printf(
        "%-5s 60 s 44.1 kHz stereo 16-bit, blocks of %d frames: library %s, plain read %s, "
        "library / plain rate %s\n",
        f.name, kBlock, lib.text(" MB/s").c_str(), plain.text(" MB/s").c_str(),
        ratio.text().c_str());
    unlink(path.c_str());
  }
  rmdir(dir);
  return 0;
}
