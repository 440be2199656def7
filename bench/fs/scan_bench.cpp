// Side-by-side figures: a recursive FileScanner walk against find(1) over one tree of
// 100 000 files (100 directories of 1000 files below 10 top directories). The tree is made
// once in $ZUP_SCAN_TREE (default /tmp/zup-scan-tree-100k) and reused by later runs.
//
// find_plain lists names only (it never calls stat), as FileScanner does in its names-only
// mode (file_scanner/0); find_stat prints size and time, which makes it stat every file as
// FileScanner does when it fills the whole record (file_scanner/1). The goal is
// file_scanner/0 <= 1.5 x find_plain; compare file_scanner/1 with find_stat.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "zup/fs/file_scanner.h"

extern char** environ;

namespace {

constexpr int kTop = 10, kSub = 10, kFiles = 1000;

const std::string& tree() {
  static const std::string root = [] {
    const char* env = std::getenv("ZUP_SCAN_TREE");
    std::string dir = env ? env : "/tmp/zup-scan-tree-100k";
    const std::string done = dir + "/.complete";
    if (access(done.c_str(), F_OK) != 0) {
      std::filesystem::remove_all(dir);
      for (int t = 0; t < kTop; ++t)
        for (int s = 0; s < kSub; ++s) {
          const std::string sub = dir + "/top" + std::to_string(t) + "/sub" + std::to_string(s);
          std::filesystem::create_directories(sub);
          for (int f = 0; f < kFiles; ++f) {
            const std::string name = sub + "/file" + std::to_string(f) + (f % 3 ? ".txt" : ".dat");
            const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd >= 0) close(fd);
          }
        }
      const int fd = open(done.c_str(), O_WRONLY | O_CREAT, 0644);
      if (fd >= 0) close(fd);
    }
    return dir;
  }();
  return root;
}

void runFind(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "find", &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
}

void BM_FileScanner(benchmark::State& state) {
  const std::string root = tree();
  size_t files = 0;
  for (auto _ : state) {
    zup::FileScanner scanner;
    scanner.Init({root + "/*"}, zup::Recurse::All, zup::ReportDirs::Never);
    scanner.SetNamesOnly(state.range(0) == 0);
    zup::FoundFile f;
    files = 0;
    while (scanner.Next(f) == 0) ++files;
    benchmark::DoNotOptimize(files);
  }
  state.counters["files"] = static_cast<double>(files);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files));
}

void BM_FindPlain(benchmark::State& state) {
  const std::string root = tree();
  for (auto _ : state) runFind({"find", root, "-type", "f"});
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTop * kSub * kFiles);
}

void BM_FindStat(benchmark::State& state) {
  const std::string root = tree();
  for (auto _ : state) runFind({"find", root, "-type", "f", "-printf", "%s %T@\\n"});
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kTop * kSub * kFiles);
}

// Argument 0: names only (compare with find_plain); 1: with size and times (compare with find_stat).
BENCHMARK(BM_FileScanner)->Name("scan_100k/file_scanner")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindPlain)->Name("scan_100k/find_plain")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindStat)->Name("scan_100k/find_stat")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
