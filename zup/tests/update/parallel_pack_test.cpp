// Packing on several threads (-mt): the archive, the messages and the exit code are the same
// whatever the number of threads; a break leaves no file behind; the switch is read from the
// command line, the ZUP variable and zup.ini like any other.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"
#include "zup/update/packing_threads.h"

namespace zup::test {
namespace {

// Many small files and a few larger than what a worker keeps in memory at -md64 (1 MB packed):
// one that packs to more than that, one that packing makes larger (it is stored instead).
void makeMixedTree(const fs::path& root) {
  fs::create_directories(root / "d" / "sub");
  for (int i = 0; i < 40; ++i) {
    const std::string name = (i % 3 == 0 ? "sub/small" : "small") + std::to_string(i) + (i % 4 == 0 ? ".bin" : ".txt");
    writeFile(root / "d" / name, makeData(static_cast<size_t>(500 + i * 700), static_cast<uint32_t>(i), i % 5 != 0));
  }
  writeFile(root / "d" / "empty.txt", "");
  writeFile(root / "d" / "large-mixed.txt",
            makeData(1100 * 1024, 100, false) + makeData(1024 * 1024, 101, true));
  writeFile(root / "d" / "large-noise.bin", makeData(1536 * 1024, 102, false));
  writeFile(root / "d" / "sub" / "large-text.txt", makeData(3 * 1024 * 1024, 103, true));
  fs::create_symlink("small1.txt", root / "d" / "link");
}

struct SameArchiveCase {
  const char* label;
  std::vector<std::string> switches;
  std::string password;  // archives differ by their random salt: compared decrypted
};

TEST(ParallelPack, ArchiveAndMessagesDoNotDependOnTheThreadCount) {
  TempDir dir;
  const fs::path& root = dir.path();
  makeMixedTree(root);
  const Tree disk = readTree(root / "d");
  const SameArchiveCase cases[] = {
      {"m1", {"-m1"}, ""},
      {"m3", {"-m3"}, ""},
      {"m5", {"-m5"}, ""},
      {"m0", {"-m0"}, ""},
      {"m3 stored bin", {"-m3", "-msbin"}, ""},
      {"m3 password", {"-m3", "-psecret"}, "secret"},
      {"m2 headers encrypted", {"-m2", "-hpsecret"}, "secret"},
      {"m3 solid", {"-m3", "-s"}, ""},
      {"m5 solid password", {"-m5", "-s", "-psecret"}, "secret"},
  };
  for (const SameArchiveCase& c : cases) {
    SCOPED_TRACE(c.label);
    std::string firstBytes, firstOut;
    ArchiveContents first;
    for (const char* threads : {"-mt1", "-mt2", "-mt8"}) {
      SCOPED_TRACE(threads);
      // The same name every time: it is part of the messages.
      fs::remove(root / "arc.zup");
      std::vector<std::string> args = {"a", "-md64", threads};
      args.insert(args.end(), c.switches.begin(), c.switches.end());
      args.insert(args.end(), {"arc", "d"});
      const RunResult r = runZup(root, args);
      ASSERT_EQ(r.exitCode, 0) << r.all();
      const std::string bytes = readFile(root / "arc.zup");
      const ArchiveContents contents = readArchive(root / "arc.zup", c.password);
      ASSERT_TRUE(contents.ok);
      if (firstBytes.empty()) {
        firstBytes = bytes;
        firstOut = r.out;
        first = contents;
        std::vector<std::string> test = {"t", "arc"};
        if (!c.password.empty()) test.insert(test.begin() + 1, "-p" + c.password);
        const RunResult tested = runZup(root, test);
        EXPECT_EQ(tested.exitCode, 0) << tested.all();
        for (const auto& [path, entry] : disk) {
          const auto it = contents.entries.find("d/" + path);
          ASSERT_NE(it, contents.entries.end()) << path;
          EXPECT_EQ(it->second.data, entry.data) << path;
        }
        continue;
      }
      EXPECT_EQ(r.out, firstOut);
      EXPECT_EQ(contents.order, first.order);
      EXPECT_EQ(contents.method, first.method);
      EXPECT_TRUE(contents.entries == first.entries);
      if (c.password.empty()) {
        EXPECT_TRUE(bytes == firstBytes) << bytes.size() << " vs " << firstBytes.size();
      }
    }
  }
}

// A write-only attribute file of the kernel: a regular file that not even root may open for
// reading, in the middle of the files to pack.
constexpr const char* kUnreadable = "/sys/bus/pci/rescan";

TEST(ParallelPack, AFileThatCannotBeReadGivesTheSameMessagesAndExitCode) {
  const int fd = open(kUnreadable, O_RDONLY);
  if (fd >= 0) close(fd);
  if (fd >= 0 || access(kUnreadable, F_OK) != 0) GTEST_SKIP() << "no unreadable regular file here";
  TempDir dir;
  const fs::path& root = dir.path();
  makeMixedTree(root);
  RunResult reference;
  for (const char* threads : {"-mt1", "-mt4"}) {
    SCOPED_TRACE(threads);
    fs::remove(root / "arc.zup");
    const RunResult r = runZup(root, {"a", "-md64", threads, "-ep", "arc", "d/small1.txt", "d/large-mixed.txt",
                                      kUnreadable, "d/small2.txt", "d/large-noise.bin"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.all().find("Cannot open " + std::string(kUnreadable)), std::string::npos) << r.all();
    EXPECT_NE(r.all().find("WARNING: Cannot open 1 file"), std::string::npos) << r.all();
    const ArchiveContents contents = readArchive(root / "arc.zup");
    EXPECT_TRUE(contents.ok);
    EXPECT_EQ(contents.order.size(), 4u);
    if (reference.exitCode == -1) {
      reference = r;
      continue;
    }
    EXPECT_EQ(r.out, reference.out);
    EXPECT_EQ(r.err, reference.err);
  }
}

// Files in `dir` other than those named.
std::vector<std::string> strayFiles(const fs::path& dir, const std::vector<std::string>& expected) {
  std::vector<std::string> stray;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (std::find(expected.begin(), expected.end(), name) == expected.end()) stray.push_back(name);
  }
  return stray;
}

// Runs `args` (the archive name at index 4) once whole, then as a new archive and as an update
// of old.zup broken early, midway and late: a break ends with code 255, leaves no stray file and
// leaves the whole old (or, just after the replacement, the whole new) archive.
void breakRunsAndCheck(const fs::path& root, const std::vector<std::string>& args, const std::string& oldBytes) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(runZup(root, args).exitCode, 0);
  const long micros = static_cast<long>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  const std::string newBytes = readFile(root / "new.zup");
  fs::remove(root / "new.zup");
  std::vector<std::string> update = args;
  update[4] = "old";
  ASSERT_EQ(runZup(root, update).exitCode, 0);
  const std::string updatedBytes = readFile(root / "old.zup");
  writeFile(root / "old.zup", oldBytes);

