#include "orvo/config/audit_trail.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace orvo {

namespace {

// One lock for every spool file of the process: appends come from the window's thread, the
// rewrite after a commit from a writer thread, and two consoles on one INI file share a file.
std::mutex& spoolMutex() {
  static std::mutex m;
  return m;
}

constexpr int kUserChars = 60;
constexpr int kTextChars = 255;
constexpr int kRefusalsBeforeFile = 3;
// Entries a round writes in one transaction at most; a spool that grew while the server was
// away is written in rounds of this size one after the other, so no transaction grows without
// bound.
constexpr qsizetype kRoundEntries = 500;

// The time as the database takes and gives it (local time, to the millisecond).
const QString kDbTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");

QString dbTime(const QDateTime& t) { return t.toString(kDbTimeFormat); }
QString dayStart(const QDate& d) { return d.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 00:00:00.000"); }

bool exists(FbDatabase& db, const QString& sql) {
  db.DBSQL(sql);
  return db.FieldInt(QStringLiteral("N")) > 0;
}

bool tableExists(FbDatabase& db) {
  return exists(db, QStringLiteral("SELECT COUNT(*) AS N FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'ORVOHISTORIE'"));
}

bool generatorExists(FbDatabase& db) {
  return exists(db,
                QStringLiteral("SELECT COUNT(*) AS N FROM RDB$GENERATORS WHERE RDB$GENERATOR_NAME = 'ORVOHISTORIE'"));
}

// The statements that create what is missing; the same definitions as the schema script.
void createMissing(FbDatabase& db) {
  if (!tableExists(db)) {
    db.DBSQL(QStringLiteral(
        "CREATE TABLE OrvoHistorie ("
        " ID CHAR(36) CHARACTER SET WIN1250 NOT NULL,"
        " Poradi BIGINT NOT NULL,"
        " Cas TIMESTAMP NOT NULL,"
        " Uzivatel VARCHAR(60) CHARACTER SET WIN1250,"
        " Konzole VARCHAR(255) CHARACTER SET WIN1250,"
        " Co VARCHAR(255) CHARACTER SET WIN1250,"
        " Vystup INTEGER,"
        " Puvodni VARCHAR(255) CHARACTER SET WIN1250,"
        " Nova VARCHAR(255) CHARACTER SET WIN1250,"
        " CONSTRAINT PK_OrvoHistorie PRIMARY KEY (ID))"));
    db.Commit();
    db.DBSQL(QStringLiteral("CREATE INDEX IX_OrvoHistorie_Cas ON OrvoHistorie (Cas)"));
    db.Commit();
  }
  if (!generatorExists(db)) {
    db.DBSQL(QStringLiteral("CREATE GENERATOR OrvoHistorie"));
  }
  db.Commit();
}

}  // namespace

int vystupZaznamu(const QString& co) {
  static const QRegularExpression re(QStringLiteral("výstupu (\\d+)$"));
  const QRegularExpressionMatch m = re.match(co);
  return m.hasMatch() ? m.captured(1).toInt() : 0;
}

namespace {

bool passes(const AuditZaznam& z, const HistorieFiltr& f) {
  if (f.uzivatel && z.uzivatel != *f.uzivatel) return false;
  if (f.vystup != 0 && vystupZaznamu(z.co) != f.vystup) return false;
  if (f.od.isValid() && z.cas.date() < f.od) return false;
  if (f.do_.isValid() && z.cas.date() > f.do_) return false;
  return true;
}

void newestFirst(QList<AuditZaznam>& l, int limit) {
  std::stable_sort(l.begin(), l.end(), [](const AuditZaznam& a, const AuditZaznam& b) { return a.cas > b.cas; });
  if (limit > 0 && l.size() > limit) l.resize(limit);
}

}  // namespace

QList<AuditZaznam> filtrujHistorii(const QList<AuditZaznam>& vse, const HistorieFiltr& f, int limit) {
  // From the end: among entries of the same time the later one comes first.
  QList<AuditZaznam> out;
  for (auto it = vse.crbegin(); it != vse.crend(); ++it) {
    if (passes(*it, f)) out << *it;
  }
  newestFirst(out, limit);
  return out;
}

AuditSpool::AuditSpool(QString path) : path_(std::move(path)) {}

QString AuditSpool::line(const AuditPolozka& p) { return p.id + u'\t' + AuditLog::radek(p.z, Qt::ISODateWithMs); }

std::optional<AuditPolozka> AuditSpool::fromLine(const QString& line) {
  const qsizetype tab = line.indexOf(u'\t');
  if (tab <= 0) return std::nullopt;
  const auto z = AuditLog::zRadku(line.mid(tab + 1));
  if (!z) return std::nullopt;
  return AuditPolozka{line.left(tab), *z};
}

bool AuditSpool::append(const AuditPolozka& p) {
  const QByteArray bytes = line(p).toUtf8();
  const std::lock_guard lock(spoolMutex());
  QFile f(path_);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Append)) return false;
  return f.write(bytes) == bytes.size() && f.flush();
}

