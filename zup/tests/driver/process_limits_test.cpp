// The limits of the process's cgroups and the system's available memory, read from a made-up
// root: cgroup version 1 with split hierarchies, version 2 below a namespace, and none.

#include "zup/driver/process_limits.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "zup/tests/driver/test_util.h"

namespace zup {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// One made-up root: files pairs paths relative to that root with their text, and cpus and memory
// are what must be read from them. A 0 means that no limit was found, not a limit of nothing.
struct LimitsCase {
  const char* label;
  Files files;
  uint32_t cpus;
  uint64_t memory;
};

// A quota of 150000 per period of 100000 is 1.5 processors, rounded up to 2; 250000 per 100000
// gives 3. Limits of parent groups count too and the lowest wins: 536870912 in /jobs beats the
// larger values below and above it, while -1 and max set no limit.
TEST(ProcessLimits, CgroupQuotaAndMemoryLimit) {
  const LimitsCase cases[] = {
      {"version 1: quota rounded up, the parent's lower memory limit",
       {{"proc/self/cgroup", "4:memory:/jobs/one\n3:cpuset:/\n1:cpu,cpuacct:/jobs/one\n"},
        {"proc/self/mountinfo",
         "36 27 0:32 / /sys/fs/cgroup rw - tmpfs tmpfs rw\n"
         "37 36 0:33 / /sys/fs/cgroup/cpu,cpuacct rw - cgroup cgroup rw,cpu,cpuacct\n"
         "40 36 0:36 / /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
        {"sys/fs/cgroup/cpu,cpuacct/jobs/one/cpu.cfs_quota_us", "150000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/jobs/one/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/memory/jobs/one/memory.limit_in_bytes", "9223372036854771712\n"},
        {"sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "536870912\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       2, 536870912},
      {"version 2 inside a namespace: the mount is the process's own cgroup",
       {{"proc/self/cgroup", "0::/\n"},
        {"proc/self/mountinfo", "30 25 0:26 /box /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/cpu.max", "400000 100000\n"},
        {"sys/fs/cgroup/memory.max", "1073741824\n"}},
       4, 1073741824},
      {"version 2 without limits, a path with a space",
       {{"proc/self/cgroup", "0::/user slice/a\n"},
        {"proc/self/mountinfo", "30 25 0:26 / /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/user slice/a/cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/user slice/a/memory.max", "max\n"},
        {"sys/fs/cgroup/user slice/cpu.max", "250000 100000\n"}},
       3, 0},
      {"no cgroup files at all", {}, 0, 0},
  };
  for (const LimitsCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A new root for each case, so a file of an earlier case cannot supply a limit that the
    // current one lacks.
    test::TempDir root;
    for (const auto& [name, text] : c.files) {
      const std::filesystem::path path = root.file(name);
      // The names lie several levels deep, so their directories have to exist before the file is
      // written.
      std::filesystem::create_directories(path.parent_path());
      test::writeFile(path.string(), text);
    }
    const CgroupLimits limits = readCgroupLimits(root.path());
    EXPECT_EQ(limits.cpus, c.cpus);
    EXPECT_EQ(limits.memory, c.memory);
  }
}

// The file counts in kB and the result is in bytes: 2048 kB gives 2097152.
TEST(ProcessLimits, AvailableMemoryAndTheRunningSystem) {
  test::TempDir root;
  std::filesystem::create_directories(root.file("proc"));
  test::writeFile(root.file("proc/meminfo"), "MemTotal:       32000000 kB\nMemAvailable:    2048 kB\n");
  EXPECT_EQ(readAvailableMemory(root.path()), 2048u * 1024);
  // Without the MemAvailable line the answer is 0; MemTotal does not stand in for it.
  test::writeFile(root.file("proc/meminfo"), "MemTotal:       32000000 kB\n");
  EXPECT_EQ(readAvailableMemory(root.path()), 0u);
  // These two ask the machine that runs the test, so just a lower bound can be checked.
  EXPECT_GE(usableProcessors(), 1u);
  EXPECT_GT(usableMemory(), 0u);
}

}  // namespace
}  // namespace zup
