#include "zup/archive/create_with_prompt.h"

#include <sys/stat.h>
#include <unistd.h>

#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/file_handle.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/attributes.h"
#include "zup/fs/path_util.h"

namespace zup {
namespace {

enum Answer { kYes = 1, kNo = 2, kAll = 3, kNever = 4, kRename = 5, kQuit = 6 };

enum class Found { Nothing, Link, Other };

// What is at `path` (without following a link), in one system call.
Found lookUp(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return Found::Nothing;
  return S_ISLNK(st.st_mode) ? Found::Link : Found::Other;
}

}  // namespace

bool createWithPrompt(CommandLine& cl, std::string& name, std::u16string& wideName, FileHandle* file,
                      int& overwriteMode, bool* skipped) {
  if (skipped) *skipped = false;
  const auto decline = [&]() {
    if (skipped) *skipped = true;
    return false;
  };
  Found found;
  while ((found = lookUp(systemName(name, wideName))) != Found::Nothing) {
    if (overwriteMode == 2) return decline();
    if (cl.settings.assumeYes || overwriteMode == 1) break;
    printError(messageText(msg::AlreadyExists), name.c_str());
    const int answer = askMenu(msg::MenuOverwrite);
    if (answer == kYes) break;
    if (answer == kNo) return decline();
    if (answer == kAll) {
      overwriteMode = 1;
      break;
    }
    if (answer == kNever) {
      overwriteMode = 2;
      return decline();
    }
    if (answer == kRename) {
      printError("%s", messageText(msg::EnterNewName));
      std::string line;
      if (readInputLine(line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
        name = NamePart(line).size() == line.size() ? std::string(PathPart(name)) + line : line;
        wideName.clear();
        continue;
      }
    }
    if (answer == kQuit) exitProcess(ExitCode::UserBreak);
    if (inputAtEnd()) {
      // Nobody can answer any more: the existing file stays, and the run says so.
      printError("\nNo answer at the end of the input: %s is not overwritten", name.c_str());
      setErrorCode(ExitCode::Warning);
      return decline();
    }
  }
  const std::string path = systemName(name, wideName);
  // A link in the way is replaced by the new file, never written through.
  if (found == Found::Link) (void)unlink(path.c_str());
  if (file == nullptr) {
    if (found == Found::Other) (void)unlink(path.c_str());
    return true;
  }
  if (file->create(name, wideName)) return true;
  (void)SetAttributes(path, 0);
  // A disk path: '/' separates directories and a backslash belongs to a name.
  (void)CreatePath(path, false);
  return file->create(name, wideName);
}

}  // namespace zup
