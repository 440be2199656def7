/*
 * Holds the program's central data object: it turns start options into file paths and a
 * passphrase, then routes settings, users, groups and history to either the local INI file or the
 * shared database. The choice is one flag read at construction, and the calls that work on either
 * store receive a null database when the INI file is in use. The database connection is made
 * directly or on a worker thread, and while the worker runs, store access throws instead of
 * touching the connection. History entries go to a log file in INI mode, and in database mode to a
 * spool that a separate writer empties through its own connection. A login loads the user's rights
 * first and checks the password against them afterwards.
 */
#include "orvo/config/data_module.h"

#include "orvo/config/codepage_1250.h"
#include "orvo/config/password_cipher.h"
#include "orvo/link/device_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QSysInfo>
#include <QThread>

#include <clocale>

namespace orvo {

namespace {

// The most recently constructed module; a destructor clears it only if it still points to that
// same object, so an older module cannot erase a newer one.
TData* g_instance = nullptr;

}  // namespace

// Removes the first occurrence of the option, as "name value" or "name=value", and returns true if
// there was one, so callers loop until false. With {"--ini", "a", "x"} the value becomes "a" and
// {"x"} remains. A missing value also returns true, leaves `value` untouched and reports through
// `error`.
bool takeOption(QStringList& args, const QString& name, QString* value, QString* error) {
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == name) {
      if (i + 1 >= args.size()) {
        if (error) *error = QStringLiteral("%1 needs a value").arg(name);
        // The lone option has to go too, or a caller looping on the result would find it again
        // forever.
        args.removeAt(i);
        return true;
      }
      *value = args[i + 1];
      args.remove(i, 2);
      return true;
    }
    if (args[i].startsWith(name + u'=')) {
      *value = args[i].mid(name.size() + 1);
      args.removeAt(i);
      return true;
    }
  }
  return false;
}

// A given path wins over the environment variable, which wins over the program directory. A path
// naming an existing directory gets the default file name appended; any other path is returned as
// it is, whether or not the file exists.
QString iniFilePath(const QString& given, const QProcessEnvironment& env, const QString& programDir) {
  QString ini = given.isEmpty() ? env.value(QStringLiteral("ORVO_INI")) : given;
  if (ini.isEmpty()) return QDir(programDir).filePath(QStringLiteral("Orvo.ini"));
  if (QFileInfo(ini).isDir()) return QDir(ini).filePath(QStringLiteral("Orvo.ini"));
  return ini;
}

// Writes `out` only on success, so a failed parse leaves the caller's options as they were.
// Arguments left after both options are taken out become `params`, in their original order.
bool parseDataOptions(const QStringList& args, const QProcessEnvironment& env, const QString& programDir,
                      DataOptions& out, QString* error) {
  DataOptions o;
  o.programDir = programDir;
  QStringList rest = args;
  QString ini;
  QString keyFile = env.value(QStringLiteral("ORVO_PASSPHRASE_FILE"));
  QString problem;
  // Each pass takes the first remaining occurrence, so the last one on the command line decides:
  // "--ini a --ini=b" ends with "b".
  while (takeOption(rest, QStringLiteral("--ini"), &ini, &problem)) {
  }
  while (takeOption(rest, QStringLiteral("--passphrase-file"), &keyFile, &problem)) {
  }
  if (!problem.isEmpty()) {
    if (error) *error = problem;
    return false;
  }
  o.params = rest;
  o.iniPath = iniFilePath(ini, env, programDir);

  // The key file beside the program is optional and is looked for only when neither the option nor
  // the environment names one. A file that was named must be readable, otherwise parsing fails.
  if (keyFile.isEmpty()) {
    const QString local = QDir(programDir).filePath(QStringLiteral("Orvo.key"));
    if (QFileInfo::exists(local)) keyFile = local;
  }
  if (!keyFile.isEmpty()) {
    QFile f(keyFile);
    if (!f.open(QIODevice::ReadOnly)) {
      if (error) *error = QStringLiteral("cannot read the passphrase file %1").arg(keyFile);
      return false;
    }
    // Only the first line counts, and only its line ending is stripped: "abc \r\n" gives "abc "
    // with the space kept, since it is part of the passphrase.
    QByteArray line = f.readLine();
    while (line.endsWith('\n') || line.endsWith('\r')) line.chop(1);
    if (line.isEmpty()) {
      if (error) *error = QStringLiteral("the passphrase file %1 is empty").arg(keyFile);
      return false;
    }
    o.passphrase = line;
  }
  out = o;
  return true;
}

