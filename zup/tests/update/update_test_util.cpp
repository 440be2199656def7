/*
 * Runs the zup program as a child process and gives the tests what they need to prepare a
 * directory and inspect the result. runZup passes the three standard streams through temporary
 * files, waits for the child and collects its exit code, output and peak memory. readArchive does
 * not start the program: it walks the headers and decodes the data in the test process. readTree
 * and readArchive both fill TreeEntry records with file times in units of 100 ns, so a disk tree
 * and an archive can be compared. Call writeFile before setMtime, since a write moves the time.
 */
#include "zup/tests/update/update_test_util.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "zup/archive/archive_reader.h"
#include "zup/codec/packed_data_io.h"
#include "zup/driver/command_line.h"
#include "zup/driver/platform.h"

namespace zup::test {

fs::path zupProgram() {
  const char* dir = std::getenv("ZUP_BIN");
  // ZUP_BIN names the directory, not the program. The path is made absolute because the child
  // changes its directory before it starts the program.
  return fs::absolute(fs::path(dir != nullptr ? dir : "bin") / "zup");
}

RunResult runZup(const fs::path& cwd, const std::vector<std::string>& args, const std::string& input,
                 long killAfterMicros) {
  RunOptions options;
  options.input = input;
  options.signalAfterMicros = killAfterMicros;
  return runZup(cwd, args, options);
}

RunResult runZup(const fs::path& cwd, const std::vector<std::string>& args, const RunOptions& options) {
  const std::string& input = options.input;
  static int counter = 0;
  // The process id separates test programs running side by side, and the counter separates the
  // calls within one.
  const fs::path base = fs::temp_directory_path() / ("zup-run-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
  const fs::path inPath = base.string() + ".in", outPath = base.string() + ".out", errPath = base.string() + ".err";
  writeFile(inPath, input);
  const std::string program = options.program.empty() ? zupProgram().string() : options.program;
  // With a runner, its words come first and the program becomes one of its arguments; without one
  // the program itself is argv[0].
  std::vector<std::string> store = options.runner;
  store.push_back(program);
  store.insert(store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of store, so store must not change from here on. execvp
  // needs the closing null.
  for (std::string& a : store) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    // The files are opened before chdir, so their paths do not depend on cwd. With files instead
    // of pipes, a child with much output can't block on a full pipe while the parent waits.
    const int in = open(inPath.c_str(), O_RDONLY);
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 ||
        chdir(cwd.c_str()) != 0)
      _exit(127);
    if (options.newSession) setsid();
    // A ZUP variable in the tester's own environment must not reach the program, so an empty
    // option removes it.
    if (options.zupVariable.empty())
      unsetenv("ZUP");
    else
      setenv("ZUP", options.zupVariable.c_str(), 1);
    execvp(argv[0], argv.data());
    // _exit skips the exit handlers and stream buffers copied from the parent, which would
    // otherwise run or be written twice.
    _exit(127);
  }
  RunResult result;
  if (pid < 0) return result;
  // A negative delay sends no signal and 0 sends it at once. The child is not reaped until wait4,
  // so its pid can't pass to another process even if it has already ended.
  if (options.signalAfterMicros >= 0) {
    usleep(static_cast<useconds_t>(options.signalAfterMicros));
    kill(pid, options.signal);
  }
  int status = 0;
  struct rusage usage {};
  wait4(pid, &status, 0, &usage);
  result.peakKb = usage.ru_maxrss;
  // -1 marks a child ended by a signal, which no real exit code (0 to 255) can be mistaken for.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  std::error_code ec;
  fs::remove(inPath, ec);
  fs::remove(outPath, ec);
  fs::remove(errPath, ec);
  return result;
}

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "zup-update-XXXXXX").string();
  // mkdtemp fills in the X's in place. On failure path_ stays empty, and the destructor then
  // removes nothing.
  if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) fs::remove_all(path_, ec);
}

void writeFile(const fs::path& path, const std::string& data) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before a
  // following setMtime.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that can't be opened yields an empty string, the same as an empty file.
  text << in.rdbuf();
  return text.str();
}

