// Volume names: the next name in both schemes, the number's position and the first volume.

#include "zup/archive/volume_names.h"

#include <gtest/gtest.h>

namespace zup {
namespace {

TEST(VolumeNames, NextName) {
  struct Case {
    const char* name;
    bool oldStyle;
    const char* next;
  };
  const Case cases[] = {
      {"arc.zup", true, "arc.z00"},        {"arc.z00", true, "arc.z01"},
      {"arc.z09", true, "arc.z10"},        {"arc.z99", true, "arc.A00"},
      {"arc.A99", true, "arc.B00"},        {"arc", true, "arc.z00"},
      {"arc.exe", true, "arc.z00"},        {"dir.v2/arc.zup", true, "dir.v2/arc.z00"},
      {"arc.part1.zup", false, "arc.part2.zup"},   {"arc.part9.zup", false, "arc.part10.zup"},
      {"arc.part09.zup", false, "arc.part10.zup"}, {"arc.part099.zup", false, "arc.part100.zup"},
      {"arc.part01.exe", false, "arc.part02.zup"}, {"v2.part1.zup", false, "v2.part2.zup"},
      {"a.part2_3.zup", false, "a.part3_3.zup"},
  };
  for (const Case& c : cases) {
    std::string name = c.name;
    nextVolumeName(name, c.oldStyle);
    EXPECT_EQ(name, c.next) << c.name;
  }
}

TEST(VolumeNames, FirstNames) {
  EXPECT_EQ(firstNewVolumeName("arc.zup", 2, false), "arc.part01.zup");
  EXPECT_EQ(firstNewVolumeName("arc.exe", 2, false), "arc.part01.exe");
  EXPECT_EQ(firstNewVolumeName("arc.tar", 1, false), "arc.tar.part1.zup");
  EXPECT_EQ(firstNewVolumeName("arc.zup", 3, true), "arc.zup");
  // A total size of 0 still gets three digits.
  EXPECT_EQ(volumeNumberWidth(0, 1000), 3);
  EXPECT_EQ(volumeNumberWidth(10 << 20, 1 << 20), 2);  // 10 MB in 1 MB volumes: 12 parts
  EXPECT_EQ(volumeNumberWidth(1000, 1 << 20), 1);
  EXPECT_EQ(firstVolumeName("arc.part07.zup", true), "arc.part01.zup");
  // The width of the given number is kept, so part10 leads back to part01 and not to part1.
  EXPECT_EQ(firstVolumeName("arc.part10.zup", true), "arc.part01.zup");
  EXPECT_EQ(firstVolumeName("arc.z03", false), "arc.zup");
}

}  // namespace
}  // namespace zup