// The later initializers read options_, not the moved-from parameter, so options_ has to stay
// declared ahead of reg_, historie_ and fronta_ in the class.
TData::TData(DataOptions options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      reg_(options_.iniPath),
      historie_(auditLogPath(options_.iniPath)),
      fronta_(auditSpoolPath(options_.iniPath)),
      link_(new DeviceLink(this)) {
  g_instance = this;
  DataModuleCreate();
}

TData::~TData() {
  // A connect still under way is waited for; a program that must not wait ends without
  // destroying the data module.
  if (connectThread_ != nullptr) connectThread_->wait();
  zapisovac_.reset();
  DBClose();
  if (g_instance == this) g_instance = nullptr;
}

TData* TData::instance() { return g_instance; }

void TData::DataModuleCreate() {
  // 1. Numbers are formatted and parsed with "." whatever the user's locale.
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_NUMERIC, "C");
  // 2. The INI file was opened with the options (read on demand).
  // 3. Database mode; the outcome of connecting is not examined here: in database mode
  //    every later read simply fails while the server cannot be reached.
  UseDB = reg_.ReadBool(QStringLiteral("DBChb"), false);
  if (UseDB && !options_.connectLater) DBInit();
  // The history: what an earlier run left in the spool is written now (to the database in
  // database mode, else to the history file).
  if (UseDB) {
    // Called for its side effect: creating the writer starts its thread, whose wake flag is set
    // from the beginning, so the leftover entries are taken without a new one arriving.
    if (!fronta_.entries().isEmpty()) zapisovac();
  } else {
    spoolDoSouboru();
  }
  // 4. The link's send queue starts empty: the link was created just now.
  // 5. Nobody has any right until a login or the no-login default grants them.
  UzivPrava = zadnaPrava();
  // 6., 7. Amplifier address and the login option, from the store in use.
  if (!UseDB || !options_.connectLater) readStartSettings();
  // 8. A leftover of a program update.
  QFile::remove(QDir(options_.programDir).filePath(QStringLiteral("OrvoOld.exe")));
  // 9. Pacing delay.
  Prodleva = prodlevaMs(reg_.ReadString(QStringLiteral("ProdlevaE"), QStringLiteral("800")));
  link_->setDelay(static_cast<std::uint16_t>(Prodleva));
}

// Runs at construction, except in database mode with a postponed connection; then the end of
// DBInitAsync calls it, once the outcome is known.
void TData::readStartSettings() {
  // A database that cannot be reached leaves the login option off and the console grants no
  // rights (it cannot check any); it still shows the amplifier at the address of this
  // console's own INI file.
  databazeNedostupna_ = UseDB && !db_.isConnected();
  if (databazeNedostupna_) {
    QString ip, port;
    nactiAdresuZesilovace(reg_, nullptr, ip, port);
    setAdresaZesilovace(ip, port);
    LoginPoSpusteni = false;
    return;
  }
  // The two reads are guarded separately, so a database error in the first does not keep the
  // second from being tried.
  try {
    NactiAdresuZesilovace();
  } catch (const DbError&) {
  }
  try {
    NactiLoginPoSpusteni();
  } catch (const DbError&) {
  }
}

// Tries to reconnect on the calling thread and drops the result; a caller learns of a failure from
// the query that follows. It stays out of the way while the worker thread is connecting.
void TData::ObnovSpojeni() {
  if (UseDB && !connecting_ && !db_.isConnected()) DBInit();
}

// Null tells the storage functions to use the INI file. The throw keeps this thread off db_ while
// the worker thread is inside DBInit.
FbDatabase* TData::store() {
  if (!UseDB) return nullptr;
  if (connecting_) throw DbError("the database connection is still being made");
  return &db_;
}

bool TData::DBInit() { return DBInit(nactiLokalni(reg_)); }

void TData::DBInitAsync() {
  if (!UseDB || connecting_) {
    if (!UseDB) {
      readStartSettings();
      // Queued so that the signal arrives after this call has returned, as it does in database
      // mode, and the caller may still connect to it.
      QMetaObject::invokeMethod(this, [this] { emit databaseReady(true); }, Qt::QueuedConnection);
    }
    return;
  }
  connecting_ = true;
  // Read before the thread starts, so the worker gets its own copy and does not touch reg_.
  const LokalniNastaveni n = nactiLokalni(reg_);
  auto* result = new bool(false);
  connectThread_ = QThread::create([this, n, result] { *result = DBInit(n); });
  // Giving `this` as context runs the handler on the module's thread. The worker writes the result
  // before it finishes, so reading it here needs no lock.
  connect(connectThread_, &QThread::finished, this, [this, result] {
    const bool ok = *result;
    delete result;
    connectThread_->deleteLater();
    connectThread_ = nullptr;
    // Must precede readStartSettings: with the flag still set, store() would throw, the error
    // would be swallowed there and the settings would stay unread.
    connecting_ = false;
    readStartSettings();
    emit databaseReady(ok);
  });
  connectThread_->start();
}

