/*
 * Builds one JSON document in memory for the named archives and writes it to standard output at
 * the end. A small writer places the commas from a single flag, while the string functions turn
 * UTF-8 or UTF-16 text into escaped literals. An archive that fails still gets an object, holding
 * its name and an error text. An entry's object is left open after its file header, so that the
 * sub-blocks behind it can add fields, and is closed by the next file header or the end of the
 * archive.
 */
#include "zup/archive/listing_json.h"

#include <cstdio>
#include <string>
#include <vector>

#include "zup/archive/archive_reader.h"
#include "zup/archive/listing.h"
#include "zup/driver/command_line.h"
#include "zup/driver/console.h"
#include "zup/driver/error_state.h"
#include "zup/driver/platform.h"
#include "zup/fs/mask_match.h"

namespace zup {
namespace {

// The unit must not exceed 0xFFFF: JSON takes exactly four hex digits, and the buffer is sized for
// six characters and the terminator with one byte to spare.
void appendEscape(std::string& out, unsigned unit) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", unit);
  out += buf;
}

// Appends one code point below 0x80 with JSON's escapes.
void appendAscii(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default:
      if (c < 0x20 || c == 0x7F)
        appendEscape(out, c);
      else
        out += static_cast<char>(c);
  }
}

// Appends a code point that is not a surrogate.
void appendCodePoint(std::string& out, char32_t cp) {
  if (cp < 0x80)
    appendAscii(out, static_cast<unsigned char>(cp));
  else
    out += utf32ToUtf8(std::u32string_view(&cp, 1));
}

// The length of the valid UTF-8 sequence at text[i], or 0 when the byte there starts none
// (overlong forms, surrogates and values beyond U+10FFFF are not valid).
size_t utf8SequenceAt(std::string_view text, size_t i, char32_t& cp) {
  // Plain char may be signed, which would make the range tests on lead bytes fail, so bytes are
  // read as unsigned.
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b = byte(i);
  size_t len;
  // The smallest value that needs this length; anything below it is an overlong form. The lead
  // byte gives the length and top bits, and each following byte adds six: E2 82 AC starts as 2,
  // becomes 0x82 and then 0x20AC.
  char32_t min;
  if (b >= 0xC2 && b <= 0xDF) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    // Also reached for bytes below 0x80, so the caller has to handle ASCII itself.
    return 0;
  }
  // A sequence cut off by the end of the text is invalid, and this test keeps the loop below from
  // reading past it.
  if (i + len > text.size()) return 0;
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, and F4 90 80 80 to
  // 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The document is built in memory and written once, so a fatal error on the way leaves
// nothing half-written on standard output.
class JsonWriter {
 public:
  // The bracket is itself an element of its parent, so it may need a comma, while the first
  // element inside it must not have one.
  void open(char bracket) {
    separate();
    out_ += bracket;
    first_ = true;
  }
  // The closed container was an element of its parent, so whatever follows needs a comma. This is
  // why one flag is enough for any nesting depth.
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  void key(std::string_view name) {
    separate();
    out_ += jsonString(name);
    out_ += ':';
    first_ = true;  // the value that follows needs no comma
  }
  // The text goes in unchanged and must already be valid JSON; plain text belongs in textField,
  // which quotes and escapes it.
  void raw(std::string_view text) {
    separate();
    out_ += text;
  }
  void rawField(std::string_view name, std::string_view rawValue) {
    key(name);
    raw(rawValue);
  }
  void flag(std::string_view name, bool value) { rawField(name, value ? "true" : "false"); }
  void number(std::string_view name, uint64_t value) { rawField(name, std::to_string(value)); }
  void textField(std::string_view name, std::string_view utf8) { rawField(name, jsonString(utf8)); }
  const std::string& text() const { return out_; }

 private:
  // Runs before each key, value and opening bracket. For {"a":1,"b":2} the flag is true at a, set
  // again by key for the 1, and false at b, which therefore gets the comma.
  void separate() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

std::string isoTime(const ArchiveTime& t) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04u-%02u-%02uT%02u:%02u:%02u", t.Year, t.Month % 100, t.Day % 100,
                t.Hour % 100, t.Minute % 100, t.Second % 100);
  std::string s = buf;
  // A zero fraction is left out together with its point; 1234500 gives .12345.
  if (t.Fraction != 0) {
    // 100-ns units: seven digits, without the zeros the stored precision did not hold.
    std::snprintf(buf, sizeof buf, ".%07u", t.Fraction % 10000000);
    std::string fraction = buf;
    while (fraction.back() == '0') fraction.pop_back();
    s += fraction;
  }
  return s;
}

