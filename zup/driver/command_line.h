#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zup/driver/name_list.h"

namespace zup {

// Sizes of the text fields; longer values are cut.
inline constexpr std::size_t kMaxCommandLength = 1040;
inline constexpr std::size_t kMaxPathLength = 1024;  // path buffers hold 1023 characters + terminator
inline constexpr std::size_t kMaxPasswordLength = 127;
inline constexpr std::size_t kMaxGenerateFormatLength = 80;

// `volumeSize` value meaning "detect the size from the free space of the target disk".
inline constexpr std::int64_t kVolumeSizeDetect = INT64_MIN;  // only the top bit set

// Bits of `Settings::solidFlags`.
inline constexpr std::uint32_t SOLID_NORMAL = 1;
inline constexpr std::uint32_t SOLID_COUNT = 2;
inline constexpr std::uint32_t SOLID_FILEEXT = 4;
inline constexpr std::uint32_t SOLID_VOLUME_DEPENDENT = 8;
inline constexpr std::uint32_t SOLID_VOLUME_INDEPENDENT = 16;

// One entry of `-mc`: state 0 default, 1 automatic, 2 forced, 3 disabled.
struct CompressionParam {
  int state = 0;
  std::uint32_t param1 = 0;
  std::uint32_t param2 = 0;
};
// Entry indices picked by the `-mc` letters.
inline constexpr int MC_TEXT = 1;     // T
inline constexpr int MC_E8 = 2;       // E
inline constexpr int MC_LONG = 4;     // L
inline constexpr int MC_AUDIO = 5;    // A
inline constexpr int MC_COLOR = 6;    // C
inline constexpr int MC_DELTA = 7;    // D
inline constexpr int MC_ITANIUM = 8;  // I

// Every switch setting with its default.
struct Settings {
  std::uint32_t excludeAttributes = 0;
  std::uint32_t dictionarySize = 4194304;
  std::string workDir;  // ends in a separator when set
  std::string sfxModule;
  std::string commentFile;  // "stdin" for standard input
  std::string archivePath;
  std::string password;  // at most 127 characters; wiped when the CommandLine is released
  bool encryptHeaders = false;
  std::string logFile;
  int messageStream = 0;  // 0 standard output, 1 standard error, 2 none
  bool sound = false;
  int overwriteMode = 0;             // 0 ask, 1 overwrite all, 2 overwrite none
  int method = 3;                    // 0 to 5
  bool maxMode = false;              // -mx: method 5, then the encoder's maximum mode
  std::int32_t recoveryRecord = 0;   // 0 none, N > 0 count, -N N percent
  std::int32_t recoveryVolumes = 0;  // same coding
  bool noPercentage = false;
  std::uint32_t solidFlags = 0;  // SOLID_* bits
  std::uint32_t solidCount = 0;
  bool resetArchiveBit = false;
  bool onlyArchiveBit = false;
  bool noComments = false;
  bool freshen = false;
  bool update = false;
  int pathMode = 0;             // 0 relative, 1 exclude base directory, 2 exclude paths, 3 full paths
  int recurse = 0;              // 0 no, 1 yes, 2 only for masks with wildcards
  bool noEmptyDirs = false;     // -ed
  std::int64_t volumeSize = 0;  // 0 no volumes; kVolumeSizeDetect
  std::vector<std::int64_t> nextVolumeSizes;
  bool assumeYes = false;
  bool noSolidSort = false;
  int archiveTimeMode = 0;  // 0 time of update, 1 keep, 2 latest file
  int nameCase = 0;         // 0 unchanged, 1 upper, 2 lower
  bool saveOwner = false;
  int priority = 0;             // 0 to 15
  std::uint32_t sleepTime = 0;  // milliseconds
  bool keepBroken = false;
  bool eraseDisk = false;
  bool openShared = false;
  bool deleteAfter = false;
  bool synchronize = false;
  bool generateName = false;
  std::string generateFormat;  // at most 80 characters
  bool processEA = true;
  bool saveStreams = false;
  // Time limits in 100-nanosecond units since 1970-01-01 00:00:00 UTC; unset when not given.
  std::optional<std::int64_t> timeBefore;
  std::optional<std::int64_t> timeAfter;
  bool oldVolumeNames = false;
  bool lockArchive = false;
  bool testAfter = false;
  bool pauseVolumes = false;
  std::array<CompressionParam, 16> compressionParams{};
  std::string emailAddress;
  std::uint32_t versionControl = 0;  // 0 off, else N + 1
  bool noEndBlock = false;
  bool appendArcName = false;
  bool shutdown = false;
  int mtimeMode = 4;  // precisions 0 (not stored) to 4 (full)
  int ctimeMode = 0;
  int atimeMode = 0;
  int arctimeMode = 0;
  std::string stdinName;
  std::uint32_t threads = 0;  // -mt: 1 to 64 packing threads; 0 every core
  bool jsonList = false;      // -json: l, v, lt and vt write one JSON document
};

// The parsed command line: built once at start, read by every command afterwards.
struct CommandLine {
  CommandLine() = default;
  CommandLine(const CommandLine&) = default;
  CommandLine& operator=(const CommandLine&) = default;
  ~CommandLine();

