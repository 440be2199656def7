/*
 * Exercises FileHandle against real files in a temporary directory and against the real
 * descriptors 0 and 1. Most tests drive a handle and then look at the disk by another route, such
 * as access(), fstat() or a separate read, so that a wrong result is not confirmed by the object
 * that made it. Open handles are counted in a registry shared by the whole process, so a handle
 * left open in one place changes what is counted elsewhere. The stream tests put a socket or pipe
 * in place of a standard descriptor and restore it on leaving the scope.
 */
#include "zup/driver/file_handle.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "test_util.h"
#include "zup/driver/platform.h"
#include "zup/integrity/crc32.h"

namespace zup {
namespace {

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(FileHandle, CreateWriteReadAndRegistry) {
  test::TempDir dir;
  // The count is a baseline: the checks below compare against it instead of assuming that no other
  // handle is open.
  const size_t before = openFileCount();
  {
    FileHandle f;
    ASSERT_TRUE(f.create(dir.file("a.bin")));
    EXPECT_TRUE(f.created());
    EXPECT_EQ(openFileCount(), before + 1);
    ASSERT_TRUE(f.write("hello world", 11));
    EXPECT_TRUE(f.written());
    EXPECT_EQ(f.tell(), 11);
    EXPECT_EQ(f.length(), 11);
    ASSERT_TRUE(f.seek(6));
    char buf[16] = {};
    // Position 6 of 11 leaves 5 bytes, so a 16-byte request comes back short. The zeroed buffer
    // supplies the terminator that EXPECT_STREQ needs.
    EXPECT_EQ(f.read(buf, sizeof buf), 5);
    EXPECT_STREQ(buf, "world");
    EXPECT_EQ(f.read(buf, sizeof buf), 0);
    ASSERT_TRUE(f.seek(5));
    // Cuts at the current position, not at a given length: after seek(5) just "hello" stays.
    ASSERT_TRUE(f.truncateHere());
    EXPECT_EQ(f.length(), 5);
    // An explicit close() marks the created file as finished. It survives the destructor although
    // removeOnAbort was never cleared.
    EXPECT_TRUE(f.close());
    EXPECT_EQ(f.closeCount(), 1u);
    EXPECT_EQ(openFileCount(), before);
  }
  EXPECT_EQ(test::readFile(dir.file("a.bin")), "hello");

  FileHandle r;
  ASSERT_TRUE(r.open(dir.file("a.bin")));
  EXPECT_FALSE(r.created());
  EXPECT_EQ(r.getByte(), 'h');
  EXPECT_EQ(openFileCount(), before + 1);
}

TEST(FileHandle, OpenFailures) {
  test::TempDir dir;
  FileHandle f;
  EXPECT_FALSE(f.open(dir.file("missing")));
  EXPECT_TRUE(f.notFound());
  EXPECT_FALSE(f.open(dir.path()));  // a directory is not a file to read
  // The flag describes the latest failure, so the earlier missing file must not leave it set.
  EXPECT_FALSE(f.notFound());
  EXPECT_FALSE(f.create(dir.file("no/such/dir")));
}

TEST(FileHandle, WideNameReachesTheFileSystem) {
  test::TempDir dir;
  FileHandle f;
  const std::string narrow = dir.file("n?me.txt");
  const std::u16string wide = utf8ToUtf16(dir.file("n\xC3\xA1me.txt"));
  // When both names are given, the wide one decides what appears on disk; the narrow one with its
  // "?" must not be created.
  ASSERT_TRUE(f.create(narrow, wide));
  EXPECT_TRUE(f.close());
  EXPECT_TRUE(exists(dir.file("n\xC3\xA1me.txt")));
  EXPECT_FALSE(exists(narrow));
}

TEST(FileHandle, CreatedFileRemovedOnReleaseUnlessKept) {
  test::TempDir dir;
  {
    // Leaving the scope without close() counts as an abort, which removes a file the handle
    // created.
    FileHandle f;
    ASSERT_TRUE(f.create(dir.file("broken")));
    ASSERT_TRUE(f.write("x", 1));
  }
  EXPECT_FALSE(exists(dir.file("broken")));
  {
    FileHandle f;
    ASSERT_TRUE(f.create(dir.file("kept")));
    f.removeOnAbort = false;  // -kb
  }
  EXPECT_TRUE(exists(dir.file("kept")));
  {
    FileHandle f;  // opened, not created: never removed
    ASSERT_TRUE(f.open(dir.file("kept")));
  }
  EXPECT_TRUE(exists(dir.file("kept")));
}

TEST(FileHandle, CleanupClosesAllAndDeletesCreated) {
  test::TempDir dir;
  test::writeFile(dir.file("existing"), "data");
  FileHandle created, opened;
  ASSERT_TRUE(created.create(dir.file("new")));
  ASSERT_TRUE(opened.open(dir.file("existing")));
  EXPECT_TRUE(cleanupOpenFiles());
  // Zero rather than a baseline, because the cleanup closes every registered handle.
  EXPECT_EQ(openFileCount(), 0u);
  EXPECT_FALSE(created.isOpen());
  EXPECT_FALSE(exists(dir.file("new")));
  EXPECT_TRUE(exists(dir.file("existing")));
}

TEST(FileHandle, RenameAndCopyAndCrc) {
  test::TempDir dir;
  std::string data(200000, '\0');
  // i * 7 alone would repeat every 256 bytes; i / 300 shifts the pattern, so that data taken from
  // a wrong offset shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 300);
  test::writeFile(dir.file("src"), data);
  FileHandle src;
  ASSERT_TRUE(src.open(dir.file("src")));
  // Crc32 works on the raw register: the caller starts it at all ones and inverts the end value,
  // while crcOfRange gives the finished checksum.
  EXPECT_EQ(src.crcOfRange(kWholeFile), Crc32(0xFFFFFFFFu, data.data(), data.size()) ^ 0xFFFFFFFFu);
  EXPECT_EQ(src.crcOfRange(1000), Crc32(0xFFFFFFFFu, data.data(), 1000) ^ 0xFFFFFFFFu);
  FileHandle dst;
  ASSERT_TRUE(dst.create(dir.file("dst")));
  ASSERT_TRUE(src.seek(100));
  EXPECT_EQ(src.copyTo(dst, 70000), 70000);
  // Reading began at 100 and 70000 bytes are gone, so 200000 - 70100 = 129900 bytes remain.
  EXPECT_EQ(src.copyTo(dst, kWholeFile), static_cast<int64_t>(data.size()) - 70100);  // stops at the end
  ASSERT_TRUE(dst.renameTo(dir.file("moved")));
  EXPECT_EQ(dst.name(), dir.file("moved"));
  EXPECT_TRUE(dst.renameTo(dir.file("moved")));
  dst.removeOnAbort = false;
  EXPECT_TRUE(dst.close());
  EXPECT_EQ(test::readFile(dir.file("moved")), data.substr(100));
  EXPECT_FALSE(exists(dir.file("dst")));
}

TEST(FileHandle, SetTimesLeavesAbsentTimesAlone) {
  test::TempDir dir;
  FileHandle f;
  ASSERT_TRUE(f.create(dir.file("t")));
  const timespec mtime{1000000000, 0}, atime{1100000000, 0};
  ASSERT_TRUE(f.setTimes(nullptr, &mtime, &atime));
  const timespec later{1200000000, 0};
  // A null pointer means "leave this time as it is", so the modification time of the first call
  // must survive the second.
  ASSERT_TRUE(f.setTimes(nullptr, nullptr, &later));
  struct stat st{};
  ASSERT_EQ(fstat(f.fd(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1200000000);
}

TEST(FileHandle, ReadFailureWithoutReportingGivesMinusOne) {
  test::TempDir dir;
  test::writeFile(dir.file("f"), std::string(2000, 'a'));
  FileHandle f;
  ASSERT_TRUE(f.open(dir.file("f")));
  f.reportErrors = false;
  ::close(f.fd());  // the descriptor goes bad behind the object's back
  char buf[100];
  EXPECT_EQ(f.read(buf, sizeof buf), -1);
  EXPECT_TRUE(f.readErrorSeen());
}

TEST(FileHandle, TolerantReadCountsUnreadablePieces) {
  test::TempDir dir;
  test::writeFile(dir.file("f"), std::string(2000, 'a'));
  FileHandle f;
  ASSERT_TRUE(f.open(dir.file("f")));
  f.tolerateReadErrors = true;
  ::close(f.fd());
  std::vector<char> buf(1300);
  // Unreadable bytes count as read in this mode, so the full 1300 is returned where the test above
  // gets -1.
  EXPECT_EQ(f.read(buf.data(), buf.size()), 1300);
}

// Redirects a standard descriptor for the duration of a test.
class Redirect {
public:
  // The original is duplicated before dup2 replaces it; in the other order there would be nothing
  // left to restore.
  Redirect(int target, int fd) : target_(target), saved_(dup(target)) { dup2(fd, target); }
  ~Redirect() {
    dup2(saved_, target_);
    ::close(saved_);
  }

private:
  int target_, saved_;
};

TEST(StandardStreams, StdoutWrittenIn16KPieces) {
  // A sequenced-packet socket keeps the boundary of every write, so the reader sees the pieces.
  int p[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, p), 0);
  std::vector<ssize_t> pieces;
  std::thread reader([&] {
    std::vector<char> buf(200000);
    for (ssize_t n; (n = ::recv(p[0], buf.data(), buf.size(), 0)) > 0;) pieces.push_back(n);
  });
  {
    // Descriptor 1 soon holds the last reference to the writing end. When the block ends it is
    // replaced, recv() returns 0 and the reader thread can finish; otherwise join() would wait
    // forever.
    Redirect out(1, p[1]);
    ::close(p[1]);
    FileHandle f;
    f.useStandard(StdKind::InOut);
    const std::string data(100000, 'z');
    ASSERT_TRUE(f.write(data.data(), data.size()));
    EXPECT_TRUE(f.isDevice());
  }
  reader.join();
  ::close(p[0]);
  // Six full pieces make 98304 bytes, which leaves 1696 of the 100000.
  EXPECT_EQ(pieces, (std::vector<ssize_t>{16384, 16384, 16384, 16384, 16384, 16384, 1696}));
}

TEST(StandardStreams, ClosedPipeReadsAsEndOfInput) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  ASSERT_EQ(::write(p[1], "abc", 3), 3);
  ::close(p[1]);  // the writer went away
  Redirect in(0, p[0]);
  ::close(p[0]);
  FileHandle f;
  f.useStandard(StdKind::InOut);
  char buf[100000];
  // The 3 bytes stay in the pipe after the writer has closed it; the next read gives 0, which is
  // an end and not an error.
  EXPECT_EQ(f.read(buf, sizeof buf), 3);
  EXPECT_EQ(f.read(buf, sizeof buf), 0);
  EXPECT_FALSE(f.readErrorSeen());
  EXPECT_TRUE(f.close());
  EXPECT_FALSE(f.isOpen());
}

}  // namespace
}  // namespace zup