// Uses the same numbering as the host table of the text listing, so the two have to change
// together.
const char* hostText(uint8_t host) {
  static const char* const kNames[] = {"DOS", "OS/2", "Win95/NT", "Unix", "MacOS", "BeOS", "WinCE"};
  return host < 7 ? kNames[host] : "unknown";
}

bool unixHost(uint8_t host) { return host == HOST_UNIX || host == HOST_BEOS; }

const char* entryKind(const FileHeaderRec& head) {
  if (head.isDirectory()) return "directory";
  // The type bits have this meaning just for Unix-like hosts; elsewhere the same attribute bits
  // may be set for other reasons.
  if (unixHost(head.HostOS) && (head.FileAttr & 0xF000) == 0xA000) return "symlink";
  return "file";
}

// Returns a finished literal with its quotes, so the caller writes it with rawField; textField
// would quote it a second time.
std::string entryName(const FileHeaderRec& head) {
  if (!head.FileNameW.empty()) {
    std::u16string wide = head.FileNameW;
    // `\` separates the stored path; a backslash that belongs to a name is stored as U+DC5C.
    for (char16_t& c : wide) {
      // Both replacements happen in one pass. In two passes a backslash restored from U+DC5C could
      // be taken for a separator and become a slash.
      if (c == u'\\')
        c = u'/';
      else if (c == 0xDC5C)
        c = u'\\';
    }
    return jsonString(wide);
  }
  return jsonString(ArchiveReader::displayName(head));
}

// One entry with everything a script needs; `open` stays true so that a following file
// comment or owner sub-block can still add to it.
void writeEntry(JsonWriter& w, ArchiveReader& reader, const FileHeaderRec& head) {
  // The matching close is left to the caller's endEntry.
  w.open('{');
  w.rawField("name", entryName(head));
  w.textField("kind", entryKind(head));
  w.textField("hostOS", hostText(head.HostOS));
  w.number("attributes", uint64_t{head.FileAttr});
  if (unixHost(head.HostOS)) {
    char mode[16];
    // Keeps the permission and special bits without the file type: 0x81ED gives "0755".
    std::snprintf(mode, sizeof mode, "%04o", head.FileAttr & 07777);
    w.textField("mode", mode);
  }
  w.textField("attributeText", attributeText(head));
  w.number("size", head.FullUnpSize);
  w.number("packedSize", head.FullPackSize);
  const std::pair<const char*, const ArchiveTime*> times[] = {
      {"mtime", &head.mtime}, {"ctime", &head.ctime}, {"atime", &head.atime}, {"arctime", &head.arctime}};
  // Times that were not stored are left out, so readers of the document must expect these keys to
  // be missing.
  for (const auto& [name, time] : times)
    if (time->IsSet()) w.textField(name, isoTime(*time));
  char crc[16];
  std::snprintf(crc, sizeof crc, "%08X", head.FileCRC);
  w.textField("crc", crc);
  // The cast keeps the number within 0 to 255; a method code below 0x30 would otherwise turn
  // negative and then into a huge unsigned value.
  w.number("method", uint64_t{static_cast<uint8_t>(head.Method - 0x30)});
  // The size is given in bytes: 6 dictionary bits mean 65536 << 6, or 4194304.
  if (head.isDirectory())
    w.rawField("dictionary", "null");
  else
    w.number("dictionary", uint64_t{65536} << head.dictionaryBits());
  // The stored number as it is: 29 here, where the text listing prints 2.9.
  w.number("version", uint64_t{head.UnpVer});
  w.flag("solid", (head.Flags & FF_SOLID) != 0);
  w.flag("splitBefore", (head.Flags & FF_SPLIT_BEFORE) != 0);
  w.flag("splitAfter", (head.Flags & FF_SPLIT_AFTER) != 0);
  w.flag("encrypted", (head.Flags & FF_ENCRYPTED) != 0);
  w.flag("oldVersion", (head.Flags & FF_OLDVERSION) != 0);
  // A link target is shown only when the link is stored: packed bytes are no target.
  if (std::string_view(entryKind(head)) == "symlink" && head.Method == 0x30 && !(head.Flags & FF_ENCRYPTED))
    w.textField("linkTarget", reader.readStoredData(kMaxName));
}

}  // namespace

std::string jsonString(std::string_view utf8) {
  std::string out = "\"";
  for (size_t i = 0; i < utf8.size();) {
    char32_t cp = 0;
    // A length of 1 means ASCII, which may need escaping; 0 marks an invalid byte; longer
    // sequences are copied unchanged.
    const size_t len = static_cast<unsigned char>(utf8[i]) < 0x80 ? 1 : utf8SequenceAt(utf8, i, cp);
    if (len == 1) {
      appendAscii(out, static_cast<unsigned char>(utf8[i]));
    } else if (len == 0) {
      appendEscape(out, 0xDC00 | static_cast<unsigned char>(utf8[i]));
      ++i;
      continue;
    } else {
      out.append(utf8.substr(i, len));
    }
    i += len;
  }
  out += '"';
  return out;
}

