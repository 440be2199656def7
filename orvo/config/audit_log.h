#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace orvo {

// One entry of the console's history: who changed what, from where, when.
struct AuditZaznam {
  QDateTime cas;
  QString uzivatel;  // the logged-in user; empty without a login
  QString konzole;   // the host name of the console
  QString co;        // what changed, in the console's words ("hlasitost výstupu 3", "přihlášení")
  QString puvodni;   // the value before, as the console showed it (may be empty)
  QString nova;      // the value sent
};

// The history kept in a text file beside the INI file, one line an entry (UTF-8, fields
// separated by tabs: time as ISO 8601, user, console, what, old value, new value). When a line
// would take the file past maxBytes, the file becomes NAME.1 (replacing an older one) and a new
// file is begun, so the history takes at most twice maxBytes on disk. Appending a line is one
// small write; a write that fails is reported as false and never raises.
class AuditLog {
 public:
  static constexpr qint64 kMaxBytes = 1024 * 1024;

  explicit AuditLog(QString path, qint64 maxBytes = kMaxBytes);

  const QString& path() const { return path_; }
  bool zapis(const AuditZaznam& z);
  // Every entry of NAME.1 and NAME, oldest first; lines that are not entries are skipped.
  QList<AuditZaznam> nacti() const;

  // The line of an entry (tabs and line breaks inside fields become spaces; the time in the
  // given ISO format), and back.
  static QString radek(const AuditZaznam& z, Qt::DateFormat casFormat = Qt::ISODate);
  static std::optional<AuditZaznam> zRadku(const QString& line);

 private:
  QString path_;
  qint64 maxBytes_;
};

// The history file that belongs to an INI file: "OrvoHistorie.log" in its directory.
QString auditLogPath(const QString& iniPath);

}  // namespace orvo
