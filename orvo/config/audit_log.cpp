/*
 * Turns history entries into lines of six tab-separated fields and back, and keeps them in a
 * current file plus one older one. Writing formats the line first, then checks the size, rotates
 * and appends under one lock. Reading takes no lock.
 */
#include "orvo/config/audit_log.h"

#include <QFile>
#include <QFileInfo>
#include <QDir>

#include <mutex>

namespace orvo {

namespace {

// A tab left in a value would make a seventh field, and zRadku would reject the line.
QString pole(QString text) {
  for (QChar& c : text) {
    if (c == u'\t' || c == u'\n' || c == u'\r') c = u' ';
  }
  return text;
}

QList<AuditZaznam> nactiSoubor(const QString& path) {
  QList<AuditZaznam> out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return out;
  while (!f.atEnd()) {
    if (const auto z = AuditLog::zRadku(QString::fromUtf8(f.readLine()))) out << *z;
  }
  return out;
}

}  // namespace

AuditLog::AuditLog(QString path, qint64 maxBytes) : path_(std::move(path)), maxBytes_(maxBytes) {}

QString AuditLog::radek(const AuditZaznam& z, Qt::DateFormat casFormat) {
  return QStringList{z.cas.toString(casFormat), pole(z.uzivatel), pole(z.konzole), pole(z.co), pole(z.puvodni),
                     pole(z.nova)}
             .join(u'\t') +
         u'\n';
}

std::optional<AuditZaznam> AuditLog::zRadku(const QString& line) {
  QString text = line;
  while (text.endsWith(u'\n') || text.endsWith(u'\r')) text.chop(1);
  const QStringList f = text.split(u'\t');
  // Empty fields count, so an entry without a user still has six; a blank line has one.
  if (f.size() != 6) return std::nullopt;
  AuditZaznam z{QDateTime::fromString(f[0], Qt::ISODate), f[1], f[2], f[3], f[4], f[5]};
  if (!z.cas.isValid()) return std::nullopt;
  return z;
}

bool AuditLog::zapis(const AuditZaznam& z) {
  const QByteArray bytes = radek(z).toUtf8();
  // The window and the database writer (with an entry the database refused) may append at the
  // same moment; the size check and the rotation must see one file.
  static std::mutex m;
  const std::lock_guard lock(m);
  const QFileInfo info(path_);
  // With a limit of 100, a 90-byte file takes a 10-byte line but rotates for 11 bytes.
  if (info.exists() && info.size() + bytes.size() > maxBytes_) {
    const QString old = path_ + QStringLiteral(".1");
    // QFile::rename does not replace an existing file, so the older one must go first.
    QFile::remove(old);
    if (!QFile::rename(path_, old)) return false;
  }
  QFile f(path_);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  // write may only fill QFile's buffer; flush lets a full disk show in the result.
  return f.write(bytes) == bytes.size() && f.flush();
}

QList<AuditZaznam> AuditLog::nacti() const { return nactiSoubor(path_ + QStringLiteral(".1")) + nactiSoubor(path_); }

QString auditLogPath(const QString& iniPath) {
  return QFileInfo(iniPath).absoluteDir().filePath(QStringLiteral("OrvoHistorie.log"));
}

}  // namespace orvo