void setMtime(const fs::path& path, int64_t seconds, long nanoseconds) {
  timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(seconds);
  times[1].tv_nsec = nanoseconds;
  (void)utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string makeData(size_t size, uint32_t seed, bool text) {
  // The standard fixes the sequence of mt19937, so the same size, seed and kind give the same data
  // in each run.
  std::mt19937 rng(seed);
  std::string data(size, '\0');
  static const char* const kWords[] = {"archive ", "update ", "solid ", "stream ", "window ", "\n", "zup ", "file "};
  if (!text) {
    for (char& c : data) c = static_cast<char>(rng());
    return data;
  }
  size_t i = 0;
  while (i < size) {
    const char* w = kWords[rng() % 8];
    for (; *w != '\0' && i < size; ++w) data[i++] = *w;
  }
  return data;
}

Tree readTree(const fs::path& root) {
  Tree tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    struct stat st {};
    if (lstat(p.c_str(), &st) != 0) continue;
    TreeEntry e;
    e.mode = st.st_mode & 07777;
    if (S_ISDIR(st.st_mode)) {
      e.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      e.kind = 'l';
      e.data = fs::read_symlink(p).string();
    } else {
      e.kind = 'f';
      e.data = readFile(p);
      // 1600000000 s and 123456789 ns become 16000000001234567; the last two digits of the
      // nanoseconds are dropped.
      e.mtime100ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 10000000 + st.st_mtim.tv_nsec / 100;
    }
    tree[p.lexically_relative(root).generic_string()] = e;
  }
  return tree;
}

ArchiveContents readArchive(const fs::path& archive, const std::string& password) {
  ArchiveContents contents;
  CommandLine cl;
  cl.settings.password = password;
  ArchiveReader reader(&cl);
  if (!reader.open(archive.string()) || !reader.isArchive(false)) return contents;
  contents.solid = reader.solid;
  contents.encryptedHeaders = reader.encryptedHeaders;
  // One decoder serves all entries in archive order, because in a solid archive an entry continues
  // the stream of those before it.
  EntryDecoder decoder;
  bool ok = true;
  while (reader.readHeader() > 0) {
    if (reader.curHeaderType() == EndHead) break;
    if (reader.curHeaderType() != FileHead) {
      reader.seekToNext();
      continue;
    }
    const FileHeaderRec& head = reader.fileHead();
    std::string name = head.FileNameW.empty() ? oemToUtf8(head.FileName) : utf16ToUtf8(head.FileNameW);
    std::replace(name.begin(), name.end(), '\\', '/');
    TreeEntry e;
    e.mode = head.FileAttr & 07777;
    if (head.isDirectory()) {
      e.kind = 'd';
    } else {
      e.kind = S_ISLNK(head.FileAttr) ? 'l' : 'f';
      std::vector<uint8_t> data;
      EntryDescription entry = reader.dataOf(head);
      entry.password = password;
      entry.memory = &data;
      // A failed entry does not end the walk: it is still listed, but the result as a whole is no
      // longer ok.
      if (!decoder.decode(entry).ok()) ok = false;
      e.data.assign(data.begin(), data.end());
      const timespec t = head.mtime.ToTimespec();
      e.mtime100ns = static_cast<int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100;
    }
    // order keeps a name that occurs twice, while the maps below keep only its last entry.
    contents.order.push_back(name);
    contents.hostOS[name] = head.HostOS;
    contents.method[name] = head.Method;
    contents.unpVer[name] = head.UnpVer;
    contents.flags[name] = head.Flags;
    contents.entries[name] = std::move(e);
    reader.seekToNext();
  }
  contents.ok = ok && !reader.brokenHeader;
  return contents;
}

std::vector<std::string> interimFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // rfind with position 0 can match only at the start, so this tests for a prefix.
    if (name.rfind("__zup_", 0) == 0) names.push_back(name);
  }
  return names;
}

}  // namespace zup::test
