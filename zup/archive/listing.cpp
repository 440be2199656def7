/*
 * Prints archive contents as text rows. The entry point derives a mode from the letters of the
 * command word, opens the named archives one after another and passes the headers the reader
 * returns to a row or sub-block printer chosen by header type. A flag passed by reference records
 * that the column titles, and with them at least one row, were printed; it later decides between a
 * total and a no-files message. Sub-blocks follow the entry they belong to, so the last mask match
 * also governs them. Entry data is read before the reader moves to the next header.
 */
#include "zup/archive/listing.h"

#include <cstdio>
#include <string>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/listing_json.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/messages.h"
#include "zup/driver/platform.h"
#include "zup/fs/mask_match.h"
#include "zup/fs/path_util.h"

namespace zup {
namespace {

struct Totals {
  uint64_t files = 0;
  uint64_t unpacked = 0;
  uint64_t packed = 0;
};

struct ListMode {
  bool bare = false;
  bool technical = false;
  bool verbose = false;
};

const std::string kDashes(79, '-');

void printTotals(const Totals& t) {
  // The 64-bit sums go through std::to_string, so the format needs no length modifier that differs
  // between platforms.
  printMessage("\n%5lu %16s %8s %3d%%\n", static_cast<unsigned long>(t.files),
               std::to_string(t.unpacked).c_str(), std::to_string(t.packed).c_str(),
               listRatio(t.packed, t.unpacked));
}

void showCommentUpToEof(const std::string& text) {
  // Bytes from the first 0x1A on are not shown; without one the whole text is.
  const size_t end = text.find('\x1A');
  showComment(text.data(), end == std::string::npos ? text.size() : end);
}

const char* hostName(uint8_t host) {
  static const char* const kNames[] = {"DOS", "OS/2", "Win95/NT", "Unix", "MacOS", "BeOS", "WinCE"};
  // The bound must equal the table size; a host number from 7 up gives an empty column.
  return host < 7 ? kNames[host] : "";
}

// Prints one row, preceded by the titles if titleShown is still false. Bare mode returns before
// the titles, so it leaves titleShown unchanged.
void listEntry(const FileHeaderRec& head, const ListMode& mode, bool& titleShown) {
  // For a name without a slash, rfind gives npos and npos + 1 wraps to 0, so the name part is the
  // whole name.
  const std::string fullName = ArchiveReader::shownName(head);
  // displayName separates directories with '/' only: a backslash there belongs to the name.
  const std::string namePart = fullName.substr(fullName.rfind('/') + 1);
  if (mode.bare) {
    printMessage("%s\n", mode.verbose ? fullName.c_str() : namePart.c_str());
    return;
  }
  if (!titleShown) {
    printMessage("%s", messageText(mode.verbose ? msg::ListTitleVerbose : msg::ListTitleName));
    printMessage("%s", messageText(msg::ListTitleColumns));
    if (mode.technical) printMessage("%s", messageText(msg::ListTitleTechnical));
    printMessage("%s", kDashes.c_str());
    titleShown = true;
  }
  const bool sub = head.HeadType == SubHead;
  if (sub) printMessage(messageText(msg::DataHeaderType), head.FileName.c_str());
  // The newline comes before the row, not after it. The line stays open, so later output for the
  // same entry has to begin with its own newline.
  printMessage("\n%c", (head.Flags & FF_ENCRYPTED) ? '*' : ' ');
  // In verbose mode the full name takes a line of its own and twelve blanks stand in for the name
  // column, so long paths don't push the numbers out of place.
  if (mode.verbose)
    printMessage("%s\n%12s ", fullName.c_str(), "");
  else
    printMessage("%-12s", namePart.c_str());
  printMessage(" %8s %8s ", std::to_string(head.FullUnpSize).c_str(),
               std::to_string(head.FullPackSize).c_str());
  // For a part of a split entry an arrow replaces the ratio, in the same four columns or so, and
  // points to the volumes where the entry continues.
  const bool before = head.Flags & FF_SPLIT_BEFORE, after = head.Flags & FF_SPLIT_AFTER;
  if (before && after)
    printMessage(" <->");
  else if (before)
    printMessage(" <--");
  else if (after)
    printMessage(" -->");
  else
    printMessage("%3d%%", listRatio(head.FullPackSize, head.FullUnpSize));
  const ArchiveTime& t = head.mtime;
  char date[64];
  // The remainders hold the fields to two digits, so the column keeps its width: the year 2024
  // prints as 24.
  std::snprintf(date, sizeof date, "%02u-%02u-%02u %02u:%02u", t.Day % 100, t.Month % 100, t.Year % 100,
                t.Hour % 100, t.Minute % 100);
  printMessage(" %s ", date);
  printMessage("%s", attributeText(head).c_str());
  printMessage(" %8.8lX", static_cast<unsigned long>(head.FileCRC));
  // Methods are stored as character codes counted from 0x30, so 0x33 prints as m3.
  printMessage(" m%d", head.Method - 0x30);
  // The letter counts doublings of 64 KB from 'a': 6 dictionary bits give 'g', which is 4 MB.
  // Directories have no dictionary and get a blank.
  printMessage("%c", head.isDirectory() ? ' ' : static_cast<char>('a' + head.dictionaryBits()));
  // The version is stored times ten: 29 prints as 2.9.
  printMessage(" %d.%d", head.UnpVer / 10, head.UnpVer % 10);
  if (mode.technical)
    printMessage("\n%22s %8s %4s", hostName(head.HostOS),
                 messageText((head.Flags & FF_SOLID) ? msg::Yes : msg::No),
                 messageText((head.Flags & FF_OLDVERSION) ? msg::Yes : msg::No));
}

void listOldSubBlock(const OldSubHeaderRec& head) {
  // Takes one byte out of a 32-bit value. The type and creator codes are printed from the high
  // byte down, so 0x54455854 is passed on as 0x54, 0x45, 0x58, 0x54.
  const auto byteAt = [](uint32_t v, int shift) { return static_cast<int>((v >> shift) & 0xFF); };
  switch (head.SubType) {
    case OS2_EA_HEAD:
      printMessage("%s", messageText(msg::ListOs2Ea));
      break;
    case UO_HEAD:
      printMessage(messageText(msg::ListUnixOwner), head.OwnerName.c_str(), head.GroupName.c_str());
      break;
    case MAC_HEAD:
      printMessage(messageText(msg::ListMacType), byteAt(head.FileType, 24), byteAt(head.FileType, 16),
                   byteAt(head.FileType, 8), byteAt(head.FileType, 0));
      printMessage(messageText(msg::ListMacCreator), byteAt(head.FileCreator, 24),
                   byteAt(head.FileCreator, 16), byteAt(head.FileCreator, 8), byteAt(head.FileCreator, 0));
      break;
    case BEEA_HEAD:
      printMessage("%s", messageText(msg::ListBeosEa));
      break;
    case NTACL_HEAD:
      printMessage("%s", messageText(msg::ListNtfsAcl));
      break;
    case STREAM_HEAD:
      printMessage(messageText(msg::ListNtfsStream), oemToUtf8(head.StreamName).c_str());
      break;
    default:
      printMessage(messageText(msg::ListUnknownSubheader), static_cast<unsigned>(head.SubType));
      break;
  }
}

// Shows a file comment or a stream name below its entry; other sub-blocks print nothing here.
// Reading the comment uses the reader's current position, so this runs before seekToNext.
void listSubBlockContent(ArchiveReader& reader, const CommandLine& cl) {
  const FileHeaderRec& head = reader.subHead();
  // A sub-block continued from an earlier volume does not begin here, so its content is not read.
  if (head.Flags & FF_SPLIT_BEFORE) return;
  if (head.FileName == "CMT") {
    if (cl.settings.noComments) return;
    std::vector<uint8_t> data;
    if (reader.readSubData(data) && !data.empty()) {
      printMessage("%s", messageText(msg::ListComment));
      showCommentUpToEof(commentText(data, head.FileAttr & SUBF_UNICODE_TEXT));
    }
  } else if (head.FileName == "STM") {
    std::u16string stream;
    // Two bytes make one unit, low byte first. The i + 1 test ignores an odd last byte, so 5 bytes
    // give 2 units, and kMaxName caps the length whatever the data holds.
    for (size_t i = 0; i + 1 < head.SubData.size() && stream.size() < kMaxName; i += 2)
      stream.push_back(static_cast<char16_t>(head.SubData[i] | (head.SubData[i + 1] << 8)));
    printMessage("\n %s", utf16ToUtf8(stream).c_str());
  }
}

void printHeading(const ArchiveReader& reader, const ListMode& mode, std::string_view name) {
  printMessage("\n");
  if (reader.solid) printMessage("%s", messageText(msg::ListSolidCap));
  if (reader.sfxSize != 0) printMessage("%s", messageText(msg::ListSfx));
  if (reader.volume)
    printMessage("%s", messageText(reader.solid ? msg::ListVolume : msg::ListVolumeCap));
  else
    printMessage("%s", messageText(reader.solid ? msg::ListArchive : msg::ListArchiveCap));
  printMessage(" %s\n", std::string(name).c_str());
  if (mode.technical) {
    if (reader.hasRecovery) printMessage("%s", messageText(msg::RecoveryRecordPresent));
    if (reader.locked) printMessage("%s", messageText(msg::LockPresent));
  }
}

}  // namespace

std::string commentText(const std::vector<uint8_t>& data, bool utf16) {
  if (!utf16) return oemToUtf8(std::string(data.begin(), data.end()));
  // The halving drops an odd last byte, which keeps the 2 * i + 1 index below within the data.
  std::u16string wide(data.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i)
    wide[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  return utf16ToUtf8(wide);
}

int listRatio(uint64_t packed, uint64_t unpacked) {
  // An entry with no content would otherwise divide by zero.
  if (unpacked == 0) return 0;
  // Past this test packed is at most unpacked, so the result stays within 0 to 100 (250 of 1000
  // gives 25). On the large-size path it also means that unpacked / 100 cannot be zero.
  if (packed > unpacked) return 100;
  // packed <= unpacked, so packed * 100 only overflows for sizes beyond 2^57 bytes.
  return static_cast<int>(packed > (UINT64_MAX / 100) ? packed / (unpacked / 100) : packed * 100 / unpacked);
}

// The known hosts and sub-blocks give exactly ten characters, which keeps the columns after this
// one aligned. An unknown host gives an empty string.
std::string attributeText(const FileHeaderRec& head) {
  const uint32_t a = head.FileAttr;
  // Sub-blocks are tested before the host, because their attribute field holds SUBF_ flags and not
  // file attributes.
  if (head.HeadType == SubHead) return std::string("  ") + ((a & SUBF_INHERITED) ? 'I' : '.') + "....B  ";
  const auto bit = [a](uint32_t mask, char letter) { return (a & mask) ? letter : '.'; };
  switch (head.HostOS) {
    case HOST_MSDOS:
    case HOST_OS2:
    case HOST_WIN32:
    case HOST_MACOS:
      // The leading std::string makes each + append a character; a sum of plain chars would be an
      // integer.
      return std::string("  ") + bit(0x08, 'V') + bit(0x10, 'D') + bit(0x01, 'R') + bit(0x02, 'H') +
             bit(0x04, 'S') + bit(0x20, 'A') + "  ";
    case HOST_UNIX:
    case HOST_BEOS: {
      // The file type is a four-bit number, not a set of flags, so the whole field is compared.
      const uint32_t type = a & 0xF000;
      std::string s(1, type == 0x4000 ? 'd' : type == 0xA000 ? 'l' : '-');
      const auto perm = [a](uint32_t mask, char letter) { return (a & mask) ? letter : '-'; };
      // The set-user and set-group bits share the column of the execute bit: 's' when both are
      // set, 'S' when execute is missing. Mode 04755 gives "rwsr-xr-x".
      const auto exec = [a](uint32_t execMask, uint32_t specialMask) {
        if (a & specialMask) return (a & execMask) ? 's' : 'S';
        return (a & execMask) ? 'x' : '-';
      };
      s += perm(0x100, 'r');
      s += perm(0x80, 'w');
      s += exec(0x40, 0x800);
      s += perm(0x20, 'r');
      s += perm(0x10, 'w');
      s += exec(0x08, 0x400);
      s += perm(0x04, 'r');
      s += perm(0x02, 'w');
      s += perm(0x01, 'x');
      return s;
    }
    default:
      return {};
  }
}

void showArchiveComment(const std::string& comment) {
  printMessage("\n");
  showCommentUpToEof(comment);
}

void listArchives(CommandLine& cl) {
  if (cl.settings.jsonList) {
    listArchivesJson(cl);
    return;
  }
  ListMode mode;
  const std::string& word = cl.command;
  // The letters are compared in upper case. VT means verbose and technical; a second letter
  // selects bare or technical, so the two exclude each other.
  mode.verbose = !word.empty() && word[0] == 'V';
  const char second = word.size() > 1 ? word[1] : '\0';
  mode.bare = second == 'B';
  mode.technical = second == 'T';

  Totals grand;
  unsigned listed = 0;
  const size_t archiveCount = cl.archiveNames.count();
  cl.archiveNames.rewind();
  std::string name;
  std::u16string wideName;
  while (cl.archiveNames.next(name, wideName)) {
    ArchiveReader reader(&cl);
    if (!reader.open(name, wideName)) {
      // Skipped, but a listing that could not read an archive does not end as a success.
      reportOpenError(name);
      setErrorCode(ExitCode::OpenError);
      continue;
    }
    // The name as given: on Linux it is the UTF-8 form of the wide one, and a caller may open
    // the file under another name (the self-extracting module reads /proc/self/exe).
    const std::string& shownName = name;
    if (!reader.isArchive(true)) {
      // The message appears when a single archive was named; among several, a file that is no
      // archive is passed over silently. Bare output stays free of messages here.
      if (archiveCount < 2 && !mode.bare) printMessage(messageText(msg::NotZupArchive), shownName.c_str());
      continue;
    }
    // With -v the volumes that follow are listed too, each with its own heading and total.
    for (bool nextVolume = true; nextVolume;) {
      nextVolume = false;
      // Set from the last matching entry's split flag, then replaced by the end header's own flag
      // when there is one.
      bool continues = false;
      if (!mode.bare) {
        std::string comment;
        if (!cl.settings.noComments && reader.getComment(comment)) {
          showArchiveComment(comment);
        }
        printHeading(reader, mode, reader.archiveName() == name ? shownName : reader.archiveName());
      }

      // Totals and title flag start afresh for each volume, so a volume prints its own titles and
      // sum.
      Totals totals;
      bool titleShown = false;
      // Starts as true so that sub-blocks ahead of the first file header are shown too.
      bool matched = true;
      while (reader.readHeader() != 0) {
        switch (reader.curHeaderType()) {
          case FileHead: {
            const FileHeaderRec& head = reader.fileHead();
            const std::string entryName = ArchiveReader::displayName(head);
            matched = MatchArguments(cl, entryName, head.FileNameW, &head.mtime, kMatchSubPath) != 0;
            // Leaves the switch and not the loop, so the reader is still moved past this entry.
            if (!matched) break;
            listEntry(head, mode, titleShown);
            continues = (head.Flags & FF_SPLIT_AFTER) != 0;
            totals.packed += head.FullPackSize;
            // Packed bytes count for each part, but the file and its full size only where it
            // begins. A 100-byte file stored as parts of 30 and 20 bytes adds up to one file, 100
            // unpacked and 50 packed in the grand total.
            if (!(head.Flags & FF_SPLIT_BEFORE)) {
              totals.unpacked += head.FullUnpSize;
              ++totals.files;
            }
            // The link target is the entry's own data, so it is read while the reader still stands
            // at this entry.
            if (mode.technical && head.HostOS == HOST_UNIX && (head.FileAttr & 0xF000) == 0xA000)
              printMessage("\n%22s %s", "-->", reader.readStoredData(kMaxName).c_str());
            break;
          }
          case OldSubHead:
            if (mode.technical && matched && !mode.bare) listOldSubBlock(reader.oldSubHead());
            break;
          case SubHead:
            if (matched && !mode.bare) {
              // The row for the sub-block itself appears in technical mode; its comment or stream
              // name appears in the other modes too.
              if (mode.technical) listEntry(reader.subHead(), mode, titleShown);
              listSubBlockContent(reader, cl);
            }
            break;
          case EndHead:
            continues = (reader.endHead().Flags & EF_NEXT_VOLUME) != 0;
            break;
          default:
            break;
        }
        reader.seekToNext();
      }

      if (!mode.bare) {
        // Counts volumes, not names, so one archive listed over two volumes also gets a grand
        // total.
        ++listed;
        if (titleShown) {
          printMessage("\n%s", kDashes.c_str());
          printTotals(totals);
          grand.files += totals.files;
          grand.unpacked += totals.unpacked;
          grand.packed += totals.packed;
        } else {
          printMessage("%s", messageText(msg::ListNoFiles));
        }
      }
      // The tests run in order: a further volume is opened only if this one continues and a volume
      // size was set. On success the loop repeats with the same reader, now on the next volume.
      nextVolume =
          continues && cl.settings.volumeSize != 0 && reader.openNextVolume(nullptr, 0, false, 'L', true);
    }
    reader.close();
  }
  if (listed >= 2 && !mode.bare) printTotals(grand);
}

}  // namespace zup