std::string jsonString(std::u16string_view utf16) {
  std::string out = "\"";
  for (size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is 0x1F600. The
      // extra step of i skips the second half.
      appendCodePoint(out, 0x10000 + ((char32_t{c} - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      appendEscape(out, c);
    } else {
      appendCodePoint(out, c);
    }
  }
  out += '"';
  return out;
}

void listArchivesJson(CommandLine& cl) {
  JsonWriter w;
  w.open('{');
  w.number("version", uint64_t{1});
  w.key("archives");
  w.open('[');
  cl.archiveNames.rewind();
  std::string name;
  std::u16string wideName;
  while (cl.archiveNames.next(name, wideName)) {
    const std::string shownName = wideName.empty() ? name : utf16ToUtf8(wideName);
    // Opened before the archive is, so a failure can be recorded under its name. The error paths
    // below must close it before they continue.
    w.open('{');
    w.textField("name", shownName);
    ArchiveReader reader(&cl);
    if (!reader.open(name, wideName)) {
      reportOpenError(name);
      setErrorCode(ExitCode::OpenError);
      w.textField("error", "cannot open");
      w.close('}');
      continue;
    }
    if (!reader.isArchive(true)) {
      w.textField("error", "not an archive");
      w.close('}');
      // The run goes on, but the exit code tells a script that a named file was not listed.
      setErrorCode(ExitCode::Warning);
      continue;
    }
    w.flag("solid", reader.solid);
    w.flag("volume", reader.volume);
    w.flag("firstVolume", !reader.notFirstVolume);
    w.number("sfxSize", reader.sfxSize);
    w.flag("locked", reader.locked);
    w.flag("recoveryRecord", reader.hasRecovery);
    w.flag("encryptedHeaders", reader.encryptedHeaders);
    std::string comment;
    if (reader.getComment(comment))
      w.textField("comment", comment);
    else
      w.rawField("comment", "null");
    w.key("entries");
    w.open('[');
    uint64_t files = 0, unpacked = 0, packed = 0;
    bool inEntry = false, matched = true;
    // Does nothing when no entry is open, so it can be called ahead of the first entry and after
    // the last.
    const auto endEntry = [&] {
      if (inEntry) w.close('}');
      inEntry = false;
    };
    while (reader.readHeader() != 0) {
      switch (reader.curHeaderType()) {
        case FileHead: {
          // Comes before the match test: an entry that does not match must still end the previous
          // one, or its sub-blocks would be added to the wrong object.
          endEntry();
          const FileHeaderRec& head = reader.fileHead();
          matched = MatchArguments(cl, ArchiveReader::displayName(head), head.FileNameW, &head.mtime,
                                   kMatchSubPath) != 0;
          if (!matched) break;
          writeEntry(w, reader, head);
          inEntry = true;
          packed += head.FullPackSize;
          // A split file is counted where it begins, while the packed bytes of its later parts
          // still count.
          if (!(head.Flags & FF_SPLIT_BEFORE)) {
            unpacked += head.FullUnpSize;
            ++files;
          }
          break;
        }
        case OldSubHead:
          if (inEntry && reader.oldSubHead().SubType == UO_HEAD) {
            w.textField("owner", reader.oldSubHead().OwnerName);
            w.textField("group", reader.oldSubHead().GroupName);
          }
          break;
        case SubHead:
          // Without an open entry there is no object to add a comment to, and a continued
          // sub-block does not begin here.
          if (inEntry && reader.subHead().isSubBlock("CMT") && !(reader.subHead().Flags & FF_SPLIT_BEFORE)) {
            std::vector<uint8_t> data;
            if (reader.readSubData(data) && !data.empty())
              w.textField("comment", commentText(data, reader.subHead().FileAttr & SUBF_UNICODE_TEXT));
          }
          break;
        default:
          break;
      }
      reader.seekToNext();
    }
    // The last entry has no file header after it to close it, and the array cannot end while it is
    // open.
    endEntry();
    w.close(']');
    w.key("totals");
    w.open('{');
    w.number("files", files);
    w.number("size", unpacked);
    w.number("packedSize", packed);
    w.close('}');
    w.close('}');
    reader.close();
  }
  w.close(']');
  w.close('}');
  const std::string& doc = w.text();
  std::fwrite(doc.data(), 1, doc.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace zup
