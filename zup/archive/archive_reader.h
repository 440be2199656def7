#pragma once
// Opens an archive file, finds its marker (also behind a self-extracting module), reads the
// main header and then one block header at a time: checks header checksums, decrypts
// encrypted headers and keeps the positions needed to skip data or return to a block.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "zup/archive/block_format.h"
#include "zup/codec/packed_data_io.h"
#include "zup/driver/file_handle.h"
#include "zup/integrity/crypt_context.h"

namespace zup {

struct CommandLine;

class ArchiveReader {
 public:
  // The reader takes the password and the name case from `cl`; a password asked for at the
  // terminal is stored back there so that data decryption uses it too. Without a command
  // line (tools, fuzzers) the defaults apply and encrypted headers cannot be read.
  explicit ArchiveReader(CommandLine* cl = nullptr);

  // Opens the file for reading; the caller reports a failure.
  [[nodiscard]] bool open(std::string_view name, std::u16string_view wideName = {});
  void close();
  // True when the open file is an archive whose main header was read.
  [[nodiscard]] bool isArchive(bool allowBroken);
  // isArchive; otherwise "Bad archive" and exit code 2.
  void checkArchive(bool allowBroken);
  // open and isArchive(false); otherwise "is not ZUP archive", the file is closed, false.
  [[nodiscard]] bool openAndCheck(std::string_view name, std::u16string_view wideName = {});

  // Reads the block at the current position. Returns the size of the header, or 0 at the
  // end of the archive or on a header error that stops reading.
  [[nodiscard]] size_t readHeader();
  void seekToNext();
  // Reads headers until one of `type` (stops at the end block unless that is sought).
  [[nodiscard]] size_t searchBlock(uint8_t type);
  [[nodiscard]] size_t searchSubBlock(std::string_view name);
  // Unpacks and checks the data of the current named sub-block.
  [[nodiscard]] bool readSubData(std::vector<uint8_t>& into);
  // The archive comment in any of its layouts, as text for the terminal. False when there
  // is none or it cannot be read; the position is kept.
  [[nodiscard]] bool getComment(std::string& into);
  // Reads up to `limit` bytes of the current file's stored data (symbolic link targets).
  [[nodiscard]] std::string readStoredData(size_t limit);

  // The position of the current block's data area (after any encryption overhead).
  [[nodiscard]] uint64_t dataPos() const { return dataPos_; }
  // Where the current block starts, and where the block after it starts.
  [[nodiscard]] uint64_t curBlockPos() const { return curBlockPos_; }
  [[nodiscard]] uint64_t nextBlockPos() const { return nextBlockPos_; }
  [[nodiscard]] uint8_t curHeaderType() const { return curHeaderType_; }
  // The checksum computed over the current header (compare with the stored HeadCRC).
  [[nodiscard]] uint16_t headerCRC() const { return headerCRC_; }
  [[nodiscard]] const std::string& archiveName() const { return file_.name(); }
  // The open archive file, for copying raw bytes; reading blocks goes through the reader.
  [[nodiscard]] FileHandle& archiveFile() { return file_; }

  // The last header read of each kind.
  [[nodiscard]] const MainHeaderRec& mainHead() const { return mainHead_; }
  [[nodiscard]] const FileHeaderRec& fileHead() const { return fileHead_; }
  [[nodiscard]] const FileHeaderRec& subHead() const { return subHead_; }
  [[nodiscard]] const OldSubHeaderRec& oldSubHead() const { return oldSubHead_; }
  [[nodiscard]] const CommentHeaderRec& commentHead() const { return commentHead_; }
  [[nodiscard]] const ProtectHeaderRec& protectHead() const { return protectHead_; }
  [[nodiscard]] const EndHeaderRec& endHead() const { return endHead_; }

  // The packed data of the entry `head` (the current file or sub-block) as a value for
  // EntryDecoder: source, sizes, coding, cipher and expected checksum; the caller adds the
  // password, the sink and the progress.
  [[nodiscard]] EntryDescription dataOf(const FileHeaderRec& head);

