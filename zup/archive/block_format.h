#pragma once
// The ZUP archive block format: block types, flags, the in-memory header records shared by
// every reader and writer, and the encoding of each block to and from bytes in memory.
// Nothing here touches files: decoders take the header bytes, encoders return them.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zup/fs/file_times.h"

namespace zup {

// Block types.
inline constexpr uint8_t MarkerBlock = 0x72;
inline constexpr uint8_t MainHead = 0x73;
inline constexpr uint8_t FileHead = 0x74;
inline constexpr uint8_t CommentHead = 0x75;
inline constexpr uint8_t OldSubHead = 0x77;
inline constexpr uint8_t ProtectHead = 0x78;
inline constexpr uint8_t SubHead = 0x7A;
inline constexpr uint8_t EndHead = 0x7B;

inline constexpr uint8_t kMarker[7] = {'Z', 'u', 'p', '!', 0x1A, 0x07, 0x00};
inline constexpr uint8_t kOldMarker[4] = {'Q', 'V', '~', '^'};

inline constexpr size_t kMarkerSize = 7;
inline constexpr size_t kBlockHeadSize = 7;
inline constexpr size_t kMainHeadSize = 13;
inline constexpr size_t kFileHeadFixedSize = 32;
inline constexpr size_t kCommentHeadSize = 13;
inline constexpr size_t kOldFileHeadSize = 21;
inline constexpr size_t kSaltSize = 8;
inline constexpr size_t kMaxNameField = 4095;  // longer name fields are cut when read
inline constexpr size_t kMaxName = 1023;       // FileName keeps at most this many bytes
inline constexpr size_t kMaxWideName = 1024;   // decoded Unicode characters

// Flags common to all blocks.
inline constexpr uint16_t BF_HAS_DATA = 0x8000;
inline constexpr uint16_t BF_SKIP_UNKNOWN = 0x4000;

// Archive flags (main header).
inline constexpr uint16_t ARCF_VOLUME = 0x0001;
inline constexpr uint16_t ARCF_COMMENT = 0x0002;
inline constexpr uint16_t ARCF_LOCK = 0x0004;
inline constexpr uint16_t ARCF_SOLID = 0x0008;
inline constexpr uint16_t ARCF_NEWNAMES = 0x0010;
inline constexpr uint16_t ARCF_RECOVERY = 0x0040;
inline constexpr uint16_t ARCF_ENCHEADERS = 0x0080;
inline constexpr uint16_t ARCF_FIRSTVOL = 0x0100;
// The oldest format: flag 0x10 of its main header says its comment is packed.
inline constexpr uint16_t OLD_ARCF_PACKED_COMMENT = 0x0010;

// File and named sub-block flags.
inline constexpr uint16_t FF_SPLIT_BEFORE = 0x0001;
inline constexpr uint16_t FF_SPLIT_AFTER = 0x0002;
inline constexpr uint16_t FF_ENCRYPTED = 0x0004;
inline constexpr uint16_t FF_COMMENT = 0x0008;
inline constexpr uint16_t FF_SOLID = 0x0010;
inline constexpr uint16_t FF_DICT_MASK = 0x00E0;
inline constexpr uint16_t FF_DIRECTORY = 0x00E0;
inline constexpr uint16_t FF_LARGE = 0x0100;
inline constexpr uint16_t FF_UNICODE = 0x0200;
inline constexpr uint16_t FF_SALT = 0x0400;
inline constexpr uint16_t FF_OLDVERSION = 0x0800;
inline constexpr uint16_t FF_EXTTIME = 0x1000;

// End-of-archive flags.
inline constexpr uint16_t EF_NEXT_VOLUME = 0x0001;
inline constexpr uint16_t EF_DATA_CRC = 0x0002;
inline constexpr uint16_t EF_REV_SPACE = 0x0004;

// Named sub-block attribute flags (the FileAttr field of a SubHead).
inline constexpr uint32_t SUBF_INHERITED = 0x80000000;
inline constexpr uint32_t SUBF_UNICODE_TEXT = 0x00000001;

// Host systems.
inline constexpr uint8_t HOST_MSDOS = 0, HOST_OS2 = 1, HOST_WIN32 = 2, HOST_UNIX = 3, HOST_MACOS = 4,
                         HOST_BEOS = 5, HOST_WINCE = 6;

inline constexpr uint8_t kMethodStored = 0x30;
inline constexpr uint8_t kCurrentUnpVer = 29;

// Older sub-block types.
inline constexpr uint16_t OS2_EA_HEAD = 0x100, UO_HEAD = 0x101, MAC_HEAD = 0x102, BEEA_HEAD = 0x103,
                          NTACL_HEAD = 0x104, STREAM_HEAD = 0x105;

struct BlockHeader {
  uint16_t HeadCRC = 0;
  uint8_t HeadType = 0;
  uint16_t Flags = 0;
  uint16_t HeadSize = 0;
  uint32_t DataSize = 0;
};

struct MainHeaderRec : BlockHeader {
  uint16_t Reserved1 = 0;
  uint32_t Reserved2 = 0;
};

// A file header or a named sub-block (HeadType FileHead or SubHead).
struct FileHeaderRec : BlockHeader {
  uint32_t PackSize = 0, UnpSize = 0, HighPackSize = 0, HighUnpSize = 0;
  uint8_t HostOS = 0, UnpVer = 0, Method = 0;
  uint32_t FileCRC = 0, FileTime = 0, FileAttr = 0;
  uint16_t NameSize = 0;
  std::string FileName;      // 8-bit name in the OEM code page, `\` separated
  std::u16string FileNameW;  // Unicode name; empty when there is none
  std::vector<uint8_t> SubData;
  std::array<uint8_t, kSaltSize> Salt{};
  ArchiveTime mtime, ctime, atime, arctime;
  uint64_t FullPackSize = 0, FullUnpSize = 0;

