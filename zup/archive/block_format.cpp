/*
 * Converts archive block headers between raw bytes and the in-memory records, without touching
 * files. Decoders first read the seven common bytes through decodeBlockHeader, reset the record,
 * then read the type's own fields within bounds. Encoders settle flags and sizes in the caller's
 * record, append the fields through a ByteWriter, and end in finish, which patches in the size and
 * then the check. The functions for the oldest format use their own layouts and carry no header
 * check. Each decode and encode pair must agree on field order, so a change to one side needs the
 * same change on the other.
 */
#include "zup/archive/block_format.h"

#include <algorithm>
#include <cstring>

#include "zup/archive/unicode_name.h"
#include "zup/integrity/crc32.h"
#include "zup/integrity/crypt_context.h"

namespace zup {
namespace {

// Little-endian: bytes 34 12 give 0x1234. Neither reader checks bounds, so callers must have
// verified the length.
uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t get32(const uint8_t* p) {
  // Only the top byte needs the cast: shifted by 24 as a plain int, a value of 0x80 or more would
  // reach the sign bit.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Appends little-endian values to a vector owned by the caller, which must outlive the writer.
// Construction empties that vector, so nothing still needed may be in it.
class ByteWriter {
 public:
  explicit ByteWriter(std::vector<uint8_t>& out) : out_(out) { out_.clear(); }
  // Keeps the low 8 bits; u16 relies on this when it passes its whole value for the first byte.
  void u8(unsigned v) { out_.push_back(static_cast<uint8_t>(v)); }
  void u16(unsigned v) {
    u8(v);
    u8(v >> 8);
  }
  void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out_.insert(out_.end(), b, b + n);
  }
  void zeros(size_t n) { out_.insert(out_.end(), n, 0); }
  // Writes the seven common bytes. Flags go out as they are now and are not patched later, so
  // every flag must be settled before this call.
  void header(const BlockHeader& h) {
    u16(0);  // HeadCRC, filled in last
    u8(h.HeadType);
    u16(h.Flags);
    u16(0);  // HeadSize, filled in last
  }

 private:
  std::vector<uint8_t>& out_;
};

// Fills in HeadSize and HeadCRC of an encoded header; the check covers `checked` bytes.
bool finish(BlockHeader& h, std::vector<uint8_t>& out, size_t headSize, size_t checked) {
  if (headSize > 0xFFFF) return false;
  h.HeadSize = static_cast<uint16_t>(headSize);
  out[5] = static_cast<uint8_t>(headSize);
  out[6] = static_cast<uint8_t>(headSize >> 8);
  // Must come after the size is stored: bytes 5 and 6 are part of what the check covers.
  h.HeadCRC = headerCrc(out.data(), checked);
  out[0] = static_cast<uint8_t>(h.HeadCRC);
  out[1] = static_cast<uint8_t>(h.HeadCRC >> 8);
  return true;
}

}  // namespace

// The first two bytes hold the check itself and are left out. Below two bytes, size - 2 would wrap
// to a huge length, so an empty range is checked instead.
uint16_t headerCrc(const uint8_t* header, size_t size) {
  if (size < 2) return HeaderCrc16(header, 0);
  return HeaderCrc16(header + 2, size - 2);
}

// HeadSize is returned as stored and not compared with `size`; decoders of longer headers must
// bound themselves by both. DataSize stays 0 here.
bool decodeBlockHeader(const uint8_t* data, size_t size, BlockHeader& head) {
  if (size < kBlockHeadSize) return false;
  head = BlockHeader{};
  head.HeadCRC = get16(data);
  head.HeadType = data[2];
  head.Flags = get16(data + 3);
  head.HeadSize = get16(data + 5);
  return true;
}

bool decodeMainHeader(const uint8_t* data, size_t size, MainHeaderRec& head) {
  // Passing `head` as its base resets only the common part; the two remaining fields are both
  // assigned below.
  if (size < kMainHeadSize || !decodeBlockHeader(data, size, head)) return false;
  head.Reserved1 = get16(data + 7);
  head.Reserved2 = get32(data + 9);
  return true;
}

// Walks the variable part with `pos`, in stored order: high sizes, name, then salt and times, or
// SubData and salt for a SubHead. `pos` never passes `end`, so `end - pos` cannot wrap. On false,
// `head` may be partly filled.
bool decodeFileHeader(const uint8_t* data, size_t size, FileHeaderRec& head, size_t* checkedSize) {
  BlockHeader base;
  if (!decodeBlockHeader(data, size, base)) return false;
  // Resetting the whole record keeps values of an earlier header out of optional fields that this
  // one lacks.
  head = FileHeaderRec{};
  static_cast<BlockHeader&>(head) = base;
  // The fields must lie within both the bytes given and the header's own size.
  const size_t end = std::min<size_t>(size, head.HeadSize);
  if (end < kFileHeadFixedSize) return false;
  head.PackSize = get32(data + 7);
  head.UnpSize = get32(data + 11);
  head.HostOS = data[15];
  head.FileCRC = get32(data + 16);
  head.FileTime = get32(data + 20);
  head.UnpVer = data[24];
  head.Method = data[25];
  head.NameSize = get16(data + 26);
  head.FileAttr = get32(data + 28);
  size_t pos = kFileHeadFixedSize;
  if (head.Flags & FF_LARGE) {
    if (end - pos < 8) return false;
    head.HighPackSize = get32(data + pos);
    head.HighUnpSize = get32(data + pos + 4);
    pos += 8;
  }
  // The high halves are 0 without FF_LARGE. With HighPackSize 1 and PackSize 0x10 the result is
  // 0x100000010.
  head.FullPackSize = (static_cast<uint64_t>(head.HighPackSize) << 32) | head.PackSize;
  head.FullUnpSize = (static_cast<uint64_t>(head.HighUnpSize) << 32) | head.UnpSize;

  if (end - pos < head.NameSize) return false;
  const uint8_t* nameField = data + pos;
  // Only the part used is cut; `pos` still moves by the full NameSize. A 5000-byte field yields
  // 4095 bytes of name, yet the next field is read from the right place.
  const size_t nameLength = std::min<size_t>(head.NameSize, kMaxNameField);
  pos += head.NameSize;

  // SubData has no length of its own: it is whatever lies between the name and the salt at the
  // very end. With HeadSize 50, a 2-byte name and a salt, it spans offsets 34 to 41.
  if (head.HeadType == SubHead) {
    head.FileName.assign(reinterpret_cast<const char*>(nameField), std::min(nameLength, kMaxName));
    size_t tail = (head.Flags & FF_SALT) ? kSaltSize : 0;
    if (end - pos < tail) return false;
    head.SubData.assign(data + pos, data + end - tail);
    if (tail) std::memcpy(head.Salt.data(), data + end - tail, kSaltSize);
    if (head.FileTime != 0) head.mtime.FromDos(head.FileTime);
    if (checkedSize) *checkedSize = head.HeadSize;
    // False when fewer bytes than HeadSize were given, even though the fields read so far are set.
    return end == head.HeadSize;
  }

  // The field is the 8-bit name, optionally followed by a zero and the encoded Unicode name.
  // Without a zero, all of it is the 8-bit name.
  const auto* zero = static_cast<const uint8_t*>(std::memchr(nameField, 0, nameLength));
  const size_t name8Length = zero ? static_cast<size_t>(zero - nameField) : nameLength;
  const std::string_view name8(reinterpret_cast<const char*>(nameField), name8Length);
  head.FileName.assign(name8.substr(0, kMaxName));
  if (head.Flags & FF_UNICODE) {
    // The decoder gets the 8-bit name before it is cut to kMaxName. With 20 bytes and the zero at
    // index 8, 11 encoded bytes remain.
    if (zero) head.FileNameW = decodeUnicodeName(name8, zero + 1, nameLength - name8Length - 1, kMaxWideName);
    // From here on FF_UNICODE implies a non-empty FileNameW, so head.Flags can differ from the
    // stored bytes.
    if (head.FileNameW.empty()) head.Flags &= static_cast<uint16_t>(~FF_UNICODE);
  }

  if (head.Flags & FF_SALT) {
    if (end - pos < kSaltSize) return false;
    std::memcpy(head.Salt.data(), data + pos, kSaltSize);
    pos += kSaltSize;
  }
  ArchiveTime times[4];
  if (head.Flags & FF_EXTTIME) {
    // The field's length follows from its own flags; anything after it is an embedded
    // comment of the older layout (FF_COMMENT) or unused.
    if (end - pos < 2) return false;
    const unsigned flags = get16(data + pos);
    size_t length = 2;
    for (int i = 0; i < 4; ++i) {
      // Four bits per time, highest group first: bit 8 marks it present, the low two bits count
      // extra bytes. The first has no 4-byte base, as FileTime supplies it. Flags 0xBA00 give 2 +
      // 3 + (4 + 2) = 11 bytes.
      const unsigned group = (flags >> (12 - 4 * i)) & 0x0F;
      if (group & 8) length += (i == 0 ? 0 : 4) + (group & 3);
    }
    if (end - pos < length) return false;
    if (!ReadExtendedTime(data + pos, length, head.FileTime, times)) return false;
    pos += length;
  } else {
    times[kTimeModification].FromDos(head.FileTime);
  }
  head.mtime = times[kTimeModification];
  head.ctime = times[kTimeCreation];
  head.atime = times[kTimeAccess];
  head.arctime = times[kTimeArchiving];
  if (checkedSize) *checkedSize = (head.Flags & FF_COMMENT) ? pos : head.HeadSize;
  return end == head.HeadSize;
}

// Needs only the 13 fixed bytes, not the comment text after them. Rejecting a smaller HeadSize
// means HeadSize - kCommentHeadSize cannot go below zero.
bool decodeCommentHeader(const uint8_t* data, size_t size, CommentHeaderRec& head) {
  BlockHeader base;
  if (size < kCommentHeadSize || !decodeBlockHeader(data, size, base)) return false;
  head = CommentHeaderRec{};
  static_cast<BlockHeader&>(head) = base;
  head.UnpSize = get16(data + 7);
  head.UnpVer = data[9];
  head.Method = data[10];
  head.CommCRC = get16(data + 11);
  return head.HeadSize >= kCommentHeadSize;
}

// Unlike decodeFileHeader, this accepts fewer bytes than HeadSize as long as the fields of the
// sub-type fit.
bool decodeOldSubHeader(const uint8_t* data, size_t size, OldSubHeaderRec& head) {
  BlockHeader base;
  if (!decodeBlockHeader(data, size, base)) return false;
  head = OldSubHeaderRec{};
  static_cast<BlockHeader&>(head) = base;
  const size_t end = std::min<size_t>(size, head.HeadSize);
  if (end < 14) return false;
  head.DataSize = get32(data + 7);
  head.SubType = get16(data + 11);
  head.Level = data[13];
  const uint8_t* p = data + 14;
  const size_t left = end - 14;
  // Limits the text kept to kMaxName; the offsets of later fields still use the stored lengths.
  const auto cut = [](const uint8_t* s, size_t n) {
    return std::string(reinterpret_cast<const char*>(s), std::min(n, kMaxName));
  };
  switch (head.SubType) {
    case OS2_EA_HEAD:
    case BEEA_HEAD:
    case NTACL_HEAD:
    case STREAM_HEAD:
      if (left < 10) return false;
      head.UnpSize = get32(p);
      head.UnpVer = p[4];
      head.Method = p[5];
      head.DataCRC = get32(p + 6);
      if (head.SubType == STREAM_HEAD) {
        if (left < 12) return false;
        const size_t n = get16(p + 10);
        if (left - 12 < n) return false;
        head.StreamName = cut(p + 12, n);
      }
      break;
    case UO_HEAD: {
      if (left < 4) return false;
      const size_t owner = get16(p), group = get16(p + 2);
      // The lengths are subtracted one at a time, the second only once the first is known to fit,
      // so neither difference can wrap.
      if (left - 4 < owner || left - 4 - owner < group) return false;
      head.OwnerName = cut(p + 4, owner);
      head.GroupName = cut(p + 4 + owner, group);
      // The ids are optional: with fewer than 8 bytes left, HasIds stays false and the header is
      // still valid.
      if (left - 4 - owner - group >= 8) {
        head.HasIds = true;
        head.OwnerId = get32(p + 4 + owner + group);
        head.GroupId = get32(p + 8 + owner + group);
      }
      break;
    }
    case MAC_HEAD:
      if (left < 8) return false;
      head.FileType = get32(p);
      head.FileCreator = get32(p + 4);
      break;
    // An unknown sub-type is not an error: the common fields, DataSize among them, are already
    // set.
    default:
      break;
  }
  return true;
}

bool decodeProtectHeader(const uint8_t* data, size_t size, ProtectHeaderRec& head) {
  BlockHeader base;
  if (!decodeBlockHeader(data, size, base)) return false;
  head = ProtectHeaderRec{};
  static_cast<BlockHeader&>(head) = base;
  // 26 is the 7 common bytes plus 4 + 1 + 2 + 4 + 8 for the fields below.
  if (std::min<size_t>(size, head.HeadSize) < 26) return false;
  head.DataSize = get32(data + 7);
  head.Version = data[11];
  head.RecSectors = get16(data + 12);
  head.TotalBlocks = get32(data + 14);
  std::memcpy(head.Mark.data(), data + 18, 8);
  return true;
}

bool decodeEndHeader(const uint8_t* data, size_t size, EndHeaderRec& head) {
  BlockHeader base;
  if (!decodeBlockHeader(data, size, base)) return false;
  head = EndHeaderRec{};
  static_cast<BlockHeader&>(head) = base;
  // The value is stored only under this flag, and then 7 + 4 bytes are needed; otherwise
  // ArcDataCRC stays 0.
  if (head.Flags & EF_DATA_CRC) {
    if (std::min<size_t>(size, head.HeadSize) < 11) return false;
    head.ArcDataCRC = get32(data + 7);
  }
  return true;
}

// This layout has neither a type byte nor a header check, so HeadType is supplied here and HeadCRC
// stays 0.
bool decodeOldFormatFileHeader(const uint8_t* data, size_t size, FileHeaderRec& head) {
  if (size < kOldFileHeadSize) return false;
  head = FileHeaderRec{};
  head.HeadType = FileHead;
  head.PackSize = get32(data);
  head.UnpSize = get32(data + 4);
  head.FileCRC = get16(data + 8);
  head.HeadSize = get16(data + 10);
  head.FileTime = get32(data + 12);
  head.FileAttr = data[16];
  // The stored flags are a single byte, so flags such as FF_LARGE or FF_SALT cannot come from it.
  head.Flags = static_cast<uint16_t>(data[17] | BF_HAS_DATA);
  head.UnpVer = data[18] == 2 ? 13 : 10;
  head.NameSize = data[19];
  // Moves the method to the current numbering: a stored 0 becomes 0x30, kMethodStored.
  head.Method = static_cast<uint8_t>(data[20] + 0x30);
  head.HostOS = HOST_MSDOS;
  head.FullPackSize = head.PackSize;
  head.FullUnpSize = head.UnpSize;
  head.mtime.FromDos(head.FileTime);
  return true;
}

std::vector<uint8_t> encodeMarker() { return std::vector<uint8_t>(std::begin(kMarker), std::end(kMarker)); }

bool encodeMainHeader(MainHeaderRec& head, const std::vector<uint8_t>& embeddedComment,
                      std::vector<uint8_t>& out) {
  head.HeadType = MainHead;
  // The flag follows the comment actually passed, whatever the caller had set.
  if (embeddedComment.empty())
    head.Flags &= static_cast<uint16_t>(~ARCF_COMMENT);
  else
    head.Flags |= ARCF_COMMENT;
  ByteWriter w(out);
  w.header(head);
  w.u16(head.Reserved1);
  w.u32(head.Reserved2);
  w.bytes(embeddedComment.data(), embeddedComment.size());
  // HeadSize counts the embedded comment but the check does not: a 40-byte comment block gives
  // HeadSize 53 with 13 bytes checked.
  return finish(head, out, out.size(), kMainHeadSize);
}

// Derives the stored fields from FullPackSize, FullUnpSize, the names and the times, overwriting
// them in `head`. Callers set the full sizes, not the 32-bit halves.
bool encodeFileHeader(FileHeaderRec& head, const TimeModes& modes, std::vector<uint8_t>& out) {
  const bool sub = head.HeadType == SubHead;
  if (!sub) head.HeadType = FileHead;
  head.Flags |= BF_HAS_DATA;
  head.PackSize = static_cast<uint32_t>(head.FullPackSize);
  head.UnpSize = static_cast<uint32_t>(head.FullUnpSize);
  head.HighPackSize = static_cast<uint32_t>(head.FullPackSize >> 32);
  head.HighUnpSize = static_cast<uint32_t>(head.FullUnpSize >> 32);
  // One large size is enough to store both high halves, since the decoder reads them as one 8-byte
  // group.
  if (head.HighPackSize || head.HighUnpSize)
    head.Flags |= FF_LARGE;
  else
    head.Flags &= static_cast<uint16_t>(~FF_LARGE);

  std::vector<uint8_t> nameField(head.FileName.begin(), head.FileName.end());
  if (sub) {
    // For a SubHead the decoder takes everything between name and salt as SubData, so neither a
    // Unicode name nor a time field may be announced.
    head.Flags &= static_cast<uint16_t>(~(FF_UNICODE | FF_EXTTIME));
  } else if (!head.FileNameW.empty()) {
    head.Flags |= FF_UNICODE;
    nameField.push_back(0);
    const std::vector<uint8_t> encoded = encodeUnicodeName(head.FileName, head.FileNameW);
    nameField.insert(nameField.end(), encoded.begin(), encoded.end());
  } else {
    head.Flags &= static_cast<uint16_t>(~FF_UNICODE);
  }
  // Tested before narrowing: a longer field would store a wrapped NameSize and misplace all that
  // follows.
  if (nameField.size() > 0xFFFF) return false;
  head.NameSize = static_cast<uint16_t>(nameField.size());

  std::vector<uint8_t> extTime;
  // With no modification time set, the FileTime the caller supplied is kept.
  if (head.mtime.IsSet()) head.FileTime = head.mtime.ToDos();
  if (!sub) {
    const ArchiveTime times[4] = {head.mtime, head.ctime, head.atime, head.arctime};
    extTime = WriteExtendedTime(times, modes);
    if (extTime.empty())
      head.Flags &= static_cast<uint16_t>(~FF_EXTTIME);
    else
      head.Flags |= FF_EXTTIME;
  }

  ByteWriter w(out);
  w.header(head);
  w.u32(head.PackSize);
  w.u32(head.UnpSize);
  w.u8(head.HostOS);
  w.u32(head.FileCRC);
  w.u32(head.FileTime);
  w.u8(head.UnpVer);
  w.u8(head.Method);
  w.u16(head.NameSize);
  w.u32(head.FileAttr);
  if (head.Flags & FF_LARGE) {
    w.u32(head.HighPackSize);
    w.u32(head.HighUnpSize);
  }
  // This order mirrors decodeFileHeader. `extTime` is empty for a sub-block, so there the salt
  // comes last, where the decoder looks for it.
  w.bytes(nameField.data(), nameField.size());
  if (sub) w.bytes(head.SubData.data(), head.SubData.size());
  if (head.Flags & FF_SALT) w.bytes(head.Salt.data(), kSaltSize);
  w.bytes(extTime.data(), extTime.size());
  return finish(head, out, out.size(), out.size());
}

// The caller sets UnpSize, UnpVer, Method and CommCRC beforehand; nothing is derived from
// `comment`. HeadSize includes the text, while the header check stops after the 13 fixed bytes.
bool encodeCommentHeader(CommentHeaderRec& head, const uint8_t* comment, size_t size,
                         std::vector<uint8_t>& out) {
  head.HeadType = CommentHead;
  ByteWriter w(out);
  w.header(head);
  w.u16(head.UnpSize);
  w.u8(head.UnpVer);
  w.u8(head.Method);
  w.u16(head.CommCRC);
  w.bytes(comment, size);
  return finish(head, out, out.size(), kCommentHeadSize);
}

bool encodeOldSubHeader(OldSubHeaderRec& head, std::vector<uint8_t>& out) {
  head.HeadType = OldSubHead;
  head.Flags |= BF_HAS_DATA;
  ByteWriter w(out);
  w.header(head);
  w.u32(head.DataSize);
  w.u16(head.SubType);
  w.u8(head.Level);
  // The same limit serves the length field and the bytes written, so they agree. A name that
  // reaches it makes the whole header exceed 65535 bytes, and finish then returns false.
  const auto limited = [](const std::string& s) { return std::min(s.size(), size_t{0xFFFF}); };
  switch (head.SubType) {
    case OS2_EA_HEAD:
    case BEEA_HEAD:
    case NTACL_HEAD:
    case STREAM_HEAD:
      w.u32(head.UnpSize);
      w.u8(head.UnpVer);
      w.u8(head.Method);
      w.u32(head.DataCRC);
      if (head.SubType == STREAM_HEAD) {
        w.u16(static_cast<unsigned>(limited(head.StreamName)));
        w.bytes(head.StreamName.data(), limited(head.StreamName));
      }
      break;
    case UO_HEAD:
      w.u16(static_cast<unsigned>(limited(head.OwnerName)));
      w.u16(static_cast<unsigned>(limited(head.GroupName)));
      w.bytes(head.OwnerName.data(), limited(head.OwnerName));
      w.bytes(head.GroupName.data(), limited(head.GroupName));
      // No marker is stored for the ids; the decoder recognises them by the 8 bytes left after the
      // names.
      if (head.HasIds) {
        w.u32(head.OwnerId);
        w.u32(head.GroupId);
      }
      break;
    case MAC_HEAD:
      w.u32(head.FileType);
      w.u32(head.FileCreator);
      break;
    default:
      break;
  }
  return finish(head, out, out.size(), out.size());
}

bool encodeProtectHeader(ProtectHeaderRec& head, std::vector<uint8_t>& out) {
  head.HeadType = ProtectHead;
  head.Flags |= BF_HAS_DATA;
  ByteWriter w(out);
  w.header(head);
  w.u32(head.DataSize);
  w.u8(head.Version);
  w.u16(head.RecSectors);
  w.u32(head.TotalBlocks);
  w.bytes(head.Mark.data(), head.Mark.size());
  return finish(head, out, out.size(), out.size());
}

bool encodeEndHeader(EndHeaderRec& head, size_t padding, std::vector<uint8_t>& out) {
  head.HeadType = EndHead;
  head.Flags |= BF_SKIP_UNKNOWN;
  ByteWriter w(out);
  w.header(head);
  if (head.Flags & EF_DATA_CRC) w.u32(head.ArcDataCRC);
  // Padding counts in HeadSize and in the check: with the data check and 7 zeros the header is 7 +
  // 4 + 7 = 18 bytes.
  w.zeros(padding);
  return finish(head, out, out.size(), out.size());
}

// Works on a copy and assigns `out` only after encryption succeeded, so a failure leaves `out` as
// it was.
bool encryptHeader(const std::vector<uint8_t>& header, std::string_view password,
                   const uint8_t (&salt)[kSaltSize], std::vector<uint8_t>& out) {
  if (password.empty()) return false;
  CryptContext context;
  DeriveKey(context, password, salt, false, CryptDirection::Encrypt);
  if (!context.ready()) return false;
  std::vector<uint8_t> padded(header);
  // Rounds up to a multiple of 16: 45 bytes become 48, and 48 stay 48.
  padded.resize((padded.size() + 15) & ~size_t{15}, 0);
  if (AesCbcEncrypt(context, padded.data(), static_cast<int64_t>(padded.size())) !=
      static_cast<int64_t>(padded.size()))
    return false;
  // The salt goes in front unencrypted, as a reader needs it to derive the key.
  out.assign(std::begin(salt), std::end(salt));
  out.insert(out.end(), padded.begin(), padded.end());
  return true;
}

std::vector<uint8_t> encodeOldFormatMainHeader(uint8_t flags, const std::vector<uint8_t>& comment) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // 4 marker bytes, 2 for this size and 1 for flags; a comment adds its own 2-byte length. A
  // 10-byte comment gives 7 + 2 + 10 = 19.
  const size_t size = 7 + (comment.empty() ? 0 : 2 + comment.size());
  // Byte by byte: inserting the 4-byte marker as a range trips a false -Wstringop-overflow of
  // GCC 12 at -O3.
  for (const uint8_t b : kOldMarker) w.u8(b);
  w.u16(static_cast<unsigned>(size));
  w.u8(comment.empty() ? flags : (flags | ARCF_COMMENT));
  if (!comment.empty()) {
    w.u16(static_cast<unsigned>(comment.size()));
    w.bytes(comment.data(), comment.size());
  }
  return out;
}

// Writes the 21 bytes decodeOldFormatFileHeader reads, followed by the name. It uses the 32-bit
// PackSize and UnpSize, not the full sizes, so those must be set.
std::vector<uint8_t> encodeOldFormatFileHeader(const FileHeaderRec& head) {
  std::vector<uint8_t> out;
  ByteWriter w(out);
  // The name length is stored in one byte, so longer names are cut to 255; the header size below
  // counts the cut name.
  const size_t nameSize = std::min<size_t>(head.FileName.size(), 255);
  w.u32(head.PackSize);
  w.u32(head.UnpSize);
  w.u16(head.FileCRC & 0xFFFF);
  w.u16(static_cast<unsigned>(kOldFileHeadSize + nameSize));
  w.u32(head.FileTime);
  w.u8(head.FileAttr);
  w.u8(head.Flags & 0xFF);
  // Reverses the decoder's mapping: 13 is stored as 2, any other version as 1, which reads back as
  // 10.
  w.u8(head.UnpVer == 13 ? 2 : 1);
  w.u8(static_cast<unsigned>(nameSize));
  w.u8(head.Method >= 0x30 ? head.Method - 0x30 : head.Method);
  w.bytes(head.FileName.data(), nameSize);
  return out;
}

}  // namespace zup