  // A new archive and an update of an old one (through an interim archive), broken early,
  // midway and late.
  int broken = 0;
  for (const char* archive : {"new", "old"}) {
    for (int part = 1; part <= 3; ++part) {
      SCOPED_TRACE(std::string(archive) + " " + std::to_string(part));
      std::vector<std::string> run = args;
      run[4] = archive;
      const RunResult r = runZup(root, run, RunOptions{{}, micros * part / 4, SIGINT, {}});
      if (r.exitCode == 0) continue;  // finished before the break on a busy machine
      EXPECT_EQ(r.exitCode, 255) << r.all();
      // The break is reported once and quietly: no retry question, no read, write or CRC
      // error about the files the break closed.
      EXPECT_NE(r.all().find("User break"), std::string::npos) << r.all();
      for (const char* noise : {"error", "Error", "ERROR", "CRC failed", "Retry", "corrupt"})
        EXPECT_EQ(r.all().find(noise), std::string::npos) << noise << " in:\n" << r.all();
      ++broken;
      // A break that comes just after the new archive took its name leaves that one, whole.
      if (fs::exists(root / "new.zup")) {
        EXPECT_TRUE(readFile(root / "new.zup") == newBytes) << r.all();
        fs::remove(root / "new.zup");
      }
      EXPECT_EQ(strayFiles(root, {"d", "keep", "old.zup"}), std::vector<std::string>{});
      const std::string now = readFile(root / "old.zup");
      EXPECT_TRUE(now == oldBytes || now == updatedBytes) << r.all();
      writeFile(root / "old.zup", oldBytes);
    }
    fs::remove(root / "new.zup");
    writeFile(root / "old.zup", oldBytes);
  }
  EXPECT_GT(broken, 0);
}

TEST(ParallelPack, ABreakDuringAParallelRunLeavesNoStrayFile) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "d");
  for (int i = 0; i < 24; ++i)
    writeFile(root / "d" / ("f" + std::to_string(i)), makeData(400 * 1024, static_cast<uint32_t>(i), i % 3 != 0));
  writeFile(root / "keep", "an old file");
  ASSERT_EQ(runZup(root, {"a", "old", "keep"}).exitCode, 0);
  const std::string oldBytes = readFile(root / "old.zup");
  // Files packed on four workers, and a solid stream with its tables filled on a thread of
  // their own.
  for (const char* mode : {"-md64", "-s"}) {
    SCOPED_TRACE(mode);
    breakRunsAndCheck(root, {"a", "-m5", "-mt4", mode, "new", "d"}, oldBytes);
  }
}

struct SwitchSourceCase {
  const char* label;
  std::vector<std::string> switches;  // on the command line
  std::string variable;               // ZUP
  std::string ini;                    // zup.ini beside a copy of the program
  int exitCode;
};