QList<AuditPolozka> AuditSpool::entries() const {
  const std::lock_guard lock(spoolMutex());
  QList<AuditPolozka> out;
  QFile f(path_);
  if (!f.open(QIODevice::ReadOnly)) return out;
  while (!f.atEnd()) {
    if (const auto p = fromLine(QString::fromUtf8(f.readLine()))) out << *p;
  }
  return out;
}

bool AuditSpool::remove(const QSet<QString>& ids) {
  const std::lock_guard lock(spoolMutex());
  QFile in(path_);
  if (!in.open(QIODevice::ReadOnly)) return !in.exists();
  QByteArray kept;
  while (!in.atEnd()) {
    const QByteArray raw = in.readLine();
    const auto p = fromLine(QString::fromUtf8(raw));
    if (p && ids.contains(p->id)) continue;
    if (p) kept += raw.endsWith('\n') ? raw : raw + '\n';
  }
  in.close();
  if (kept.isEmpty()) return QFile::remove(path_);
  QSaveFile out(path_);
  if (!out.open(QIODevice::WriteOnly)) return false;
  return out.write(kept) == kept.size() && out.commit();
}

QString auditSpoolPath(const QString& iniPath) {
  return QFileInfo(iniPath).absoluteDir().filePath(QStringLiteral("OrvoHistorieFronta.log"));
}

void ensureAuditTable(FbDatabase& db) {
  try {
    createMissing(db);
  } catch (const DbError&) {
    // Another console may have created it between the look and the creation: look again.
    db.Rollback();
    if (!db.isConnected()) throw;
    if (!tableExists(db) || !generatorExists(db)) {
      db.Rollback();
      throw;
    }
    db.Commit();
  }
}

bool insertAuditEntry(FbDatabase& db, const AuditPolozka& p) {
  db.DBSQL(QStringLiteral("SELECT COUNT(*) AS N FROM OrvoHistorie WHERE ID = ?"), {p.id});
  if (db.FieldInt(QStringLiteral("N")) > 0) return false;
  const AuditZaznam& z = p.z;
  db.DBSQL(QStringLiteral("INSERT INTO OrvoHistorie (ID, Poradi, Cas, Uzivatel, Konzole, Co, Vystup, Puvodni, Nova) "
                          "VALUES (?, GEN_ID(OrvoHistorie, 1), ?, ?, ?, ?, ?, ?, ?)"),
           {p.id, dbTime(z.cas), z.uzivatel.left(kUserChars), z.konzole.left(kTextChars), z.co.left(kTextChars),
            vystupZaznamu(z.co), z.puvodni.left(kTextChars), z.nova.left(kTextChars)});
  return true;
}

