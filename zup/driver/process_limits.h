#pragma once
// What of the machine this process may use: the processors it may run on (its CPU affinity and
// its cgroup's CPU quota) and the memory it may take (its cgroup's memory limit, and the memory
// the system has available). Default thread counts come from these, never from the machine's
// core count alone.

#include <cstdint>
#include <string>

namespace zup {

struct CgroupLimits {
  uint32_t cpus = 0;     // processors the CPU quota allows, rounded up; 0: no quota
  uint64_t memory = 0;   // bytes; 0: no memory limit
};

// The limits of the cgroups this process belongs to (version 1 or 2), the tightest of its own
// cgroup and those above it. The files are read under `root` ("" for the running system):
// proc/self/cgroup, proc/self/mountinfo, and the cgroup files below the mount points it names.
CgroupLimits readCgroupLimits(const std::string& root = "");

// MemAvailable of <root>/proc/meminfo in bytes; 0 when unknown.
uint64_t readAvailableMemory(const std::string& root = "");

// Processors this process may run on: its affinity mask, lowered to the cgroup's CPU quota.
// At least 1.
unsigned usableProcessors();

// Bytes of memory this process may use: the cgroup's limit when one is set, lowered to the
// memory the system has available; 0 when neither is known.
uint64_t usableMemory();

}  // namespace zup
