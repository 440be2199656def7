/*
 * Works out how many processors and how many bytes of memory this process may use, by combining
 * kernel text files with the CPU affinity mask. readCgroupLimits pairs the process's cgroup paths
 * with the mounted hierarchies. readHierarchy then climbs from each cgroup to its mount point, and
 * readDirectory folds what it finds into one shared CgroupLimits through tighten. Throughout, 0
 * means no limit or not known, so a file that is absent or holds no number leaves the result as it
 * was.
 */
#include "zup/driver/process_limits.h"

#include <sched.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace zup {

namespace {

// Reads to the end of the file instead of asking for its size, since files under /proc report a
// size of 0. A file that cannot be opened gives an empty text, which parseNumber rejects, so it
// counts as no limit.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

// mountinfo writes a space, tab, newline and backslash in a path as a 3-digit octal escape.
std::string unescapeMountPath(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size(); ++i) {
    // The bound makes sure three characters follow the backslash. For "\040" the sum is 0 * 64 + 4
    // * 8 + 0 = 32, a space; a backslash without three octal digits is copied as it stands.
    if (path[i] == '\\' && i + 3 < path.size()) {
      const std::string_view digits = path.substr(i + 1, 3);
      if (std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '7'; })) {
        out += static_cast<char>((digits[0] - '0') * 64 + (digits[1] - '0') * 8 + (digits[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += path[i];
  }
  return out;
}

// Compares whole items of a comma-separated list, so "cpu" is not found in "cpuset,cpuacct". The
// last item ends at options.size(), which puts i one past it and stops the loop.
bool hasOption(std::string_view options, std::string_view name) {
  size_t i = 0;
  while (i <= options.size()) {
    const size_t comma = std::min(options.find(',', i), options.size());
    if (options.substr(i, comma - i) == name) return true;
    i = comma + 1;
  }
  return false;
}

// A whole decimal number (with optional sign and trailing newline); false otherwise.
bool parseNumber(std::string_view text, int64_t& value) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && text.front() == '-') {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 19) return false;
  int64_t v = 0;
  for (const char c : text) {
    // The word "max", which version 2 writes for an unset limit, fails here and so reads as no
    // limit.
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  value = negative ? -v : v;
  return true;
}

// Rounds up, so that part of a processor counts as a whole one: quota 150000 with period 100000
// gives 249999 / 100000 = 2. The -1 that version 1 uses for no quota gives 0.
uint32_t cpusOfQuota(int64_t quota, int64_t period) {
  if (quota <= 0 || period <= 0) return 0;
  return static_cast<uint32_t>(std::min<int64_t>((quota + period - 1) / period, UINT32_MAX));
}

// A limit of version 1 at or above this is the kernel's way of saying "none".
constexpr uint64_t kNoMemoryLimit = uint64_t{1} << 60;

// Keeps the smaller of two limits, with 0 on either side standing for none; a plain minimum would
// let an unset limit win.
void tighten(uint32_t& limit, uint32_t value) {
  if (value != 0 && (limit == 0 || value < limit)) limit = value;
}
void tighten(uint64_t& limit, uint64_t value) {
  if (value != 0 && value < kNoMemoryLimit && (limit == 0 || value < limit)) limit = value;
}

// The limits one cgroup directory sets.
void readDirectory(const std::string& dir, bool v2, bool cpu, bool memory, CgroupLimits& limits) {
  int64_t a = 0, b = 0;
  if (v2) {
    if (cpu) {
      const std::vector<std::string> words = splitWords(readText(dir + "/cpu.max"));
      // cpu.max holds the quota and the period on one line. splitWords cuts only at spaces, so the
      // second word still carries the newline, which parseNumber strips.
      if (words.size() == 2 && parseNumber(words[0], a) && parseNumber(words[1], b))
        tighten(limits.cpus, cpusOfQuota(a, b));
    }
    if (memory && parseNumber(readText(dir + "/memory.max"), a) && a > 0)
      tighten(limits.memory, static_cast<uint64_t>(a));
    return;
  }
  if (cpu && parseNumber(readText(dir + "/cpu.cfs_quota_us"), a) &&
      parseNumber(readText(dir + "/cpu.cfs_period_us"), b))
    tighten(limits.cpus, cpusOfQuota(a, b));
  // The a > 0 test must come before the cast, which would turn a negative number into a huge
  // unsigned one.
  if (memory && parseNumber(readText(dir + "/memory.limit_in_bytes"), a) && a > 0)
    tighten(limits.memory, static_cast<uint64_t>(a));
}

// Reads the limits of the cgroup at `path` (as /proc/self/cgroup names it) in the hierarchy
// mounted at `mount_point` from its own `mount_root`, and of every cgroup above it up to the mount.
void readHierarchy(const std::string& root, const std::string& mount_root, const std::string& mount_point,
                   const std::string& path, bool v2, bool cpu, bool memory, CgroupLimits& limits) {
  // Inside a cgroup namespace the mount's root and the process's path may not share a prefix:
  // the mount point then is the process's own cgroup.
  std::string relative;
  if (mount_root == "/")
    relative = path;
  else if (path.compare(0, mount_root.size(), mount_root) == 0 &&
           (path.size() == mount_root.size() || path[mount_root.size()] == '/'))
    relative = path.substr(mount_root.size());
  while (!relative.empty() && relative.back() == '/') relative.pop_back();
  // A limit set on a parent cgroup also binds its children, so each level is read. With "/a/b" the
  // passes read "/a/b", "/a" and then the mount point itself, where relative is empty.
  for (;;) {
    readDirectory(root + mount_point + relative, v2, cpu, memory, limits);
    if (relative.empty()) return;
    relative.erase(relative.rfind('/'));
  }
}

}  // namespace

CgroupLimits readCgroupLimits(const std::string& root) {
  CgroupLimits limits;
  // The process's cgroup in each hierarchy: "0::path" for version 2, "id:controllers:path".
  std::string v2_path;
  bool have_v2 = false;
  std::vector<std::pair<std::string, std::string>> v1_paths;  // controllers, path
  std::istringstream groups(readText(root + "/proc/self/cgroup"));
  for (std::string line; std::getline(groups, line);) {
    const size_t first = line.find(':');
    // Only the first two colons separate fields, so a path that contains colons stays whole.
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string path = line.substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      have_v2 = true;
      v2_path = path;
    } else {
      v1_paths.emplace_back(controllers, path);
    }
  }
  std::istringstream mounts(readText(root + "/proc/self/mountinfo"));
  for (std::string line; std::getline(mounts, line);) {
    const std::vector<std::string> words = splitWords(line);
    // The number of optional fields before the "-" varies, so the later fields are found from it:
    // type, source and then the options of the file system. Mount root and mount point come before
    // the optional part and have fixed places.
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || dash == words.end() || words.end() - dash < 4) continue;
    const std::string& type = dash[1];
    const std::string& options = dash[3];
    const std::string mount_root = unescapeMountPath(words[3]);
    const std::string mount_point = unescapeMountPath(words[4]);
    if (type == "cgroup2" && have_v2) {
      readHierarchy(root, mount_root, mount_point, v2_path, true, true, true, limits);
    } else if (type == "cgroup") {
      // For version 1 these options name the controllers bound to the mount, which decides both
      // the process path to use and the files to read.
      const bool cpu = hasOption(options, "cpu"), memory = hasOption(options, "memory");
      if (!cpu && !memory) continue;
      for (const auto& [controllers, path] : v1_paths)
        if ((cpu && hasOption(controllers, "cpu")) || (memory && hasOption(controllers, "memory")))
          readHierarchy(root, mount_root, mount_point, path, false, cpu, memory, limits);
    }
  }
  return limits;
}

