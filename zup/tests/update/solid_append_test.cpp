// Appending to a solid archive: the old entries stay byte for byte, the old stream is decoded
// once and continued by the new files, and a replaced entry still packs the stream again.

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

constexpr uint16_t kSolidFlag = 0x10;  // FF_SOLID
// Length of the end block that closes an archive. New entries go where it began, so everything
// before the last seven bytes is what an append has to keep.
constexpr size_t kEndBlock = 7;

// Text (PPM blocks at -m5), machine code (the call filter) and 16-bit audio (the audio filter).
void oldTree(const fs::path& root) {
  fs::create_directories(root / "d");
  writeFile(root / "d" / "text.txt", makeData(300000, 1, true));
  writeFile(root / "d" / "code.bin", readFile(zupProgram()).substr(0, 200000));
  std::string audio;
  for (int i = 0; i < 60000; ++i) {
    const auto v = static_cast<int16_t>(9000 * std::sin(i / 17.0) + 3000 * std::sin(i / 3.1));
    // Low byte first, then the high byte: v = -2 gives FE FF. The sines peak at 9000 + 3000 =
    // 12000, which fits int16_t, and 60000 samples make 120000 bytes.
    audio.push_back(static_cast<char>(v & 0xFF));
    audio.push_back(static_cast<char>(v >> 8));
  }
  writeFile(root / "d" / "audio.wav", audio);
  // Set after the last write, since creating files in d moves its time too. The fixed second lets
  // the later u tell the replaced text.txt from the rest.
  for (const char* name : {"d/text.txt", "d/code.bin", "d/audio.wav", "d"}) setMtime(root / name, 1600000000, 0);
}

