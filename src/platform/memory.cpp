#include "platform/memory.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

uint64_t MemoryHeadroom(const MemoryReadings& r) {
  uint64_t room = r.memAvailable;
  if (r.addressLimit != UINT64_MAX)
    room = std::min(room, r.addressLimit > r.addressUsed ? r.addressLimit - r.addressUsed : 0);
  room = std::min(room, r.cgroupHeadroom);
  if (room == UINT64_MAX) return 0;
  return room == 0 ? 1 : room;
}

namespace {

// The first line of a text file that `wanted` accepts, without its line end; empty when there
// is none or the file cannot be read.
template <class Wanted>
std::string FirstLine(const char* path, Wanted wanted) {
  FILE* f = std::fopen(path, "r");
  if (!f) return {};
  char line[1024];
  std::string found;
  while (std::fgets(line, sizeof line, f)) {
    if (!wanted(line)) continue;
    found = line;
    while (!found.empty() && (found.back() == '\n' || found.back() == '\r')) found.pop_back();
    break;
  }
  std::fclose(f);
  return found;
}

// The first "Key: value kB" line of a /proc file, in bytes; UINT64_MAX when absent.
uint64_t KilobytesField(const char* path, const char* key) {
  const size_t n = std::strlen(key);
  const std::string line =
      FirstLine(path, [&](const char* l) { return std::strncmp(l, key, n) == 0 && l[n] == ':'; });
  unsigned long long v = 0;
  return !line.empty() && std::sscanf(line.c_str() + n + 1, "%llu", &v) == 1 ? uint64_t(v) * 1024
                                                                             : UINT64_MAX;
}

// A file holding one number, or "max"; UINT64_MAX for "max" or when it cannot be read.
uint64_t NumberFile(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return UINT64_MAX;
  unsigned long long v = 0;
  const bool read = std::fscanf(f, "%llu", &v) == 1;
  std::fclose(f);
  return read ? uint64_t(v) : UINT64_MAX;
}

// Where the unified (v2) cgroup hierarchy is mounted; empty when it is not.
std::string Cgroup2Mount() {
  char dir[512] = "";
  auto cgroup2 = [&](const char* l) {
    char dev[256], type[64];
    return std::sscanf(l, "%255s %511s %63s", dev, dir, type) == 3 &&
           std::strcmp(type, "cgroup2") == 0;
  };
  return FirstLine("/proc/self/mounts", cgroup2).empty() ? std::string() : std::string(dir);
}

// The process's v2 cgroup ("0::/path"), relative to the hierarchy's root.
std::string Cgroup2Path() {
  const std::string line =
      FirstLine("/proc/self/cgroup", [](const char* l) { return std::strncmp(l, "0::", 3) == 0; });
  return line.empty() ? std::string() : line.substr(3);
}

// A cgroup above the process's may hold the tighter limit: the smallest room of them all.
uint64_t CgroupHeadroom() {
  const std::string mount = Cgroup2Mount();
  std::string path = Cgroup2Path();
  if (mount.empty() || path.empty() || path[0] != '/') return UINT64_MAX;
  uint64_t room = UINT64_MAX;
  for (;;) {
    const std::string dir = mount + (path == "/" ? "" : path);
    const uint64_t max = NumberFile(dir + "/memory.max");
    if (max != UINT64_MAX) {
      const uint64_t current = NumberFile(dir + "/memory.current");
      if (current != UINT64_MAX) room = std::min(room, max > current ? max - current : 0);
    }
    if (path == "/") break;
    const size_t slash = path.rfind('/');
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
  return room;
}

}  // namespace

MemoryReadings ReadMemory() {
  MemoryReadings r;
  r.memAvailable = KilobytesField("/proc/meminfo", "MemAvailable");
  struct rlimit as {};
  if (getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY) {
    const uint64_t used = KilobytesField("/proc/self/status", "VmSize");
    // Without the size in use the limit alone says nothing of what is left.
    if (used != UINT64_MAX) {
      r.addressLimit = uint64_t(as.rlim_cur);
      r.addressUsed = used;
    }
  }
  r.cgroupHeadroom = CgroupHeadroom();
  return r;
}

uint64_t MemoryAvailable() {
  if (const char* forced = std::getenv("PIXMO_MEM_AVAILABLE"); forced && *forced) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(forced, &end, 10);
    if (end != forced) return v;
  }
  return MemoryHeadroom(ReadMemory());
}
