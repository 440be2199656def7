#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <functional>

#include <stdexcept>
#include <vector>

namespace orvo {

// A write to the INI file failed (directory not writable, disk full).
class IniError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One section of a Windows-style INI file, stored in Windows-1250.
//
// Reading: section and key names are compared without regard to case; the first matching
// line wins; the value is the text after the first "=", trimmed of blanks, with one pair of
// enclosing quotes removed. Integers are decimal (a leading "$" or "0x" reads hexadecimal);
// text that is no integer reads as the default. Booleans read true for any non-zero
// integer. A missing file or key reads as the default.
//
// Writing replaces the value of the first matching line and keeps every other line as it
// was; a new key is added at the end of its section, a missing section at the end of the
// file, a missing file is created (readable by its owner only, since it may hold the
// database password). A write goes to disk at once, through a temporary file that is
// flushed to disk and then renamed over the old one, so a failed write never leaves half a
// file and another console never reads one. Writes made inside update() go to disk together,
// once, when it ends. Failures throw IniError.
class IniStore {
 public:
  explicit IniStore(QString path, QString section = QStringLiteral("Orvo"));

  const QString& path() const { return path_; }
  const QString& section() const { return section_; }

  QString ReadString(const QString& key, const QString& def) const;
  int ReadInteger(const QString& key, int def) const;
  bool ReadBool(const QString& key, bool def) const;
  bool ValueExists(const QString& key) const;

  void WriteString(const QString& key, const QString& value);
  void WriteInteger(const QString& key, int value);
  void WriteBool(const QString& key, bool value);

  // Runs the writes of one save and writes the file once at the end. When the writes raise,
  // nothing of them reaches the file and the error goes on.
  void update(const std::function<void()>& writes);

  // Parses an integer the way ReadInteger does; false when the text is none.
  static bool parseInteger(const QString& text, int& value);

 private:
  void refresh() const;
  void writeFile(const std::vector<QString>& lines);
  // Index of the line holding the key in our section, or -1.
  int findKey(const QString& key) const;

  QString path_;
  QString section_;
  mutable std::vector<QString> lines_;
  mutable bool crlf_ = true;
  mutable bool loaded_ = false;
  mutable QDateTime stamp_;
  mutable qint64 size_ = -1;
  int updating_ = 0;   // nesting depth of update()
  bool pending_ = false;  // lines_ holds writes not yet on disk
};

}  // namespace orvo