TEST(SolidAppend, OldEntriesStayAndTheStreamContinues) {
  TempDir dir;
  const fs::path& root = dir.path();
  oldTree(root);
  ASSERT_EQ(runZup(root, {"a", "-s", "-m5", "-md1024", "arc", "d"}).exitCode, 0);
  const std::string oldBytes = readFile(root / "arc.zup");
  ASSERT_EQ(static_cast<uint8_t>(oldBytes[oldBytes.size() - kEndBlock + 2]), 0x7B);  // the end block
  writeFile(root / "new1.txt", makeData(20000, 2, true));
  // Starts past the 200000 bytes used for code.bin. The program has to be at least 300000 bytes
  // long, because substr throws when its start lies beyond the end.
  writeFile(root / "new2.bin", readFile(zupProgram()).substr(300000, 50000));

  std::string appended;
  for (const char* threads : {"-mt1", "-mt4"}) {
    SCOPED_TRACE(threads);
    // Both passes start from the same bytes; without this the second would append to the result of
    // the first.
    writeFile(root / "arc.zup", oldBytes);
    const RunResult r = runZup(root, {"a", "-s", "-m5", "-md1024", threads, "arc", "new1.txt", "new2.bin"});
    ASSERT_EQ(r.exitCode, 0) << r.all();
    std::string counts = "\nAnalyzing archived files: ";
    // Each count is five characters wide and is followed by five backspaces. It runs to 4 because
    // the archive holds the three old files and the directory d.
    for (const char* n : {"1", "2", "3", "4"}) counts += std::string("    ") + n + "\b\b\b\b\b";
    EXPECT_NE(r.out.find(counts), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Repacking"), std::string::npos);
    const std::string now = readFile(root / "arc.zup");
    const size_t kept = oldBytes.size() - kEndBlock;
    EXPECT_EQ(now.compare(0, kept, oldBytes, 0, kept), 0) << "the old entries changed";
    if (appended.empty()) appended = now;
    EXPECT_TRUE(now == appended) << "the thread count changed the archive";
  }
  const ArchiveContents arc = readArchive(root / "arc.zup");
  ASSERT_TRUE(arc.ok);
  ASSERT_EQ(arc.order.size(), 6u);
  // Four old entries plus two new ones, and the new ones are stored in the reverse of their order
  // on the command line.
  EXPECT_EQ(std::vector<std::string>(arc.order.end() - 2, arc.order.end()),
            (std::vector<std::string>{"new2.bin", "new1.txt"}));
  EXPECT_TRUE(arc.flags.at("new1.txt") & kSolidFlag);
  EXPECT_TRUE(arc.flags.at("new2.bin") & kSolidFlag);
  const RunResult tested = runZup(root, {"t", "arc"});
  EXPECT_EQ(tested.exitCode, 0) << tested.all();
  fs::create_directories(root / "out");
  ASSERT_EQ(runZup(root, {"x", "arc", "out/"}).exitCode, 0);
  for (const char* name : {"d/text.txt", "d/code.bin", "d/audio.wav", "new1.txt", "new2.bin"})
    EXPECT_TRUE(readFile(root / "out" / name) == readFile(root / name)) << name;

  // u of new files only takes the same path; a replaced entry packs the stream again.
  writeFile(root / "new3.txt", makeData(5000, 3, true));
  RunResult r = runZup(root, {"u", "-s", "-m5", "arc", "new3.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_NE(r.out.find("Analyzing archived files"), std::string::npos) << r.out;
  writeFile(root / "d" / "text.txt", makeData(300000, 4, true));
  // The new text has the same size as the old, but it is 100 seconds newer, which makes u replace
  // the entry.
  setMtime(root / "d" / "text.txt", 1600000100, 0);
  r = runZup(root, {"u", "-s", "-m5", "arc", "d"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_NE(r.out.find("Repacking archived files"), std::string::npos) << r.out;
  const RunResult again = runZup(root, {"t", "arc"});
  EXPECT_EQ(again.exitCode, 0) << again.all();
  EXPECT_EQ(readArchive(root / "arc.zup").entries.at("d/text.txt").data, readFile(root / "d" / "text.txt"));
}

// Repacking an encrypted solid archive: the decoded entries pass from decoder to encoder in
// memory, so the only file that appears is the interim archive taking its name.
TEST(SolidAppend, RepackingWritesNoFileButTheArchive) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "arcs");
  fs::create_directories(root / "d");
  for (int i = 0; i < 3; ++i) writeFile(root / "d" / ("f" + std::to_string(i)), makeData(200000, 10 + i, true));
  ASSERT_EQ(runZup(root, {"a", "-s", "-hpsecret", "arcs/arc", "d"}).exitCode, 0);
  writeFile(root / "d" / "f0", makeData(200000, 20, true));
  // This time lies in 2033, so f0 is newer than the copy just archived, whose time was that of the
  // write.
  setMtime(root / "d" / "f0", 2000000000, 0);

  // Started after the first archive and the change to f0, so only what u does is recorded. runZup
  // keeps its own stream files in the temporary directory above root, which has no watch.
  // Non-blocking mode lets the read loop end once the queue is empty.
  const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  const int archiveDir = inotify_add_watch(watch, (root / "arcs").c_str(), IN_CREATE | IN_MOVED_TO);
  ASSERT_GE(archiveDir, 0);
  // inotify does not descend into subdirectories, so each directory needs its own watch.
  for (const fs::path& d : {root, root / "d"}) ASSERT_GE(inotify_add_watch(watch, d.c_str(), IN_CREATE | IN_MOVED_TO), 0);
  const RunResult r = runZup(root, {"u", "-s", "-hpsecret", "arcs/arc", "d"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_NE(r.out.find("Repacking archived files"), std::string::npos) << r.out;
  std::vector<std::string> appeared;
  alignas(inotify_event) char buffer[8192];
  for (ssize_t n; (n = read(watch, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      // The name is padded with zero bytes up to len, so it is read as a C string. Files outside
      // arcs get no prefix and therefore fail the check below.
      if (e->len > 0) appeared.push_back((e->wd == archiveDir ? "arcs/" : "") + std::string(e->name));
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
  }
  close(watch);
  for (const std::string& name : appeared)
    EXPECT_TRUE(name == "arcs/arc.zup" || name.rfind("arcs/__zup_", 0) == 0) << "a file appeared: " << name;
  EXPECT_EQ(readArchive(root / "arcs" / "arc.zup", "secret").entries.at("d/f0").data, readFile(root / "d" / "f0"));
}

}  // namespace
}  // namespace zup::test
