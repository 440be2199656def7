#pragma once

#include "orvo/config/audit_log.h"
#include "orvo/config/fb_database.h"

#include <QDate>
#include <QList>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace orvo {

// What a reader of the history asks for. Readers get the entries that pass, newest first.
struct HistorieFiltr {
  std::optional<QString> uzivatel;  // none: every user; "": only the entries made without a login
  int vystup = 0;                   // 1..16: only changes of that output; 0: every entry
  QDate od;                         // invalid: no lower bound
  QDate do_;                        // invalid: no upper bound (the whole day counts)
};

// The output an entry is about: the console names outputs "... výstupu N"; 0 for none.
int vystupZaznamu(const QString& co);

// The entries of `vse` (oldest first, as a file holds them) that pass, newest first; among
// entries of the same time the later one comes first. With limit > 0 the newest that many.
QList<AuditZaznam> filtrujHistorii(const QList<AuditZaznam>& vse, const HistorieFiltr& f, int limit = 0);

// An entry on its way to the database, with an id of its own (a UUID), so that an entry
// written twice (its commit went through, the answer did not) is found and skipped.
struct AuditPolozka {
  QString id;
  AuditZaznam z;
};

// The entries of a console that the database has not taken yet, in a text file beside the INI
// file (one line an entry: the id, a tab, then the line of the history file). Appending is one
// small write; entries leave it only once a commit holds them. Every spool of the process shares
// one lock, so a second console on the same INI file in the process appends safely; the file
// belongs to one console process (the console runs once per user).
class AuditSpool {
 public:
  explicit AuditSpool(QString path);

  const QString& path() const { return path_; }
  bool append(const AuditPolozka& p);
  // Every entry, oldest first; lines that are not entries are skipped.
  QList<AuditPolozka> entries() const;
  // Rewrites the file without the entries of these ids (atomically: a crash leaves the old
  // file or the new one); an empty spool is removed. False when it cannot be rewritten.
  bool remove(const QSet<QString>& ids);

  static QString line(const AuditPolozka& p);
  static std::optional<AuditPolozka> fromLine(const QString& line);

 private:
  QString path_;
};

// The spool that belongs to an INI file: "OrvoHistorieFronta.log" in its directory.
QString auditSpoolPath(const QString& iniPath);

// The history table in the shared database, OrvoHistorie, with its generator: created when it
// is missing (another console creating it at the same moment is no error). Commits.
void ensureAuditTable(FbDatabase& db);
// Inserts the entry unless a row with its id is there; true when inserted. Texts longer than
// their columns are cut. Leaves the transaction open. Throws DbError.
bool insertAuditEntry(FbDatabase& db, const AuditPolozka& p);
// The rows that pass, newest first (limit > 0: the newest that many); none when the table is
// not there yet. Throws DbError.
QList<AuditPolozka> readAuditTrail(FbDatabase& db, const HistorieFiltr& f, int limit = 0);
// The names of the users in the table (with "" for entries without a login) and the date of the
// oldest row (invalid without rows).
void auditTrailOverview(FbDatabase& db, QStringList& users, QDate& oldest);

// The history of a console in database mode: the rows of the database and the entries of its
// spool that are not there yet, filtered, newest first. Throws DbError.
QList<AuditZaznam> readAuditTrail(FbDatabase& db, const AuditSpool& spool, const HistorieFiltr& f, int limit = 0);

// Writes the entries of a spool into the database on a thread of its own, through a connection
// of its own, so a slow or absent server never holds the caller.
//
// Threads: zapis(), pending(), waitUntilWritten(), setParams() and the destructor run on the
// owner's thread; the writer thread does everything that talks to the database. Both sides
// meet in a shared state (params, wake-up flag, error text, round counter) under one mutex;
// the spool file is the hand-over of entries and has its own lock. A round takes the spool's
// entries, inserts those the table lacks and commits, and only then removes them from the spool:
// a connection lost before the commit leaves them all in the spool, a commit whose answer was
// lost leaves rows that the next round finds by id. After a failed round the writer waits
// retryMs before the next, however many entries arrive meanwhile. An entry that the database
// refuses three times while the connection stays up (no dropped link, a statement error) goes to
// the history file instead, so one bad entry cannot hold back the others.
class AuditWriter {
 public:
  static constexpr int kRetryMs = 5000;
  // A round under way when the writer is destroyed is waited for this long; a thread still
  // stuck in a server call then is left to end on its own.
  static constexpr int kStopWaitMs = 3000;

  AuditWriter(QString spoolPath, QString fallbackLogPath, const DbConnectParams& params, int retryMs = kRetryMs);
  ~AuditWriter();
  AuditWriter(const AuditWriter&) = delete;
  AuditWriter& operator=(const AuditWriter&) = delete;

  // The connection of the next round (after a change in the settings dialog).
  void setParams(const DbConnectParams& params);
  // Adds the entry to the spool and wakes the writer; false when the spool cannot be written.
  bool zapis(const AuditZaznam& z);
  const AuditSpool& spool() const;
  // Waits until the spool is empty; false when it is not within timeoutMs.
  bool waitUntilWritten(int timeoutMs);
  // The text of the last failure of a round; empty after a round that succeeded.
  QString lastError() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> s_;
};

}  // namespace orvo
