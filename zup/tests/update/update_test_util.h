#pragma once
// Helpers of the add/update tests: run the zup program in a directory, build file trees on
// disk, and read an archive's entries back in-process (names, kinds, modes, times, data).

#include <sys/types.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace zup::test {

namespace fs = std::filesystem;

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
  long peakKb = 0;  // the process's peak resident memory (of the program, or of what `runner` runs)
  std::string all() const { return out + err; }
};

// The zup program: $ZUP_BIN/zup.
fs::path zupProgram();

// Runs zup with `args` in `cwd` (standard input from `input`). With `killAfterMicros` >= 0
// the process gets SIGKILL after that long (exitCode is then -1 when it was killed).
RunResult runZup(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input = {},
                 long killAfterMicros = -1);

// The same with the signal to send (after `signalAfterMicros`, when >= 0) and the value of
// the ZUP variable (unset when empty).
struct RunOptions {
  std::string input;
  long signalAfterMicros = -1;
  int signal = SIGKILL;
  std::string zupVariable;
  std::string program;      // another zup than zupProgram(), e.g. a copy beside a zup.ini
  bool newSession = false;  // no controlling terminal: passwords are read from standard input
  std::vector<std::string> runner;  // a program (looked up in PATH) that runs zup, e.g. taskset -c 0
};
RunResult runZup(const fs::path& cwd, const std::vector<std::string>& args, const RunOptions& options);

// A fresh directory under the system's temporary directory, removed at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void writeFile(const fs::path& path, const std::string& data);
std::string readFile(const fs::path& path);
// Sets the modification time (seconds and nanoseconds) of a file or link without following it.
void setMtime(const fs::path& path, int64_t seconds, long nanoseconds);
// Deterministic bytes: text-like when `text`, otherwise incompressible.
std::string makeData(size_t size, uint32_t seed, bool text);

// One entry of a tree on disk or in an archive. Names use '/'.
struct TreeEntry {
  char kind = 'f';        // 'f' file, 'd' directory, 'l' symbolic link
  std::string data;       // file bytes or link target
  uint32_t mode = 0;      // permission bits (07777)
  int64_t mtime100ns = 0; // modification time in 100-ns units since 1970 (files only)
  bool operator==(const TreeEntry&) const = default;
};
using Tree = std::map<std::string, TreeEntry>;

// The tree under `root` (names relative to it).
Tree readTree(const fs::path& root);

// The entries of an archive, decoded in-process. `ok` is false when any header or CRC is bad.
struct ArchiveContents {
  bool ok = false;
  bool solid = false;
  bool encryptedHeaders = false;
  Tree entries;
  std::vector<std::string> order;  // names in archive order
  std::map<std::string, uint8_t> hostOS;
  std::map<std::string, uint8_t> method;
  std::map<std::string, uint8_t> unpVer;
  std::map<std::string, uint16_t> flags;
};
ArchiveContents readArchive(const fs::path& archive, const std::string& password = {});

// Files left in a directory whose names begin with "__zup_" (interim archives).
std::vector<std::string> interimFiles(const fs::path& dir);

}  // namespace zup::test
