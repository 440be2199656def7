/*
 * Checks how Unix file modes and DOS-style attribute bits are converted into each other, and how
 * the file helpers apply them on a real disk. The first two tests are pure value mappings; the
 * other two work in the temporary directory and remove what they made. Names there carry the
 * process id, which keeps parallel runs apart.
 */
#include "zup/fs/attributes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace zup {
namespace {

TEST(AttributesTest, ModeMapping) {
  struct Case {
    mode_t mode;
    uint32_t attributes;
  };
  // Write permission alone decides read-only: 0444 gets the bit, while 0200, which is writable but
  // not readable, does not.
  const Case cases[] = {
      {S_IFREG | 0644, FILE_ATTR_ARCHIVE},   {S_IFREG | 0444, FILE_ATTR_ARCHIVE | FILE_ATTR_READONLY},
      {S_IFDIR | 0755, FILE_ATTR_DIRECTORY}, {S_IFDIR | 0555, FILE_ATTR_DIRECTORY | FILE_ATTR_READONLY},
      {S_IFREG | 0200, FILE_ATTR_ARCHIVE},
  };
  for (const Case& c : cases) EXPECT_EQ(AttributesFromMode(c.mode), c.attributes) << std::oct << c.mode;
  // Setting read-only clears write permission for everyone, 0664 to 0444. Dropping it gives write
  // back to the owner alone, 0444 to 0644, and a mode that is already writable stays as it is.
  EXPECT_EQ(ModeWithAttributes(S_IFREG | 0664, FILE_ATTR_READONLY), static_cast<mode_t>(S_IFREG | 0444));
  EXPECT_EQ(ModeWithAttributes(S_IFREG | 0444, FILE_ATTR_ARCHIVE), static_cast<mode_t>(S_IFREG | 0644));
  EXPECT_EQ(ModeWithAttributes(S_IFREG | 0640, FILE_ATTR_ARCHIVE), static_cast<mode_t>(S_IFREG | 0640));
}

TEST(AttributesTest, HostAttributesKeepOnlyDosFamily) {
  // Hosts 0 and 2 pass their bits through. Host 3 supplies a Unix mode, so 0100755 becomes 0x20
  // and 040755 becomes 0x10. For host 6 the value is ignored and a file gets the plain 0x20.
  EXPECT_EQ(HostAttributes(0, false, 0x27), 0x27u);
  EXPECT_EQ(HostAttributes(2, true, 0x11), 0x11u);
  EXPECT_EQ(HostAttributes(3, false, 0100755), 0x20u);
  EXPECT_EQ(HostAttributes(3, true, 040755), 0x10u);
  EXPECT_EQ(HostAttributes(6, false, 0x01), 0x20u);
}

TEST(AttributesTest, ReadOnlyOnDisk) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("zup_attr_" + std::to_string(getpid()));
  // The unnamed stream is destroyed at the end of the statement, so the file is written and closed
  // before the next check.
  std::ofstream(file) << "x";
  EXPECT_TRUE(Exists(file.string()));
  EXPECT_EQ(GetAttributes(file.string()) & FILE_ATTR_READONLY, 0u);
  ASSERT_TRUE(SetAttributes(file.string(), FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE));
  EXPECT_EQ(GetAttributes(file.string()), FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE);
  ASSERT_TRUE(SetAttributes(file.string(), FILE_ATTR_ARCHIVE));
  EXPECT_EQ(GetAttributes(file.string()), FILE_ATTR_ARCHIVE);
  std::filesystem::remove(file);
  EXPECT_FALSE(Exists(file.string()));
  EXPECT_EQ(GetAttributes(file.string()), kInvalidAttributes);
  EXPECT_GT(FreeSpace(file.string()), 0u);  // the nearest existing parent answers
}

TEST(AttributesTest, CreatePathMakesEveryMissingDirectory) {
  const std::filesystem::path base =
      std::filesystem::temp_directory_path() / ("zup_path_" + std::to_string(getpid()));
  // With false the last component is taken as a file name and only its parents are made; with true
  // it becomes a directory as well.
  ASSERT_TRUE(CreatePath((base / "a/b/file.txt").string(), false));
  EXPECT_TRUE(std::filesystem::is_directory(base / "a/b"));
  EXPECT_FALSE(std::filesystem::exists(base / "a/b/file.txt"));
  ASSERT_TRUE(CreatePath((base / "a/c/d").string(), true));
  EXPECT_TRUE(std::filesystem::is_directory(base / "a/c/d"));
  // A file in the way of a directory is a failure, not a crash.
  std::ofstream(base / "plain") << "x";
  EXPECT_FALSE(CreatePath((base / "plain/sub/x").string(), false));
  std::filesystem::remove_all(base);
}

}  // namespace
}  // namespace zup
