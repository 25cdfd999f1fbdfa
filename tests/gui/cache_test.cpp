// The real pixmo playing a long sequence with a frame cache budget far below the sequence:
// its resident memory stays within the budget plus a fixed margin over the run without a
// cache, the frames beyond the budget keep coming from disk, and it keeps running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "gui_support.h"

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 800, kHeight = 600, kFrames = 40;
constexpr uint64_t kFrameBytes = uint64_t(kWidth) * kHeight * 4;

// pixmo in `dir` with `args`, PIXMO_MEM_AVAILABLE set to `available` when not empty.
pid_t Start(const std::vector<std::string>& args, const fs::path& dir, const std::string& available) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (!available.empty()) setenv("PIXMO_MEM_AVAILABLE", available.c_str(), 1);
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!freopen("/dev/null", "w", stdout) || !freopen("/dev/null", "r", stdin)) _exit(126);
    static const std::string program = PIXMO_BIN_DIR "/pixmo";
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return pid;
}

// A "Name: value" field of a /proc file of the process, as a number; -1 when absent.
long long ProcField(pid_t pid, const char* file, const std::string& name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  const std::string key = name + ":";
  for (std::string line; std::getline(in, line);)
    if (line.compare(0, key.size(), key) == 0) return std::atoll(line.c_str() + key.size());
  return -1;
}

bool Running(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

struct PlayRun {
  bool alive = false;     // still running once it had read `untilBytes`
  long long peakKb = -1;  // VmHWM then
  int status = -1;        // exit status after its window was closed
  bool windowSeen = false;
};

// Plays until the program has read `untilBytes` from files (or a minute passes), then
// closes the window as a user would.
PlayRun Play(const std::vector<std::string>& args, const fs::path& dir, const std::string& available,
             uint64_t untilBytes) {
  const pid_t pid = Start(args, dir, available);
  PlayRun r;
  // One connection for both runs, never closed: the server is gone before static destructors.
  static XSender& x = *new XSender;
  const unsigned long top = x.display() ? FindWindow(x.display(), "Pixmo: shot - 800x600 - 1:1") : 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (top && std::chrono::steady_clock::now() < limit && Running(pid)) {
    const long long read = ProcField(pid, "io", "rchar");
    if (read >= 0 && static_cast<uint64_t>(read) >= untilBytes) {
      r.peakKb = ProcField(pid, "status", "VmHWM");
      r.alive = Running(pid);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (r.alive) x.RequestClose(top);
  r.windowSeen = top != 0;
  for (int i = 0; i < 200 && Running(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (Running(pid)) kill(pid, SIGKILL);
  int status = 0;
  if (waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

TEST(CacheBudget, LongSequenceStaysWithinTheBudgetAndReadsTheRestFromDisk) {
  char tmpl[] = "/tmp/pixmo-cache-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  const std::string gen = std::string(PIXMO_BIN_DIR "/samplegen -p shape -c 1 -W ") + std::to_string(kWidth) +
                          " -H " + std::to_string(kHeight) + " -o shot.# -n 1 " + std::to_string(kFrames);
  ASSERT_EQ(std::system(("cd " + dir.string() + " && " + gen).c_str()), 0);
  uint64_t onDisk = 0;
  for (const auto& e : fs::directory_iterator(dir)) onDisk += fs::file_size(e.path());

  // Room for 8 of the 40 frames at the default factor of 0.9.
  constexpr uint64_t kBudget = 8 * kFrameBytes;
  const std::string available = std::to_string(kBudget * 10 / 9 + 1024);
  // Without a cache: one frame in memory at a time; the baseline.
  const PlayRun none = Play({"-k", "0", "-r", "100", "shot."}, dir, "", onDisk * 3 / 2);
  // With the budget: the first pass reads every frame, each later one the 32 beyond the
  // budget, so this much reading means the third pass is under way.
  const PlayRun budget = Play({"-r", "100", "shot."}, dir, available, onDisk * 5 / 2);
  fs::remove_all(dir);

  ASSERT_TRUE(none.windowSeen) << "no pixmo window on " << (getenv("DISPLAY") ? getenv("DISPLAY") : "no display");
  ASSERT_TRUE(none.alive);
  ASSERT_TRUE(budget.alive) << "frames beyond the budget never came from disk again, or the program ended (window " << budget.windowSeen << ", status " << budget.status << ")";
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(budget.status, 0);
  ASSERT_GT(none.peakKb, 0);
  // The shown frame, the spare buffer and the lookup buffer beside the budget, and slack.
  const long long marginKb = static_cast<long long>(4 * kFrameBytes / 1024) + 8 * 1024;
  EXPECT_LE(budget.peakKb, none.peakKb + static_cast<long long>(kBudget / 1024) + marginKb)
      << "without cache " << none.peakKb << " kB, with budget " << budget.peakKb << " kB";
}

}  // namespace