TEST(ParallelPack, ThreadCountIsASwitchLikeAnyOther) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "d");
  writeFile(root / "d" / "a.txt", makeData(20000, 1, true));
  writeFile(root / "d" / "b.txt", makeData(30000, 2, true));
  const SwitchSourceCase cases[] = {
      {"argument 1", {"-mt1"}, "", "", 0},
      {"argument 64", {"-MT64"}, "", "", 0},
      {"argument 0", {"-mt0"}, "", "", 7},
      {"argument x", {"-mtx"}, "", "", 7},
      {"argument 65", {"-mt65"}, "", "", 7},
      {"argument empty", {"-mt"}, "", "", 7},
      {"variable 1", {}, "-mt1", "", 0},
      {"variable 0", {}, "-mt0", "", 7},
      {"ini 2", {}, "", "switches=-mt2\n", 0},
      {"ini x", {}, "", "switches=-mtx\n", 7},
  };
  const fs::path program = zupProgram();
  std::string reference;
  for (const SwitchSourceCase& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove(root / "arc.zup");
    if (!c.ini.empty()) {
      fs::create_directories(root / "bin");
      fs::copy_file(program, root / "bin" / "zup", fs::copy_options::overwrite_existing);
      writeFile(root / "bin" / "zup.ini", c.ini);
      setenv("ZUP_BIN", (root / "bin").c_str(), 1);
    }
    std::vector<std::string> args = {"a"};
    args.insert(args.end(), c.switches.begin(), c.switches.end());
    args.insert(args.end(), {"arc", "d"});
    const RunResult r = runZup(root, args, RunOptions{{}, -1, SIGKILL, c.variable});
    setenv("ZUP_BIN", program.parent_path().c_str(), 1);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.all();
    if (c.exitCode != 0) {
      EXPECT_NE(r.all().find("Unknown option: mt"), std::string::npos) << r.all();
      EXPECT_FALSE(fs::exists(root / "arc.zup"));
      continue;
    }
    const std::string bytes = readFile(root / "arc.zup");
    if (reference.empty()) reference = bytes;
    EXPECT_TRUE(bytes == reference);
  }
}

TEST(ParallelPack, MemoryBoundsTheDefaultThreadCount) {
  constexpr uint64_t MB = uint64_t{1} << 20;
  struct Case {
    unsigned processors;
    uint64_t memory, perThread;
    unsigned threads;
    bool lowered;
  } const cases[] = {
      {8, 0, 50 * MB, 8, false},          // memory unknown
      {8, 4096 * MB, 50 * MB, 8, false},  // plenty
      {8, 400 * MB, 50 * MB, 6, true},    // three quarters of it hold 6
      {8, 40 * MB, 50 * MB, 1, true},     // never below one
      {1, 40 * MB, 50 * MB, 1, false},
      {200, 0, 0, 64, false},             // no more than -mt takes
  };
  for (const Case& c : cases) {
    const PackingThreads choice = choosePackingThreads(c.processors, c.memory, c.perThread);
    EXPECT_EQ(choice.threads, c.threads) << c.processors << " " << c.memory;
    EXPECT_EQ(choice.loweredByMemory, c.lowered) << c.processors << " " << c.memory;
  }
  // A worker at the default dictionary holds its window, chain and tables, and the packed
  // bytes it keeps: at least ten times the dictionary.
  EXPECT_GT(ParallelPacker::memoryPerWorker(PackerSettings{4 * 1024 * 1024, 3, {}}), 40 * MB);
}

// Without -mt a process allowed one processor packs on one thread: each worker would hold an
// encoder of its own (about 50 MB at the default dictionary), so the run's peak memory tells
// one thread from two.
TEST(ParallelPack, ADefaultRunUsesTheProcessorsTheProcessMayRunOn) {
  if (access("/usr/bin/taskset", X_OK) != 0) GTEST_SKIP() << "no taskset here";
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "d");
  for (int i = 0; i < 4; ++i)
    writeFile(root / "d" / ("f" + std::to_string(i)), makeData(1024 * 1024, static_cast<uint32_t>(i), i % 2 == 0));
  RunOptions oneProcessor;
  oneProcessor.runner = {"taskset", "-c", "0"};
  long peak[3] = {};
  std::string archives[3];
  const char* const threads[3] = {nullptr, "-mt1", "-mt2"};
  for (int i = 0; i < 3; ++i) {
    std::vector<std::string> args = {"a", "-m3"};
    if (threads[i] != nullptr) args.emplace_back(threads[i]);
    args.insert(args.end(), {"arc" + std::to_string(i), "d"});
    const RunResult r = runZup(root, args, oneProcessor);
    ASSERT_EQ(r.exitCode, 0) << r.all();
    EXPECT_EQ(r.err, "");
    peak[i] = r.peakKb;
    archives[i] = readFile(root / ("arc" + std::to_string(i) + ".zup"));
  }
  EXPECT_TRUE(archives[0] == archives[1] && archives[1] == archives[2]);
  // -mt2 still sets two workers under the same mask.
  ASSERT_GT(peak[2] - peak[1], 30 * 1024) << peak[1] << " KB, " << peak[2] << " KB";
  EXPECT_LT(std::abs(peak[0] - peak[1]), (peak[2] - peak[1]) / 2) << peak[0] << " KB against " << peak[1] << " KB";
}

}  // namespace
}  // namespace zup::test
