/*
 * Reads and writes the keys of one INI section through a copy of the file's lines in memory. Each
 * read first calls refresh, which reloads the lines when the file's time stamp or size has
 * changed, and then finds the key with findKey. A write changes the lines and hands the whole list
 * to writeFile, at once or, inside update, when the outermost update ends. Clearing loaded_ is how
 * the other methods force the next refresh to reload.
 */
#include "orvo/config/ini_store.h"

#include "orvo/config/codepage_1250.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <limits>

namespace orvo {

namespace {

// Text after the closing bracket is ignored, so "[ Orvo ] x" names section Orvo; a line with no
// closing bracket is not a section line.
bool isSectionLine(const QString& line, QString* name) {
  const QString t = line.trimmed();
  if (!t.startsWith(u'[')) return false;
  const qsizetype close = t.indexOf(u']');
  if (close < 0) return false;
  if (name) *name = t.mid(1, close - 1).trimmed();
  return true;
}

// Splits "key=value"; false for lines without "=".
bool splitKeyLine(const QString& line, QString* key, QString* value) {
  const qsizetype eq = line.indexOf(u'=');
  if (eq < 0) return false;
  if (key) *key = line.left(eq).trimmed();
  if (value) *value = line.mid(eq + 1).trimmed();
  return true;
}

// Only a matching outer pair goes. The size test keeps a single quote character from counting as
// both ends of a pair.
QString unquote(const QString& v) {
  if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
    return v.mid(1, v.size() - 2);
  return v;
}

}  // namespace

IniStore::IniStore(QString path, QString section) : path_(std::move(path)), section_(std::move(section)) {}

void IniStore::refresh() const {
  // Inside an update the lines in memory are the truth until they are written.
  if (updating_ > 0) return;
  const QFileInfo info(path_);
  const bool exists = info.exists();
  const QDateTime stamp = exists ? info.lastModified() : QDateTime();
  // No real file has size -1, so a file that appears or disappears is noticed as a change.
  const qint64 size = exists ? info.size() : -1;
  if (loaded_ && stamp == stamp_ && size == size_) return;
  lines_.clear();
  // A missing, unreadable or empty file counts as CRLF, so a newly created one gets Windows line
  // ends.
  crlf_ = true;
  stamp_ = stamp;
  size_ = size;
  loaded_ = true;
  if (!exists) return;
  QFile f(path_);
  if (!f.open(QIODevice::ReadOnly)) return;  // unreadable reads as defaults, like a missing file
  const QByteArray data = f.readAll();
  // One CRLF anywhere decides for the whole file: the next write gives every line that ending.
  crlf_ = data.isEmpty() || data.contains("\r\n");
  const QString text = fromCp1250(data);
  QStringList parts = text.split(u'\n');
  // A final line end leaves an empty last part. Since writeFile ends every line itself, keeping
  // that part would add a blank line with each write.
  if (!parts.isEmpty() && parts.back().isEmpty()) parts.removeLast();
  for (QString& p : parts) {
    if (p.endsWith(u'\r')) p.chop(1);
    lines_.push_back(p);
  }
}

int IniStore::findKey(const QString& key) const {
  bool inSection = false;
  const QString want = key.trimmed();
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
    QString name;
    if (isSectionLine(lines_[i], &name)) {
      // The search does not stop at the end of the section, so a later section of the same name is
      // searched as well.
      inSection = name.compare(section_, Qt::CaseInsensitive) == 0;
      continue;
    }
    QString k;
    if (inSection && splitKeyLine(lines_[i], &k, nullptr) && k.compare(want, Qt::CaseInsensitive) == 0)
      return i;
  }
  return -1;
}

bool IniStore::ValueExists(const QString& key) const {
  refresh();
  return findKey(key) >= 0;
}

QString IniStore::ReadString(const QString& key, const QString& def) const {
  refresh();
  const int i = findKey(key);
  if (i < 0) return def;
  QString value;
  splitKeyLine(lines_[static_cast<size_t>(i)], nullptr, &value);
  return unquote(value);
}

