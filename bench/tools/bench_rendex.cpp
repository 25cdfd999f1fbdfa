// Whole-process time of rendex for a 2K PNG and a 2K EXR (fixtures made with samplegen and
// morphix), next to pictrans reading the same files. Prints the best of several runs.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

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

// Best wall time and best CPU time over the runs (the machine may be shared).
Times best(const std::vector<std::string>& args, const char* in, const char* out, int runs) {
  Times b{1e9, 1e9};
  for (int i = 0; i < runs; ++i) {
    Times t = timed(args, in, out);
    if (t.wall < 0) return t;
    b.wall = std::min(b.wall, t.wall);
    b.cpu = std::min(b.cpu, t.cpu);
  }
  return b;
}

}  // namespace

int main() {
  char dir[] = "/tmp/pixmo-bench-rendex-XXXXXX";
  if (!mkdtemp(dir)) return 1;
  std::string d = dir, src = d + "/src.iff";
  if (timed({kBin + "/samplegen", "-W", "2048", "-H", "1556"}, "/dev/null", src.c_str()).wall < 0) {
    fprintf(stderr, "bench: samplegen failed\n");
    return 1;
  }
  for (const char* type : {"png", "exr"}) {
    std::string file = d + "/frame." + type, out = d + "/out.iff";
    if (timed({kBin + "/morphix", "-t", type, file}, src.c_str(), "/dev/null").wall < 0) {
      fprintf(stderr, "bench: morphix -t %s failed\n", type);
      return 1;
    }
    Times r = best({kBin + "/rendex", file}, "/dev/null", out.c_str(), 5);
    Times p = best({kBin + "/pictrans", "-s", "-B", file, "stdout"}, "/dev/null", out.c_str(), 3);
    printf(
        "2048x1556 %s: rendex %6.0f ms wall %6.0f ms cpu, pictrans %6.0f ms wall %6.0f ms cpu "
        "(whole process, best run)\n",
        type, r.wall, r.cpu, p.wall, p.cpu);
  }
  std::string cleanup = d + "/";
  for (const char* n : {"src.iff", "frame.png", "frame.exr", "out.iff"})
    unlink((cleanup + n).c_str());
  rmdir(dir);
  return 0;
}
