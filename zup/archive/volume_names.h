#pragma once
// The names of the volumes of a set. Two schemes: part numbers (name.part1.zup,
// name.part2.zup, the number zero-padded to a width fixed when the set is made) and the old
// style (name.zup, name.z00, name.z01, ...).

#include <cstdint>
#include <string>

namespace zup {

// The name the first volume gets once the set needs a second one: the part-number suffix
// ".partN" with N of `width` digits ("1" zero-padded) before an extension "zup", "exe" or
// "sfx", else the suffix and ".zup" appended. With the old style the archive name is kept.
[[nodiscard]] std::string firstNewVolumeName(const std::string& archiveName, int width, bool oldStyle);

// The digits of the part number: those of total * 8 / 7 / volumeSize + 1, or 3 when a size
// is unknown (0).
[[nodiscard]] int volumeNumberWidth(uint64_t total, uint64_t volumeSize);

// The name of the volume after `name`, in place (the part number is found by
// volumeNumberPos).
void nextVolumeName(std::string& name, bool oldStyle);

// The first volume's name derived from any volume's name (without looking at the disk).
[[nodiscard]] std::string firstVolumeName(const std::string& name, bool partNumbers);

}  // namespace zup
