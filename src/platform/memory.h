// How much memory the system leaves to this process: MemAvailable, the cgroups' limits and the
// address-space limit, whichever is tightest.
#pragma once

#include <cstdint>

// What the system says about the room left to the process, in bytes; UINT64_MAX where a
// reading is missing or has no limit.
struct MemoryReadings {
  uint64_t memAvailable = UINT64_MAX;    // MemAvailable of /proc/meminfo
  uint64_t addressLimit = UINT64_MAX;    // the address-space limit (RLIMIT_AS)
  uint64_t addressUsed = 0;              // the process's address space now (VmSize)
  uint64_t cgroupHeadroom = UINT64_MAX;  // memory.max - memory.current, the tightest of its cgroups
};
// The smallest of the readings' room. 0 when nothing is known; a known room that is used up
// counts as 1, so that it is not taken for an unknown one.
uint64_t MemoryHeadroom(const MemoryReadings& r);
// The readings of this process now.
MemoryReadings ReadMemory();
// Bytes of memory available to the process: MemoryHeadroom of ReadMemory, or the
// PIXMO_MEM_AVAILABLE environment variable (bytes) when it is set, as tests do. 0 when unknown.
uint64_t MemoryAvailable();