  std::string command;  // upper-cased as described at parseArgument
  std::u16string commandWide;
  std::string archiveName;
  std::u16string archiveNameWide;
  NameList fileArgs;
  NameList exclArgs;
  NameList storeArgs;
  NameList archiveNames;  // filled by the dispatcher from archiveName
  std::string destPath;   // ends in a separator or a drive colon when set
  bool listFileRead = false;
  bool switchesStopped = false;
  bool bareList = false;  // command LB or VB
  Settings settings;
};

// True when any argument of switch form ("-" or "/" first) is "cfg-" after that character, any case.
[[nodiscard]] bool detectNoConfig(const std::vector<std::string>& args);
// Applies the "switches=" lines of "zup.ini" in the program's directory; a missing file is no error.
void readConfigFile(CommandLine& cl);
// Applies the switches of the environment variable ZUP when it is set.
void readEnvironment(CommandLine& cl);
// Splits `text` into switches (an argument may hold blanks up to " -" or " /") and applies each.
void parseSwitchLine(CommandLine& cl, std::string_view text);
// Classifies one program argument. `wideArg` is its UTF-16 form, empty for plain ASCII.
void parseArgument(CommandLine& cl, std::string_view arg, std::u16string_view wideArg = {});
// Applies one switch, given without its leading '-' or '/'. An unknown switch prints
// "\nERROR: Unknown option: %s" and ends the process with exit code 7.
void parseSwitch(CommandLine& cl, std::string_view text);
// Defaults that depend on the whole command line (the "*" file mask, bareList, ...).
void finishParsing(CommandLine& cl);
// Prints the title and the help text, then ends the process with exit code 0.
[[noreturn]] void printHelp(const CommandLine& cl);

// Reads a list of names, one per line, into `list`. An empty name reads standard input. With
// `searchProgramDir` the name is looked up in the program's directory. A file that cannot be opened
// ends the process with exit code 6 when `abortOnFailure`, else gives false.
[[nodiscard]] bool readListFile(std::string_view name, bool searchProgramDir, NameList& list,
                                bool stripComments, bool unquote, bool oemToAnsi, bool abortOnFailure);

// Overwrites the passwords of -p and -hp switches in the program's argument strings with 'x', so
// that other users do not see them in the process list. Call after the arguments were parsed.
void hideSecretArguments(int argc, char** argv);

// Recovery amount text ("3", "3%", "-", "") coded as in `recoveryRecord`; `defaultValue` for "".
[[nodiscard]] std::int32_t parseRecoveryAmount(std::string_view text, std::int32_t defaultValue);

// The archive name with the `-ag` format applied, using the current local time. `format` may start with
// '+' (the generated text goes before the name part). With 'N' in the format the counter is raised until
// no file of the resulting name exists.
[[nodiscard]] std::string generateArchiveName(std::string_view archiveName, std::string_view format);

}  // namespace zup
