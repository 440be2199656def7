// Garbage through the text parsers of the command line: list files (8-bit and UTF-16), switch
// lines, recovery amounts, time limits and archive name formats. None may crash or overflow.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zup/driver/command_line.h"
#include "zup/driver/command_line_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zup::NameList list;
  zup::parseListData(text, list, true, true, true);
  zup::parseListData(text, list, false, false, false);
  std::string name;
  while (list.next(name)) {
  }
  (void)zup::splitSwitchLine(text);
  (void)zup::parseRecoveryAmount(text, -1);
  (void)zup::parseAbsoluteTime(text);
  (void)zup::parseRelativeTime(text, 0);
  // Formats are short; a name that never exists keeps the counter loop to one round.
  const zup::GeneratedNameTime t{2026, 12, 15, 14, 5, 9, 2, 348};
  (void)zup::generateArchiveNameAt("/nonexistent-zup-fuzz/arc.zup", text.substr(0, 80), t);
  return 0;
}
