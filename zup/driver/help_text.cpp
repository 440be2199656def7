#include "zup/driver/help_text.h"

#include "zup/driver/console.h"
#include "zup/driver/messages.h"

namespace zup {

namespace {

std::vector<int> buildHelpLineIds() {
  std::vector<int> ids = {msg::HelpUsage, msg::HelpUsage2, msg::HelpCommands};
  for (int id = msg::HelpFirstCommand; id < msg::HelpSwitches; id += 2) ids.push_back(id);
  ids.push_back(msg::HelpSwitches);
  // The time-limit lines of -ta and -tb are shown before those of -tk to -to.
  constexpr int kKeepTime = 3210, kAfterDate = 3218, kBeforeDate = 3220;
  for (int id = msg::HelpFirstSwitch; id <= msg::HelpLastSwitch; id += 2) {
    // 3114, 3116 and 3228 are not used; -ee, -ol and -ri are accepted but not advertised.
    if (id == 3114 || id == 3116 || id == 3228 || id == 3136 || id == 3180 || id == 3194) continue;
    if (id == kAfterDate || id == kBeforeDate) continue;
    if (id == kKeepTime) {
      ids.push_back(kAfterDate);
      ids.push_back(kBeforeDate);
    }
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

const std::vector<int>& helpLineIds() {
  static const std::vector<int> ids = buildHelpLineIds();
  return ids;
}

std::string helpText() {
  std::string text;
  for (const int id : helpLineIds()) {
    text += '\n';
    text += messageText(id);
  }
  return text;
}

void printHelpText() {
  for (const int id : helpLineIds()) printMessage("\n%s", messageText(id));
}

}  // namespace zup
