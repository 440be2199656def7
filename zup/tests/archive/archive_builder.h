#pragma once
// Builds archives of stored entries in memory, block by block, for tests and fuzz seeds. Every
// header goes through the real block encoder.

#include <cstdint>
#include <string>
#include <vector>

#include "zup/archive/block_format.h"

namespace zup::testkit {

struct EntryOptions {
  std::u16string wideName;  // Unicode form, empty for none
  uint8_t hostOS = HOST_WIN32;
  uint32_t attributes = 0x20;  // in the form of hostOS
  uint16_t flags = 0;          // extra file flags (split, solid, dictionary bits ...)
  ArchiveTime mtime;           // unset: 2021-03-04 05:06:08
  bool directory = false;
};

// The header of a stored file (method 0x30) holding `data`.
FileHeaderRec storedFileHeader(const std::string& name, const std::string& data, const EntryOptions& options = {});

class ArchiveBuilder {
 public:
  // `sfxSize` bytes of a fake self-extracting module come first. `oldComment` non-empty
  // embeds an archive comment of the older layout in the main header.
  explicit ArchiveBuilder(uint16_t archiveFlags = 0, size_t sfxSize = 0, const std::string& oldComment = {});

  // From here on every header is encrypted under `password` (sets ARCF_ENCHEADERS; call
  // before anything but the constructor).
  void encryptHeaders(const std::string& password);

  // A stored file (method 0x30) with its data. Returns the offset of its header.
  size_t addFile(const std::string& name, const std::string& data, const EntryOptions& options = {});
  // A stored "CMT" sub-block (an archive comment right after the main header, a file
  // comment after a file). `utf16` stores the text as UTF-16.
  void addComment(const std::string& text, bool fileComment = false, bool utf16 = false);
  // Any encoded header followed by `data`.
  void addHeader(const std::vector<uint8_t>& header, const std::string& data = {});
  void addEnd(uint16_t flags = 0);

  [[nodiscard]] const std::vector<uint8_t>& bytes() const { return bytes_; }
  [[nodiscard]] std::vector<uint8_t>& bytes() { return bytes_; }
  // Writes the archive; false when the file cannot be written.
  [[nodiscard]] bool writeTo(const std::string& path) const;

 private:
  std::vector<uint8_t> bytes_;
  uint16_t archiveFlags_;
  std::string password_;
};

// An archive of the oldest format with stored entries.
[[nodiscard]] std::vector<uint8_t> buildOldFormatArchive(
    const std::vector<std::pair<std::string, std::string>>& files, const std::string& comment = {});

}  // namespace zup::testkit