QList<AuditPolozka> readAuditTrail(FbDatabase& db, const HistorieFiltr& f, int limit) {
  QList<AuditPolozka> out;
  if (!tableExists(db)) return out;
  // Only fixed conditions join the text; every value is bound.
  QStringList where;
  QVariantList values;
  if (f.uzivatel) {
    where << QStringLiteral("Uzivatel = ?");
    values << *f.uzivatel;
  }
  if (f.vystup != 0) {
    where << QStringLiteral("Vystup = ?");
    values << f.vystup;
  }
  if (f.od.isValid()) {
    where << QStringLiteral("Cas >= ?");
    values << dayStart(f.od);
  }
  if (f.do_.isValid()) {
    where << QStringLiteral("Cas < ?");
    values << dayStart(f.do_.addDays(1));
  }
  QString sql = QStringLiteral(
      "SELECT ID, CAST(Cas AS VARCHAR(24)) AS CASTEXT, Uzivatel, Konzole, Co, Puvodni, Nova FROM OrvoHistorie");
  if (!where.isEmpty()) sql += QStringLiteral(" WHERE ") + where.join(QStringLiteral(" AND "));
  sql += QStringLiteral(" ORDER BY Cas DESC, Poradi DESC");
  if (limit > 0) {
    sql += QStringLiteral(" ROWS ?");
    values << limit;
  }
  db.DBSQL(sql, values);
  for (; !db.Eof(); db.Next()) {
    AuditPolozka p;
    p.id = db.FieldText(QStringLiteral("ID")).trimmed();
    p.z.cas = QDateTime::fromString(db.FieldText(QStringLiteral("CASTEXT")).left(23), kDbTimeFormat);
    p.z.uzivatel = db.FieldText(QStringLiteral("Uzivatel"));
    p.z.konzole = db.FieldText(QStringLiteral("Konzole"));
    p.z.co = db.FieldText(QStringLiteral("Co"));
    p.z.puvodni = db.FieldText(QStringLiteral("Puvodni"));
    p.z.nova = db.FieldText(QStringLiteral("Nova"));
    out << p;
  }
  return out;
}

void auditTrailOverview(FbDatabase& db, QStringList& users, QDate& oldest) {
  users.clear();
  oldest = QDate();
  if (!tableExists(db)) return;
  db.DBSQL(QStringLiteral("SELECT DISTINCT Uzivatel FROM OrvoHistorie"));
  for (; !db.Eof(); db.Next()) users << db.FieldText(QStringLiteral("Uzivatel"));
  db.DBSQL(QStringLiteral("SELECT CAST(MIN(Cas) AS VARCHAR(24)) AS CASTEXT FROM OrvoHistorie"));
  oldest = QDateTime::fromString(db.FieldText(QStringLiteral("CASTEXT")).left(23), kDbTimeFormat).date();
}

QList<AuditZaznam> readAuditTrail(FbDatabase& db, const AuditSpool& spool, const HistorieFiltr& f, int limit) {
  // The spool first: an entry committed after this look is then found in the table, and one
  // found in both (committed, not yet removed from the spool) is listed once.
  const QList<AuditPolozka> pending = spool.entries();
  const QList<AuditPolozka> rows = readAuditTrail(db, f, limit);
  QSet<QString> ids;
  QList<AuditZaznam> out;
  for (const AuditPolozka& p : rows) {
    ids.insert(p.id);
    out << p.z;
  }
  QList<AuditZaznam> waiting;
  for (const AuditPolozka& p : pending) {
    if (!ids.contains(p.id)) waiting << p.z;
  }
  // Pending entries are the newest of this console: ahead of rows of the same time.
  out = filtrujHistorii(waiting, f) + out;
  newestFirst(out, limit);
  return out;
}

struct AuditWriter::Shared {
  Shared(QString spoolPath, QString logPath, const DbConnectParams& p, int retry)
      : spool(std::move(spoolPath)), fallback(std::move(logPath)), retryMs(retry), params(p) {}

  AuditSpool spool;
  AuditLog fallback;
  const int retryMs;

  std::mutex m;
  std::condition_variable cv;
  DbConnectParams params;  // guarded by m
  bool wake = true;        // guarded by m: entries were added (a spool left from before counts)
  bool stop = false;       // guarded by m
  bool done = false;       // guarded by m: the thread has left its loop
  quint64 rounds = 0;      // guarded by m
  QString error;           // guarded by m

  // Writer thread only.
  QHash<QString, int> refusals;

  void setError(const QString& text) {
    if (!text.isEmpty()) qDebug("history: the database did not take the entries: %s", qPrintable(text));
    const std::lock_guard lock(m);
    error = text;
  }

