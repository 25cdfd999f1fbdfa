#include "platform/memory.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

TEST(Memory, AvailableIsTheMachinesOrWhatTheEnvironmentSays) {
  setenv("PIXMO_MEM_AVAILABLE", "123456", 1);
  EXPECT_EQ(MemoryAvailable(), 123456u);
  unsetenv("PIXMO_MEM_AVAILABLE");
  EXPECT_GT(MemoryAvailable(), 0u);  // this machine's /proc/meminfo
}

TEST(Memory, MemoryHeadroomIsTheSmallestOfTheReadings) {
  constexpr uint64_t kNone = UINT64_MAX;
  const struct {
    const char* what;
    MemoryReadings r;
    uint64_t room;
  } cases[] = {
      {"nothing known", {kNone, kNone, 0, kNone}, 0},
      {"MemAvailable only", {5000, kNone, 0, kNone}, 5000},
      {"address-space limit below MemAvailable", {5000, 3000, 1000, kNone}, 2000},
      {"address-space limit above it", {5000, 90000, 1000, kNone}, 5000},
      {"cgroup tightest", {5000, 90000, 1000, 700}, 700},
      {"only a limit known", {kNone, 3000, 1000, kNone}, 2000},
      // Used up is not unknown: the cache must not take it for an unlimited machine.
      {"address space used up", {5000, 3000, 3000, kNone}, 1},
      {"address space past its limit", {5000, 3000, 4000, kNone}, 1},
      {"cgroup used up", {5000, kNone, 0, 0}, 1},
  };
  for (const auto& c : cases) EXPECT_EQ(MemoryHeadroom(c.r), c.room) << c.what;
}

// A real address-space limit, set in a child of its own: what is available is what is left
// under it, below the machine's MemAvailable.
TEST(Memory, MemoryAvailableHeedsTheAddressSpaceLimit) {
  unsetenv("PIXMO_MEM_AVAILABLE");
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const MemoryReadings before = ReadMemory();
    if (before.addressLimit != UINT64_MAX) _exit(2);  // limited already: nothing to compare
    FILE* f = std::fopen("/proc/self/status", "r");
    unsigned long long sizeKb = 0;
    char line[256];
    while (f && std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "VmSize: %llu kB", &sizeKb) == 1) break;
    if (f) std::fclose(f);
    constexpr uint64_t kRoom = 64ull << 20;
    const rlim_t limit = static_cast<rlim_t>(sizeKb * 1024 + kRoom);
    const struct rlimit as { limit, limit };
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
    const uint64_t available = MemoryAvailable();
    // The few pages taken since VmSize was read come off the room.
    _exit(available <= kRoom && available + (8ull << 20) > kRoom ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