uint64_t readAvailableMemory(const std::string& root) {
  std::istringstream info(readText(root + "/proc/meminfo"));
  for (std::string line; std::getline(info, line);) {
    if (line.compare(0, 13, "MemAvailable:") != 0) continue;
    const std::vector<std::string> words = splitWords(std::string_view(line).substr(13));
    int64_t kb = 0;
    // The file counts in units of 1024 bytes: "MemAvailable: 2048 kB" gives 2048 * 1024 = 2097152.
    if (!words.empty() && parseNumber(words[0], kb) && kb > 0) return static_cast<uint64_t>(kb) * 1024;
  }
  return 0;
}

unsigned usableProcessors() {
  unsigned count = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // If the call fails, count stays 0 for unknown, and the quota alone decides below.
  if (sched_getaffinity(0, sizeof(set), &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
  const CgroupLimits limits = readCgroupLimits();
  if (limits.cpus != 0 && (count == 0 || limits.cpus < count)) count = limits.cpus;
  // With neither an affinity mask nor a quota the result is still 1, so callers can use it as a
  // thread count.
  return std::max(count, 1u);
}

uint64_t usableMemory() {
  uint64_t memory = readCgroupLimits().memory;
  const uint64_t available = readAvailableMemory();
  // Takes the smaller of the two known figures; a 0 on one side leaves the other in force.
  if (available != 0 && (memory == 0 || available < memory)) memory = available;
  return memory;
}

}  // namespace zup
