#pragma once
// The message catalogue: every text zup shows is fetched by its id and may be replaced by a
// translation from "zup.lng". Ids are even numbers from 3002 to 3666.

#include <string>
#include <string_view>

namespace zup {

namespace msg {
enum Id : int {
  MenuYesNo = 3002,                 // "_Yes_No"
  MenuYesNoAll = 3004,              // "_Yes_No_All"
  MenuOverwrite = 3006,             // "_Yes_No_All_nEver_Rename_Quit"
  MenuContinueQuit = 3008,          // "_Continue_Quit"
  MenuRetryAbort = 3010,            // "_Retry_Abort"
  TitleFormat = 3012,               // "\nZUP %d.%02d  %d %s %d" (version, day, month, year)
  MonthJan = 3022,                  // "Jan" ... MonthJan + 2 * 11 = "Dec"
  HelpUsage = 3046,                 // help lines 3046 .. 3250 (each printed after a newline)
  HelpUsage2 = 3050,
  HelpCommands = 3052,
  HelpFirstCommand = 3054,
  HelpSwitches = 3098,
  HelpFirstSwitch = 3100,
  HelpLastSwitch = 3250,
  BadArchive = 3252,                // "\nERROR: Bad archive %s\n"
  EnterPassword = 3254,             // "Enter password (will not be echoed)"
  ReenterPassword = 3258,           // "\nReenter password: "
  PasswordFor = 3260,               // " for "
  PasswordsDontMatch = 3262,        // "\nERROR: Passwords do not match\n"
  WriteErrorIn = 3264,              // "Write error in the file %s"
  ReadErrorIn = 3266,               // "Read error in the file %s"
  SeekErrorIn = 3268,               // "Seek error in the file %s"
  CannotClose = 3270,               // "Cannot close the file %s"
  NotEnoughMemory = 3272,           // "Not enough memory"
  ProgramAborted = 3276,            // "Program aborted"
  CannotRename = 3278,              // "\nCannot rename %s to %s"
  CannotFindVolume = 3280,          // "\nCannot find volume %s"
  UserBreak = 3282,                 // "\nUser break\n"
  CreateNextVolume = 3284,          // "\nCreate next volume ?"
  DiskFullInsertNext = 3286,        // "\nDisk full. Insert next"
  CreatingArchive = 3288,           // "\n\nCreating %sarchive %s\n"
  InsertDiskWith = 3290,            // "\nInsert disk with %s"
  TestingArchiveVol = 3292,         // "\n\nTesting archive %s\n"
  ExtractingFromVol = 3294,         // "\n\nExtracting from %s\n"
  NotZupArchive = 3304,             // "\n%s is not ZUP archive"
  CannotCreate = 3310,              // "\nCannot create %s"
  CannotOpen = 3312,                // "\nCannot open %s"
  UnknownMethod = 3314,             // "\nUnknown method in %s"
  NeedVersion = 3316,               // "\nYou need ZUP %d.%d to unpack it"
  Ok = 3318,                        // " OK"
  Done = 3320,                      // "\nDone"
  Solid = 3352,                     // "solid "
  ContinuedName = 3358,             // "\n...       %-58s     "
  NotDeleted = 3370,                // "    NOT DELETED"
  CrcFailed = 3392,                 // "\n%-20s - CRC failed"
  TestingArchive = 3394,            // "\n\nTesting archive %s\n"
  ExtractingFrom = 3396,            // "\n\nExtracting from %s\n"
  UseCurrentPassword = 3398,        // "\n%s - use current password ?"
  CreatingFile = 3400,              // "\nCreating    %-56s"
  SkippingFile = 3402,              // "\nSkipping    %-56s"
  TestingFile = 3404,               // "\nTesting     %-56s"
  ExtractingFile = 3406,            // "\nExtracting  %-56s"
  ContinuedFile = 3408,             // "\n...         %-56s"
  CannotCreateDir = 3410,           // "\nCannot create directory %s"
  PrintingFile = 3412,              // "\n------ Printing %s\n\n"
  EncryptedCrcFailed = 3414,        // "\nEncrypted file:  CRC failed in %s (password incorrect ?)"
  NoFilesToExtract = 3416,          // "\nNo files to extract"
  AllOk = 3418,                     // "\nAll OK"
  TotalErrors = 3420,               // "\nTotal errors: %ld"
  AlreadyExists = 3422,             // "\n\n%s already exists. Overwrite it ?"
  EnterNewName = 3426,              // "\nEnter new name: "
  ArchiveHeaderCorrupt = 3428,      // "\nThe archive header is corrupt"
  FileHeaderCorrupt = 3430,         // "\n%s - the file header is corrupt"
  CommentHeaderCorrupt = 3432,      // "\nThe comment header is corrupt\n"
  ArchiveCommentCorrupt = 3448,     // "\nThe archive comment is corrupt"
  LogHeading = 3468,                // "\n\n--------  %2d %s %d, archive %s\n"
  ListSolidCap = 3472,              // "Solid "
  ListSfx = 3474,                   // "SFX "
  ListVolume = 3476,                // "volume"
  ListVolumeCap = 3478,             // "Volume"
  ListArchive = 3480,               // "archive"
  ListArchiveCap = 3482,            // "Archive"
  RecoveryRecordPresent = 3484,     // "\nRecovery record is present\n"
  LockPresent = 3486,               // "\nLock is present\n"
  ListTitleVerbose = 3488,          // "\nPathname/Comment\n            "
  ListTitleName = 3490,             // "\n Name       "
  ListTitleColumns = 3492,          // "      Size   Packed Ratio  Date   Time     Attr      CRC   Meth Ver\n"
  ListTitleTechnical = 3494,        // "               Host OS    Solid   Old\n"
  ListOs2Ea = 3496,                 // "\n   OS/2 extended attributes"
  ListUnixOwner = 3498,             // "\n   Unix Owner/Group data:    %-14s %-14s"
  ListBeosEa = 3500,                // "\n   BeOS extended attributes"
  ListNtfsAcl = 3502,               // "\n   NTFS security data"
  ListNtfsStream = 3504,            // "\n   NTFS stream: %s"
  ListUnknownSubheader = 3506,      // "\n   Unknown subheader type: 0x%04x"
  ListComment = 3508,               // "\nComment: "
  Yes = 3510,                       // "Yes"
  No = 3512,                        // "No"
  ListNoFiles = 3514,               // "  0 files\n"
  UnexpectedEnd = 3536,             // "\nUnexpected end of archive"
  ErasingDrive = 3554,              // "\n\nErasing contents of drive %c:\n"
  CannotCreateRetry = 3572,         // "\nCannot create %s. Retry ?"
  ListMacType = 3574,               // "\n MacOS file type:  %c%c%c%c  ; "
  ListMacCreator = 3576,            // "file creator:  %c%c%c%c\n"
  PackedCrcFailedInVolume = 3578,   // "\n%-20s : packed data CRC failed in volume %s"
  InvalidFileName = 3594,           // "\nERROR: Invalid file name %s"
  CorrectingFileName = 3612,        // "\nWARNING: Attempting to correct the invalid file name"
  StartFromPreviousVolume = 3614,   // "\nWARNING: You need to start extraction from a previous volume to unpack %s"
  UnknownOption = 3616,             // "\nERROR: Unknown option: %s"
  CorruptDataHeader = 3618,         // "\nERROR: Corrupt data header found, ignored"
  UnknownDataHeader = 3620,         // "\nWARNING: Unknown data header format, ignored"
  CorruptDataBlock = 3622,          // "\nERROR: Corrupt %s data block"
  DataHeaderType = 3624,            // "\nData header type: %s"
  CannotReadContents = 3626,        // "\nCannot read contents of %s"
  PathTooLong = 3628,               // "\nERROR: Path too long"
  PathTooLongName = 3630,           // "\n%s%c%s"
  CannotSetPriority = 3632,         // "\nCannot change the process priority"
  CannotPowerOff = 3634,            // "\nCannot turn the computer off"
  Only4GBFiles = 3646,              // "\nWrite error: only NTFS file system supports files larger than 4 GB"
  CannotEmail = 3654,               // "\nCannot email the file %s"
  PathLengthLimit = 3666,           // "\nTotal path and file name length must not exceed %d characters"
};
}  // namespace msg

// The text of a message: the built-in English text, replaced by its translation when a
// translation file is loaded and holds one. An unknown id gives "". The returned pointer
// stays valid until the translation file is unloaded or replaced.
const char* messageText(int id);

// Loads a translation file ("zup.lng"; a name without '/' is taken from the program's
// directory). False when it cannot be read or has no "**messages***" marker; texts then stay English.
bool loadTranslationFile(std::string_view name);
void unloadTranslationFile();

// The key of a translation entry: 8 lower-case hex digits of CRC32("s" + English text).
std::string translationKey(std::string_view englishText);

}  // namespace zup