  // One round; true when every entry of the spool at its start is in the database.
  bool round(FbDatabase& db, const DbConnectParams& p) {
    QList<AuditPolozka> todo = spool.entries();
    if (todo.isEmpty()) return true;
    const bool more = todo.size() > kRoundEntries;
    if (more) todo.resize(kRoundEntries);
    if (!db.isConnected() && !db.DBInit(p)) {
      setError(db.lastError());
      return false;
    }
    const AuditPolozka* current = nullptr;
    try {
      ensureAuditTable(db);
      for (const AuditPolozka& e : todo) {
        current = &e;
        insertAuditEntry(db, e);
      }
      current = nullptr;
      db.Commit();
    } catch (const DbError& e) {
      db.Rollback();
      setError(QString::fromStdString(e.what()));
      if (current != nullptr && db.isConnected() && ++refusals[current->id] >= kRefusalsBeforeFile) {
        // The database keeps refusing this entry: the history file keeps it instead.
        if (fallback.zapis(current->z) && spool.remove({current->id})) refusals.remove(current->id);
      }
      return false;
    }
    QSet<QString> ids;
    for (const AuditPolozka& e : todo) {
      ids.insert(e.id);
      refusals.remove(e.id);
    }
    if (!spool.remove(ids)) {
      // Left in the spool, they are found by id and skipped in the next round.
      setError(QStringLiteral("cannot rewrite %1").arg(spool.path()));
      return false;
    }
    setError(QString());
    if (more) {
      const std::lock_guard lock(m);
      wake = true;
    }
    return true;
  }

  void run() {
    FbDatabase db;
    bool failed = false;
    for (;;) {
      DbConnectParams p;
      {
        std::unique_lock lock(m);
        if (failed) {
          cv.wait_for(lock, std::chrono::milliseconds(retryMs), [this] { return stop; });
        } else {
          cv.wait(lock, [this] { return stop || wake; });
        }
        if (stop) break;
        wake = false;
        p = params;
      }
      failed = !round(db, p);
      {
        const std::lock_guard lock(m);
        ++rounds;
      }
      cv.notify_all();
    }
    db.DBClose();
    {
      const std::lock_guard lock(m);
      done = true;
    }
    cv.notify_all();
  }
};

AuditWriter::AuditWriter(QString spoolPath, QString fallbackLogPath, const DbConnectParams& params, int retryMs)
    : s_(std::make_shared<Shared>(std::move(spoolPath), std::move(fallbackLogPath), params, retryMs)) {
  std::thread([s = s_] { s->run(); }).detach();
}

AuditWriter::~AuditWriter() {
  std::unique_lock lock(s_->m);
  s_->stop = true;
  s_->cv.notify_all();
  // The thread holds its own share of the state, so one that is still stuck in a server call
  // when the wait ends finds it intact; the spool keeps what it had not written.
  s_->cv.wait_for(lock, std::chrono::milliseconds(kStopWaitMs), [this] { return s_->done; });
}

void AuditWriter::setParams(const DbConnectParams& params) {
  const std::lock_guard lock(s_->m);
  s_->params = params;
}

bool AuditWriter::zapis(const AuditZaznam& z) {
  const bool ok = s_->spool.append({QUuid::createUuid().toString(QUuid::WithoutBraces), z});
  {
    const std::lock_guard lock(s_->m);
    s_->wake = true;
  }
  s_->cv.notify_all();
  return ok;
}

const AuditSpool& AuditWriter::spool() const { return s_->spool; }

bool AuditWriter::waitUntilWritten(int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock lock(s_->m);
  for (;;) {
    // The round count is taken before the look, so a round that ends in between is not missed.
    const quint64 seen = s_->rounds;
    lock.unlock();
    const bool empty = s_->spool.entries().isEmpty();
    lock.lock();
    if (empty) return true;
    if (!s_->cv.wait_until(lock, deadline, [&] { return s_->rounds != seen || s_->done; })) return false;
    if (s_->done) return false;
  }
}

QString AuditWriter::lastError() const {
  const std::lock_guard lock(s_->m);
  return s_->error;
}

}  // namespace orvo