DbConnectParams dbConnectParams(const LokalniNastaveni& n) {
  return DbConnectParams{n.DBIPE, n.DBPortE, n.DBCestaE, n.DBLoginE, n.DBHesloE};
}

bool TData::DBInit(const LokalniNastaveni& n) { return db_.DBInit(dbConnectParams(n)); }

void TData::DBClose() { db_.DBClose(); }

void TData::DBSQL(const QString& sql, const QVariantList& params) { db_.DBSQL(sql, params); }

// The text is encrypted as Windows-1250 bytes, so characters outside that code page become "?"
// first. Decrypt has to mirror the same conversions and passphrase.
QString TData::Encrypt(const QString& heslo) const {
  return QString::fromLatin1(orvo::Encrypt(toCp1250(heslo), options_.passphrase));
}

QString TData::Decrypt(const QString& ulozeno, bool* ok) const {
  return fromCp1250(orvo::Decrypt(ulozeno.toLatin1(), options_.passphrase, ok));
}

void TData::NactiAdresuZesilovace() {
  QString ip, port;
  nactiAdresuZesilovace(reg_, store(), ip, port);
  setAdresaZesilovace(ip, port);
}

// The port text is kept as entered, while the link gets a checked number: " 4001 " gives 4001, but
// "70000" or "abc" gives 0.
void TData::setAdresaZesilovace(const QString& ip, const QString& port) {
  IPZesilovace = ip;
  PortZesilovace = port;
  link_->setHost(ip);
  bool ok = false;
  const uint p = port.trimmed().toUInt(&ok);
  link_->setPort(ok && p <= 65535 ? static_cast<quint16>(p) : 0);
}

void TData::NactiLoginPoSpusteni() { LoginPoSpusteni = nactiLoginPoSpusteni(reg_, store()); }

bool TData::NactiUzivPrava(const QString& jmeno) {
  return orvo::NactiUzivPrava(reg_, store(), options_.passphrase, jmeno, UzivPrava);
}

void TData::NastavVseUzivPrava() { UzivPrava = vsechnaPrava(); }

void TData::ZadnaPrava() { UzivPrava = zadnaPrava(); }

void TData::ZapisHistorie(const QString& co, const QString& puvodni, const QString& nova) {
  zapisHistorie(UzivPrava.Jmeno, co, puvodni, nova);
}

// Takes the user name separately because a login attempt is recorded under the name that was
// tried, which need not be the one in UzivPrava. Failure to write is only logged for debugging;
// the caller's action goes on.
void TData::zapisHistorie(const QString& uzivatel, const QString& co, const QString& puvodni, const QString& nova) {
  const AuditZaznam z{QDateTime::currentDateTime(), uzivatel, QSysInfo::machineHostName(), co, puvodni, nova};
  if (UseDB) {
    if (!zapisovac().zapis(z)) qDebug("history: cannot write %s", qPrintable(fronta_.path()));
  } else if (!historie_.zapis(z)) {
    qDebug("history: cannot write %s", qPrintable(historie_.path()));
  }
}

// Created on first use with the connection settings of that moment; later changes reach it through
// UlozLokalni. It works on the same spool file as fronta_, which is why reads through fronta_ see
// its pending entries.
AuditWriter& TData::zapisovac() {
  if (!zapisovac_) {
    zapisovac_ = std::make_unique<AuditWriter>(fronta_.path(), historie_.path(), dbConnectParams(nactiLokalni(reg_)),
                                               options_.auditRetryMs);
  }
  return *zapisovac_;
}

// Stops at the first entry the log refuses, then removes just those already written. If the third
// of five fails, two leave the spool and three wait in their old order.
void TData::spoolDoSouboru() {
  QSet<QString> zapsane;
  for (const AuditPolozka& p : fronta_.entries()) {
    if (!historie_.zapis(p.z)) break;
    zapsane.insert(p.id);
  }
  if (!zapsane.isEmpty() && !fronta_.remove(zapsane)) {
    qDebug("history: cannot rewrite %s", qPrintable(fronta_.path()));
  }
}

