// The archive's own file across an update: its permission bits and (as root) its owner and
// group stay, an archive name that is a symbolic link stays a link whose target gets the new
// archive, and a new archive gets the usual mode of a new file.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "zup/tests/update/update_test_util.h"

namespace zup::test {
namespace {

struct stat statOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st;
}

TEST(InterimArchive, UpdateKeepsModeAndOwner) {
  TempDir dir;
  const fs::path& root = dir.path();
  writeFile(root / "a.txt", "first");
  ASSERT_EQ(runZup(root, {"a", "arc", "a.txt"}).exitCode, 0);
  const fs::path arc = root / "arc.zup";
  ASSERT_EQ(chmod(arc.c_str(), 0640), 0);
  const bool root_user = geteuid() == 0;
  if (root_user) {
    ASSERT_EQ(chown(arc.c_str(), 1234, 5678), 0);
  }

  writeFile(root / "b.txt", "second");
  ASSERT_EQ(runZup(root, {"a", "arc", "b.txt"}).exitCode, 0);
  const struct stat st = statOf(arc);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (root_user) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 5678u);
  }
  EXPECT_EQ(readArchive(arc).entries.size(), 2u);
}

TEST(InterimArchive, NewArchiveGetsTheUmaskMode) {
  TempDir dir;
  const fs::path& root = dir.path();
  writeFile(root / "a.txt", "first");
  const mode_t mask = umask(022);
  ASSERT_EQ(runZup(root, {"a", "arc", "a.txt"}).exitCode, 0);
  umask(mask);
  EXPECT_EQ(statOf(root / "arc.zup").st_mode & 07777, 0644u);
}

TEST(InterimArchive, UpdateThroughSymbolicLink) {
  TempDir dir;
  const fs::path& root = dir.path();
  fs::create_directories(root / "store");
  writeFile(root / "a.txt", "first");
  ASSERT_EQ(runZup(root / "store", {"a", "real", "../a.txt"}).exitCode, 0);
  fs::create_symlink("store/real.zup", root / "link.zup");

  writeFile(root / "b.txt", "second");
  const RunResult r = runZup(root, {"a", "link.zup", "b.txt"});
  ASSERT_EQ(r.exitCode, 0) << r.all();
  EXPECT_TRUE(fs::is_symlink(root / "link.zup"));
  EXPECT_EQ(fs::read_symlink(root / "link.zup"), "store/real.zup");
  EXPECT_EQ(readArchive(root / "store" / "real.zup").entries.size(), 2u);
  EXPECT_TRUE(interimFiles(root).empty());
  EXPECT_TRUE(interimFiles(root / "store").empty());
}

// -w on another file system: the interim archive is copied beside the archive first, so the
// last step is still one rename; nothing stays in either directory.
TEST(InterimArchive, WorkDirectoryOnAnotherFileSystem) {
  TempDir dir;
  const fs::path& root = dir.path();
  struct stat here {}, shm {};
  if (stat(root.c_str(), &here) != 0 || stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path work = fs::path("/dev/shm") / root.filename();
  fs::create_directories(work);
  writeFile(root / "a.txt", "first");
  ASSERT_EQ(runZup(root, {"a", "arc", "a.txt"}).exitCode, 0);
  ASSERT_EQ(chmod((root / "arc.zup").c_str(), 0604), 0);
  writeFile(root / "b.txt", "second");
  const RunResult r = runZup(root, {"a", "-w" + work.string() + "/", "arc", "b.txt"});
  EXPECT_EQ(r.exitCode, 0) << r.all();
  EXPECT_EQ(readArchive(root / "arc.zup").entries.size(), 2u);
  EXPECT_EQ(statOf(root / "arc.zup").st_mode & 07777, 0604u);
  EXPECT_TRUE(interimFiles(root).empty());
  EXPECT_TRUE(fs::is_empty(work));
  fs::remove_all(work);
}

}  // namespace
}  // namespace zup::test