  [[nodiscard]] bool isDirectory() const { return (Flags & FF_DICT_MASK) == FF_DIRECTORY; }
  [[nodiscard]] unsigned dictionaryBits() const { return (Flags & FF_DICT_MASK) >> 5; }
  [[nodiscard]] uint32_t subFlags() const { return FileAttr; }
  [[nodiscard]] bool isSubBlock(std::string_view name) const {
    return HeadType == SubHead && FileName == name;
  }
};

// Archive comment of the older layout, embedded in the main header.
struct CommentHeaderRec : BlockHeader {
  uint16_t UnpSize = 0;
  uint8_t UnpVer = 0, Method = 0;
  uint16_t CommCRC = 0;
};

struct OldSubHeaderRec : BlockHeader {
  uint16_t SubType = 0;
  uint8_t Level = 0;
  // 0x100, 0x103, 0x104, 0x105
  uint32_t UnpSize = 0;
  uint8_t UnpVer = 0, Method = 0;
  uint32_t DataCRC = 0;  // StreamCRC for 0x105
  // 0x101. This program also stores the numeric ids after the names (inside the header, so
  // its check covers them): restoring falls back to them when a name is unknown there.
  std::string OwnerName, GroupName;
  bool HasIds = false;
  uint32_t OwnerId = 0, GroupId = 0;
  // 0x102
  uint32_t FileType = 0, FileCreator = 0;
  // 0x105
  std::string StreamName;
};

struct ProtectHeaderRec : BlockHeader {
  uint8_t Version = 0;
  uint16_t RecSectors = 0;
  uint32_t TotalBlocks = 0;
  std::array<uint8_t, 8> Mark{};
};

struct EndHeaderRec : BlockHeader {
  uint32_t ArcDataCRC = 0;
};

// ---- Decoding. Each decoder takes the header's bytes (`size` = the bytes available, which
// for a complete header is HeadSize) and returns false when a field does not fit.

[[nodiscard]] bool decodeBlockHeader(const uint8_t* data, size_t size, BlockHeader& head);
[[nodiscard]] bool decodeMainHeader(const uint8_t* data, size_t size, MainHeaderRec& head);
// For a FileHead or SubHead. `checkedSize` receives the number of bytes the header check
// covers from offset 0 (HeadSize, or the end of the fields with FF_COMMENT). Names are
// taken as stored: no case change, separators or attribute rules (the reader applies them).
[[nodiscard]] bool decodeFileHeader(const uint8_t* data, size_t size, FileHeaderRec& head,
                                    size_t* checkedSize = nullptr);
[[nodiscard]] bool decodeCommentHeader(const uint8_t* data, size_t size, CommentHeaderRec& head);
[[nodiscard]] bool decodeOldSubHeader(const uint8_t* data, size_t size, OldSubHeaderRec& head);
[[nodiscard]] bool decodeProtectHeader(const uint8_t* data, size_t size, ProtectHeaderRec& head);
[[nodiscard]] bool decodeEndHeader(const uint8_t* data, size_t size, EndHeaderRec& head);
// A 21-byte file header of the oldest format, presented as a current FileHeaderRec (the
// name follows it and is set by the caller).
[[nodiscard]] bool decodeOldFormatFileHeader(const uint8_t* data, size_t size, FileHeaderRec& head);

// The header check over bytes 2 .. `size` of a header.
[[nodiscard]] uint16_t headerCrc(const uint8_t* header, size_t size);

// ---- Encoding. Each encoder fills in HeadSize, the flags it derives and HeadCRC, and
// returns the header bytes; it returns false when the header would exceed 65535 bytes.

[[nodiscard]] std::vector<uint8_t> encodeMarker();
// `embeddedComment` is a complete CommentHead block (encodeCommentHeader) or empty.
[[nodiscard]] bool encodeMainHeader(MainHeaderRec& head, const std::vector<uint8_t>& embeddedComment,
                                    std::vector<uint8_t>& out);
// Sets FF_LARGE from the full sizes, FF_UNICODE when FileNameW is present, FF_EXTTIME when
// the times need the extended field at these precisions, and BF_HAS_DATA. A named
// sub-block stores SubData after its name and no times.
[[nodiscard]] bool encodeFileHeader(FileHeaderRec& head, const TimeModes& modes, std::vector<uint8_t>& out);
[[nodiscard]] bool encodeCommentHeader(CommentHeaderRec& head, const uint8_t* comment, size_t size,
                                       std::vector<uint8_t>& out);
[[nodiscard]] bool encodeOldSubHeader(OldSubHeaderRec& head, std::vector<uint8_t>& out);
[[nodiscard]] bool encodeProtectHeader(ProtectHeaderRec& head, std::vector<uint8_t>& out);
// `padding` zero bytes are added after the fields (EF_REV_SPACE needs at least 7).
[[nodiscard]] bool encodeEndHeader(EndHeaderRec& head, size_t padding, std::vector<uint8_t>& out);

// Encrypted headers: the salt, then the header zero-padded to a multiple of 16 and
// encrypted as one fresh chain under the key of `password` and `salt`. Returns false for an
// empty password.
[[nodiscard]] bool encryptHeader(const std::vector<uint8_t>& header, std::string_view password,
                                 const uint8_t (&salt)[kSaltSize], std::vector<uint8_t>& out);
// The space an encrypted header takes in the archive: salt + HeadSize rounded up to 16.
[[nodiscard]] inline uint64_t encryptedHeaderSpace(uint64_t headSize) {
  return kSaltSize + ((headSize + 15) & ~uint64_t{15});
}

// The oldest format, for tests and tools that need such archives.
[[nodiscard]] std::vector<uint8_t> encodeOldFormatMainHeader(uint8_t flags,
                                                             const std::vector<uint8_t>& comment);
[[nodiscard]] std::vector<uint8_t> encodeOldFormatFileHeader(const FileHeaderRec& head);

}  // namespace zup
