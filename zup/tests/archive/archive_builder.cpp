/*
 * Assembles test archives in memory by appending encoded headers and their unpacked data to one
 * byte vector. The constructor lays down the optional module, the marker and the main header; the
 * add methods then append blocks in call order. They share addHeader, which encrypts the header
 * once a password is set. The oldest format is built separately, by a free function with its own
 * header encoders and checksum.
 */
#include "zup/tests/archive/archive_builder.h"

#include <fstream>

#include "zup/integrity/crc32.h"

namespace zup::testkit {
namespace {

// Crc32 leaves out the final complement, so it is applied here to get the value that headers
// store.
uint32_t crcOf(const std::string& data) { return ~Crc32(0xFFFFFFFF, data.data(), data.size()); }

ArchiveTime defaultTime() {
  ArchiveTime t;
  t.Year = 2021;
  t.Month = 3;
  t.Day = 4;
  t.Hour = 5;
  t.Minute = 6;
  t.Second = 8;
  return t;
}

}  // namespace

ArchiveBuilder::ArchiveBuilder(uint16_t archiveFlags, size_t sfxSize, const std::string& oldComment)
    : archiveFlags_(archiveFlags) {
  // The text has 13 characters, so the index never reaches its NUL; a size of 15 gives the whole
  // text and then "MZ".
  for (size_t i = 0; i < sfxSize; ++i) bytes_.push_back(static_cast<uint8_t>("MZ-sfx-module"[i % 13]));
  const std::vector<uint8_t> marker = encodeMarker();
  bytes_.insert(bytes_.end(), marker.begin(), marker.end());
  std::vector<uint8_t> comment;
  // The old comment is encoded before the main header because it is passed into that header's
  // encoder and not appended as a block of its own.
  if (!oldComment.empty()) {
    CommentHeaderRec c;
    c.UnpSize = static_cast<uint16_t>(oldComment.size());
    c.UnpVer = 29;
    c.Method = kMethodStored;
    c.CommCRC = HeaderCrc16(oldComment.data(), oldComment.size());
    (void)encodeCommentHeader(c, reinterpret_cast<const uint8_t*>(oldComment.data()), oldComment.size(),
                              comment);
  }
  MainHeaderRec main;
  main.Flags = archiveFlags_;
  std::vector<uint8_t> header;
  (void)encodeMainHeader(main, comment, header);
  bytes_.insert(bytes_.end(), header.begin(), header.end());
}

void ArchiveBuilder::encryptHeaders(const std::string& password) {
  // Finds the main header by counting kMainHeadSize back from the end, so nothing may follow it
  // yet. It is encoded again without a comment and copied over the old bytes, which requires the
  // same size.
  password_ = password;
  // The flag lives in the main header, right after the marker; rewrite it with its check.
  const size_t main = bytes_.size() - kMainHeadSize;
  MainHeaderRec head;
  (void)decodeMainHeader(bytes_.data() + main, kMainHeadSize, head);
  head.Flags |= ARCF_ENCHEADERS;
  std::vector<uint8_t> header;
  (void)encodeMainHeader(head, {}, header);
  std::copy(header.begin(), header.end(), bytes_.begin() + static_cast<long>(main));
}

void ArchiveBuilder::addHeader(const std::vector<uint8_t>& header, const std::string& data) {
  // An empty password means plain headers.
  if (password_.empty()) {
    bytes_.insert(bytes_.end(), header.begin(), header.end());
  } else {
    // A fixed salt, so equal input can be reproduced from run to run.
    const uint8_t salt[kSaltSize] = {0x5A, 0x11, 0x7E, 0x42, 0x99, 0x01, 0xC3, 0x3C};
    std::vector<uint8_t> sealed;
    (void)encryptHeader(header, password_, salt, sealed);
    bytes_.insert(bytes_.end(), sealed.begin(), sealed.end());
  }
  // The data goes in as given; only the header is encrypted.
  bytes_.insert(bytes_.end(), data.begin(), data.end());
}

// Stored data is not compressed, so both sizes are the data's length. The directory option adds
// its flag to those the caller gave.
FileHeaderRec storedFileHeader(const std::string& name, const std::string& data, const EntryOptions& options) {
  FileHeaderRec h;
  h.HeadType = FileHead;
  h.Flags = options.flags;
  if (options.directory) h.Flags |= FF_DIRECTORY;
  h.FullPackSize = data.size();
  h.FullUnpSize = data.size();
  h.HostOS = options.hostOS;
  h.FileCRC = crcOf(data);
  h.mtime = options.mtime.IsSet() ? options.mtime : defaultTime();
  h.UnpVer = 29;
  h.Method = kMethodStored;
  h.FileAttr = options.attributes;
  h.FileName = name;
  h.FileNameW = options.wideName;
  return h;
}

size_t ArchiveBuilder::addFile(const std::string& name, const std::string& data,
                               const EntryOptions& options) {
  FileHeaderRec h = storedFileHeader(name, data, options);
  std::vector<uint8_t> header;
  (void)encodeFileHeader(h, TimeModes{}, header);
  // Taken before appending, so it counts from the start of the vector, including any module, and
  // marks the encrypted form when a password is set.
  const size_t offset = bytes_.size();
  addHeader(header, data);
  return offset;
}

void ArchiveBuilder::addComment(const std::string& text, bool fileComment, bool utf16) {
  std::string data;
  if (utf16) {
    // Each byte gets a zero high byte, so "Hi" becomes 48 00 69 00. This suits ASCII text; UTF-8
    // sequences are not decoded. Sizes and CRC below are taken from the converted bytes.
    for (char c : text) {
      data.push_back(c);
      data.push_back('\0');
    }
  } else {
    data = text;
  }
  FileHeaderRec h;
  h.HeadType = SubHead;
  h.FileName = "CMT";
  h.FullPackSize = h.FullUnpSize = data.size();
  h.HostOS = HOST_WIN32;
  h.FileCRC = crcOf(data);
  h.UnpVer = 29;
  h.Method = kMethodStored;
  // A file comment is marked twice: by SUBF_INHERITED here and by FF_SOLID in the header flags.
  h.FileAttr = (utf16 ? SUBF_UNICODE_TEXT : 0) | (fileComment ? SUBF_INHERITED : 0);
  if (fileComment) h.Flags |= FF_SOLID;
  std::vector<uint8_t> header;
  (void)encodeFileHeader(h, TimeModes{}, header);
  addHeader(header, data);
}

void ArchiveBuilder::addEnd(uint16_t flags) {
  EndHeaderRec end;
  end.Flags = flags;
  // EF_REV_SPACE makes the encoder receive 7 as its second argument, otherwise 0. The end header
  // passes through addHeader and so is encrypted like the others.
  std::vector<uint8_t> header;
  (void)encodeEndHeader(end, (flags & EF_REV_SPACE) ? 7 : 0, header);
  addHeader(header);
}

bool ArchiveBuilder::writeTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes_.data()), static_cast<std::streamsize>(bytes_.size()));
  // A failed open puts the stream in an error state in which write() does nothing, so this one
  // test covers both.
  return static_cast<bool>(out);
}

// Each entry is its header followed directly by its data. This format uses the 16-bit rotating
// checksum started at 0, and a DOS time, in place of CRC-32 and the finer time. With no files the
// result is the main header alone.
std::vector<uint8_t> buildOldFormatArchive(const std::vector<std::pair<std::string, std::string>>& files,
                                           const std::string& comment) {
  std::vector<uint8_t> out =
      encodeOldFormatMainHeader(0, std::vector<uint8_t>(comment.begin(), comment.end()));
  for (const auto& [name, data] : files) {
    FileHeaderRec h;
    h.PackSize = h.UnpSize = static_cast<uint32_t>(data.size());
    h.FileCRC = Checksum16(0, data.data(), data.size());
    h.FileTime = defaultTime().ToDos();
    h.FileAttr = 0x20;
    h.UnpVer = 13;
    h.Method = kMethodStored;
    h.FileName = name;
    const std::vector<uint8_t> header = encodeOldFormatFileHeader(h);
    out.insert(out.end(), header.begin(), header.end());
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

}  // namespace zup::testkit