QList<AuditZaznam> TData::NactiHistorii(const HistorieFiltr& f, int limit) {
  if (!UseDB) return filtrujHistorii(historie_.nacti(), f, limit);
  ObnovSpojeni();
  // store() cannot be null here, since INI mode has returned above, but it throws while a
  // connection is being made.
  return readAuditTrail(*store(), fronta_, f, limit);
}

void TData::PrehledHistorie(QStringList& uzivatele, QDate& nejstarsi) {
  QList<AuditZaznam> vse;
  if (UseDB) {
    ObnovSpojeni();
    auditTrailOverview(*store(), uzivatele, nejstarsi);
    for (const AuditPolozka& p : fronta_.entries()) vse << p.z;
  } else {
    uzivatele.clear();
    nejstarsi = QDate();
    vse = historie_.nacti();
  }
  // Merges the entries not covered by the table overview. Names may repeat until the sort and
  // removal below; an invalid oldest date is replaced by the first entry's date.
  for (const AuditZaznam& z : vse) {
    uzivatele << z.uzivatel;
    if (!nejstarsi.isValid() || z.cas.date() < nejstarsi) nejstarsi = z.cas.date();
  }
  uzivatele.sort();
  uzivatele.removeDuplicates();
}

void TData::zapisPrihlaseni(const QString& jmeno, bool uspech) {
  zapisHistorie(jmeno, QStringLiteral("přihlášení"), QString(),
                uspech ? QStringLiteral("úspěšné") : QStringLiteral("neúspěšné"));
}

bool TData::PrihlaseniParametry(const QString& param1, const QString& param2) {
  if (param1.isEmpty()) return false;
  const bool nalezen = NactiUzivPrava(param1);
  if (param2.isEmpty()) return false;
  const bool uspech = nalezen && hesloSouhlasi(UzivPrava, param1, param2);
  zapisPrihlaseni(param1, uspech);
  if (!uspech) ZadnaPrava();
  return uspech;
}

// The rights are already in UzivPrava before the password is compared, so a failure must clear
// them. An unknown name skips the comparison but is still recorded as a failed login.
bool TData::Prihlaseni(const QString& jmeno, const QString& heslo) {
  const bool uspech = NactiUzivPrava(jmeno) && hesloSouhlasi(UzivPrava, jmeno, heslo);
  zapisPrihlaseni(jmeno, uspech);
  if (!uspech) ZadnaPrava();
  return uspech;
}

LokalniNastaveni TData::NactiLokalni() const { return nactiLokalni(reg_); }
void TData::UlozLokalni(const LokalniNastaveni& n) {
  ulozLokalni(reg_, n);
  // A running writer uses the new connection data from its next round that has to connect. The
  // module's own connection is not reopened here.
  if (zapisovac_) zapisovac_->setParams(dbConnectParams(n));
}
void TData::UlozLastLogin(const QString& jmeno) { reg_.WriteString(QStringLiteral("LastLogin"), jmeno); }
void TData::UlozAktivniStranku(int index) { reg_.WriteInteger(QStringLiteral("ActivePageOrvoForm"), index); }
SdileneNastaveni TData::NactiSdilene(const SdileneNastaveni& dosavadni) {
  return nactiSdilene(reg_, store(), dosavadni);
}
void TData::UlozSdilene(const SdileneNastaveni& n) { ulozSdilene(reg_, store(), n); }

QList<UzivRadek> TData::SeznamUzivatelu() { return seznamUzivatelu(reg_, store(), options_.passphrase); }
bool TData::NactiUzivatele(int id, TUzivPrava& u) { return nactiUzivatele(reg_, store(), options_.passphrase, id, u); }
int TData::UlozUzivatele(EditaceUziv rezim, const TUzivPrava& u) {
  return ulozUzivatele(reg_, store(), options_.passphrase, rezim, u);
}
void TData::SmazUzivatele(int id) { smazUzivatele(reg_, store(), id); }

QList<SkupinaRadek> TData::SeznamSkupin() { return seznamSkupin(reg_, store()); }
QList<int> TData::ClenoveSkupiny(int skupina) { return clenoveSkupiny(reg_, store(), skupina); }
int TData::NovaSkupina() { return novaSkupina(reg_, store()); }
void TData::UlozSkupinu(int skupina, const QList<int>& vystupy, bool nova) {
  ulozSkupinu(reg_, store(), skupina, vystupy, nova);
}
void TData::SmazSkupinu(int skupina) { smazSkupinu(reg_, store(), skupina); }
std::array<int, 17> TData::SkupinyVystupu(const std::array<int, 17>& dosavadni) {
  return skupinyVystupu(reg_, store(), dosavadni);
}

}  // namespace orvo
