#pragma once
// Pieces of the command-line parser shared with its tests.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zup/driver/name_list.h"

namespace zup {

// Splits a switch line into switches without their leading '-'; a switch runs up to a blank that is
// directly followed by '-', so its argument may hold blanks. Trailing blanks of a switch are dropped.
std::vector<std::string> splitSwitchLine(std::string_view text);
// Adds the names of a list file's contents (8-bit or UTF-16 with its byte-order mark) to `list`.
void parseListData(std::string_view data, NameList& list, bool stripComments, bool unquote, bool oemToAnsi);
// -ta/-tb date (digits YYYYMMDDhhmmss, local time) in 100-ns units since the Unix epoch; unset without
// digits.
std::optional<std::int64_t> parseAbsoluteTime(std::string_view text);
// -tn/-to: `now` minus the sum of the numbers followed by d, h, m or s (100-ns units).
std::int64_t parseRelativeTime(std::string_view text, std::int64_t now);
// A module name with a path, or one present in the current directory, as given; else beside the program.
std::string resolveSfxModule(std::string_view name);

// -ag name generation with an explicit time (for tests): `now` is the local time used.
struct GeneratedNameTime {
  int year, month, day, hour, minute, second;
  int weekDay;  // 0 = Sunday .. 6 = Saturday
  int yearDay;  // 0-based
};
std::string generateArchiveNameAt(std::string_view archiveName, std::string_view format,
                                  const GeneratedNameTime& now);

}  // namespace zup