// Sign first, then the base prefix: "-$1F" drops the minus, reads 1F as 31 and gives -31, while
// "$-5" fails. On failure value is left unchanged.
bool IniStore::parseInteger(const QString& text, int& value) {
  QString t = text.trimmed();
  bool negative = false;
  if (t.startsWith(u'-') || t.startsWith(u'+')) {
    negative = t.front() == u'-';
    t.remove(0, 1);
  }
  int base = 10;
  if (t.startsWith(u'$')) {
    base = 16;
    t.remove(0, 1);
  } else if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    t.remove(0, 2);
  }
  if (t.isEmpty()) return false;
  // The digits are checked here because toLongLong accepts a sign of its own, which would let
  // "--5" through.
  for (const QChar c : t) {
    const char16_t u = c.unicode();
    const bool digit = u >= u'0' && u <= u'9';
    const bool hex = (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F');
    const bool ok = digit || (base == 16 && hex);
    if (!ok) return false;
  }
  bool ok = false;
  // Parsing in 64 bits lets the lowest int pass: 2147483648 does not fit an int, but its negative
  // does.
  const qlonglong v = t.toLongLong(&ok, base);
  if (!ok) return false;
  const qlonglong s = negative ? -v : v;
  if (s < std::numeric_limits<int>::min() || s > std::numeric_limits<int>::max()) return false;
  value = static_cast<int>(s);
  return true;
}

int IniStore::ReadInteger(const QString& key, int def) const {
  int v = 0;
  // The empty string given for a missing key does not parse, so a missing key and unusable text
  // both end at def.
  return parseInteger(ReadString(key, QString()), v) ? v : def;
}

bool IniStore::ReadBool(const QString& key, bool def) const { return ReadInteger(key, def ? 1 : 0) != 0; }

void IniStore::WriteString(const QString& key, const QString& value) {
  refresh();
  // A line break inside a value would start a new line of the file and with it a new key.
  QString v = value;
  v.replace(u'\r', u' ').replace(u'\n', u' ');
  const QString line = key.trimmed() + u'=' + v;

  // The change is made on a copy, so lines_ still matches the file if writeFile throws.
  std::vector<QString> lines = lines_;
  const int at = findKey(key);
  if (at >= 0) {
    lines[static_cast<size_t>(at)] = line;
  } else {
    // The end of the section: after its last non-blank line.
    int sectionStart = -1;
    int lastContent = -1;
    bool inSection = false;
    for (int i = 0; i < static_cast<int>(lines.size()); ++i) {
      QString name;
      if (isSectionLine(lines[static_cast<size_t>(i)], &name)) {
        inSection = name.compare(section_, Qt::CaseInsensitive) == 0;
        if (inSection && sectionStart < 0) {
          sectionStart = i;
          lastContent = i;
        } else if (!inSection && sectionStart >= 0) {
          break;
        }
        continue;
      }
      // Blank lines before the next section stay below the new key: with "[Orvo]", "a=1", "",
      // "[X]" the last content is index 1 and the key goes in at index 2.
      if (inSection && !lines[static_cast<size_t>(i)].trimmed().isEmpty()) lastContent = i;
    }
    if (sectionStart < 0) {
      lines.push_back(u'[' + section_ + u']');
      lines.push_back(line);
    } else {
      lines.insert(lines.begin() + lastContent + 1, line);
    }
  }

  if (updating_ > 0) {
    lines_ = std::move(lines);
    pending_ = true;
    return;
  }
  writeFile(lines);
  lines_ = std::move(lines);
  loaded_ = false;  // the next read picks up the new time stamp
}

void IniStore::writeFile(const std::vector<QString>& lines) {
  // Must be asked before the commit, which creates the file; only a new file gets its permissions
  // set below.
  const bool existed = QFileInfo::exists(path_);
  QByteArray data;
  const QByteArray eol = crlf_ ? QByteArrayLiteral("\r\n") : QByteArrayLiteral("\n");
  for (const QString& l : lines) data += toCp1250(l) + eol;

  // QSaveFile writes a temporary file beside the old one, flushes it to disk and renames it.
  QSaveFile f(path_);
  if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size() || !f.commit())
    throw IniError("Cannot write the settings file " + path_.toStdString() + ": " + f.errorString().toStdString());
  if (!existed) QFile::setPermissions(path_, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void IniStore::update(const std::function<void()>& writes) {
  // The lines must be loaded before the depth goes up, because refresh returns early inside an
  // update.
  refresh();
  ++updating_;
  try {
    writes();
  } catch (...) {
    // Only the outermost level drops the changed lines; an inner one passes the error on and
    // leaves that to it.
    if (--updating_ == 0) {
      pending_ = false;
      loaded_ = false;  // back to what the file holds
    }
    throw;
  }
  // An inner update leaves the writing to the outer one, and an update without any write leaves
  // the file untouched.
  if (--updating_ > 0 || !pending_) return;
  pending_ = false;
  try {
    writeFile(lines_);
  } catch (...) {
    // lines_ now holds values that did not reach the disk, so the next read must load the file
    // again.
    loaded_ = false;
    throw;
  }
  loaded_ = false;
}

void IniStore::WriteInteger(const QString& key, int value) { WriteString(key, QString::number(value)); }

void IniStore::WriteBool(const QString& key, bool value) { WriteString(key, value ? QStringLiteral("1") : QStringLiteral("0")); }

}  // namespace orvo