  // The name of an entry for the terminal: the Unicode name when present, else the 8-bit
  // name converted from the OEM code page.
  // Directories are separated by '/'; a backslash is part of a name, and bytes that are not
  // UTF-8 stay as they are (see shownName for the terminal).
  [[nodiscard]] static std::string displayName(const FileHeaderRec& head);
  // displayName with every byte that is not UTF-8 shown as \xNN.
  [[nodiscard]] static std::string shownName(const FileHeaderRec& head);

  // Volumes. Opens the volume after the open one, in the set's naming scheme and then once
  // in the other. With `io` the current entry continues there: `partCrc` (the complemented
  // CRC of the packed bytes just read) is checked against the part's stored CRC, the
  // continuing header is read and io is set to its part; without it the reader stands before
  // the new volume's first block. `command` T, X or E prints the volume's name; `showName`
  // prints the continued entry's. False when the next volume cannot be found ("Cannot find
  // volume"; the open volume and its position are then kept), and when it cannot be opened or
  // is not an archive ("Bad archive", exit code 2; the reader is then closed).
  [[nodiscard]] bool openNextVolume(PackedDataIO* io, uint32_t partCrc, bool showName, char command,
                                    bool noPercentage);
  // The name of the first volume of the open volume's set: derived from its name, or found
  // among the files of the same name and another extension (a self-extracting first
  // volume). Empty when none exists.
  [[nodiscard]] std::string firstVolumeOfSet() const;
  // Called once when a next volume is missing, with the open volume's and the missing
  // volume's names; true when it rebuilt the missing volume (from recovery volumes).
  static void setMissingVolumeHandler(std::function<bool(const std::string&, const std::string&)> handler);

  bool oldFormat = false;
  uint64_t sfxSize = 0;
  // What the main header and the look-ahead found.
  bool volume = false, solid = false, locked = false, hasComment = false, hasRecovery = false,
       encryptedHeaders = false;
  bool notFirstVolume = false;
  // A header checksum failed (or a wrong header password closed the archive).
  bool brokenHeader = false;
  // Damage is neither reported nor recorded (repair reads damaged archives to see what is
  // left; a wrong header password is still reported).
  bool quiet = false;
  int64_t recoverySectors = -1;
  ArchiveTime latestFileTime;
  // Sub-block data larger than this is not unpacked (a damaged size must not claim the
  // memory of the machine).
  uint64_t maxSubDataSize = uint64_t{256} << 20;

 private:
  [[nodiscard]] size_t readOldFormatHeader();
  [[nodiscard]] bool readBytes(std::vector<uint8_t>& buffer, size_t offset, size_t count);
  [[nodiscard]] bool prepareHeaderKey();
  void applyNameRules(FileHeaderRec& head) const;
  size_t corruptHeader();
  size_t wrongPassword();
  [[nodiscard]] bool readCommentHead(std::string& into);
  [[nodiscard]] bool readOldFormatComment(std::string& into);
  [[nodiscard]] static EntryResult unpackToMemory(const EntryDescription& entry, std::vector<uint8_t>& out);

  FileHandle file_;
  MainHeaderRec mainHead_;
  FileHeaderRec fileHead_;
  FileHeaderRec subHead_;
  OldSubHeaderRec oldSubHead_;
  CommentHeaderRec commentHead_;
  ProtectHeaderRec protectHead_;
  EndHeaderRec endHead_;
  uint64_t curBlockPos_ = 0, nextBlockPos_ = 0;
  uint8_t curHeaderType_ = 0;
  uint16_t headerCRC_ = 0;

  CommandLine* cl_;
  bool decrypting_ = false;  // the header being read is encrypted
  bool quiet_ = false;       // look-ahead in isArchive: no warnings, nothing recorded
  [[nodiscard]] bool reporting() const { return !quiet_ && !quiet; }
  bool endSeen_ = false;     // the end block was read: the archive ends there
  uint64_t dataPos_ = 0;
  uint8_t headerSalt_[kSaltSize] = {};
  uint64_t mainEndPos_ = 0;  // the block after the main header
  std::vector<uint8_t> headerBuffer_;
  CryptContext headerKey_;

 public:
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;
};

}  // namespace zup
