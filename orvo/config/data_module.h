#pragma once

#include "orvo/config/audit_log.h"
#include "orvo/config/audit_trail.h"
#include "orvo/config/fb_database.h"
#include "orvo/config/groups.h"
#include "orvo/config/ini_store.h"
#include "orvo/config/orvo_settings.h"
#include "orvo/config/password_cipher.h"
#include "orvo/config/users.h"

#include <QByteArray>
#include <QObject>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>

namespace orvo {

class DeviceLink;

// Where TData finds its files, from the command line and the environment.
struct DataOptions {
  QString programDir;   // the running program's directory ("OrvoOld.exe" is removed there)
  QString iniPath;      // the INI file
  QByteArray passphrase = kDefaultPassphrase;  // of the stored-password cipher
  QStringList params;   // the positional parameters left: user name and password
  // The database is connected by DBInitAsync() rather than while the data module is made,
  // so a window can show first.
  bool connectLater = false;
  // After a failed round, the history writer tries the database again this much later.
  int auditRetryMs = AuditWriter::kRetryMs;
};

// The connection that the local database settings name.
DbConnectParams dbConnectParams(const LokalniNastaveni& n);

// Takes "--name VALUE" or "--name=VALUE" out of args and puts the value in *value. True when
// the option was there; an option without its value also sets *error. Every Orvo program
// parses its options with this.
bool takeOption(QStringList& args, const QString& name, QString* value, QString* error);

// The INI file the console uses: the given path (--ini), else $ORVO_INI, else "Orvo.ini" in
// programDir; a directory means "Orvo.ini" in it.
QString iniFilePath(const QString& given, const QProcessEnvironment& env, const QString& programDir);

// Reads the options from the arguments (without the program name) and the environment:
//   --ini PATH, --ini=PATH, else $ORVO_INI: the INI file; a directory means "Orvo.ini" in
//     it. Default: "Orvo.ini" in programDir.
//   --passphrase-file PATH, --passphrase-file=PATH, else $ORVO_PASSPHRASE_FILE: a file whose
//     first line is the passphrase of the stored-password cipher. Default: "Orvo.key" in
//     programDir when it exists, else the built-in default. The passphrase is kept out of
//     the INI file it protects and must be the same on every console sharing a store.
// Everything else stays in params, in order. A missing option value or an unreadable
// passphrase file is an error: false with the message in *error.
bool parseDataOptions(const QStringList& args, const QProcessEnvironment& env, const QString& programDir,
                      DataOptions& out, QString* error);

// The data module: the settings store, the database, the device link, the cipher and the
// rights of the logged-in user. One per process; windows reach it through instance().
// Database errors propagate as DbError, INI write errors as IniError.
class TData : public QObject {
  Q_OBJECT

 public:
  // Runs the start-up (DataModuleCreate).
  explicit TData(DataOptions options, QObject* parent = nullptr);
  ~TData() override;

  static TData* instance();

  IniStore& Reg() { return reg_; }
  FbDatabase& Db() { return db_; }
  DeviceLink& Link() { return *link_; }
  const DataOptions& options() const { return options_; }
  const QString& Path() const { return options_.programDir; }

  // Shared keys, users and groups come from the database when true.
  bool UseDB = false;
  // Database use switched off during the run (a failed connection in the settings dialog).
  void VypniDB() { UseDB = false; }
  // In database mode, the database could not be reached at start: the amplifier's address
  // came from the INI file instead, and the console says so.
  bool DatabazeNedostupna() const { return databazeNedostupna_; }
  // In database mode, connects again when the connection is down (the server was away); for
  // what the operator asks for, so that a save works again once the server is back.
  void ObnovSpojeni();

  // Read at start.
  QString IPZesilovace;
  QString PortZesilovace;
  bool LoginPoSpusteni = false;
  int Prodleva = 800;

  TUzivPrava UzivPrava;

  // Database: connect with the local settings in the INI file (or with the given ones, as
  // the settings dialog tries them before saving), close, run one statement.
  // Connecting gives up after kDbConnectTimeout seconds.
  bool DBInit();
  // Connects in a worker thread and emits databaseReady on this thread when done; the
  // amplifier address and the login option are then read from the database (empty and off
  // when it could not be reached). Without DBChb it reports true at once. While it runs every
  // database call fails at once with DbError instead of waiting for the server.
  void DBInitAsync();
  bool databaseConnecting() const { return connecting_; }
  bool DBInit(const LokalniNastaveni& n);
  void DBClose();
  void DBSQL(const QString& sql, const QVariantList& params = {});

  // Stored-password cipher on Windows-1250 text.
  QString Encrypt(const QString& heslo) const;
  QString Decrypt(const QString& ulozeno, bool* ok = nullptr) const;

  void NactiAdresuZesilovace();
  void NactiLoginPoSpusteni();

  // The rights of a user; true when found (UzivPrava unchanged otherwise).
  bool NactiUzivPrava(const QString& jmeno);
  void NastavVseUzivPrava();
  void ZadnaPrava();

  // Login decisions of the login dialog. Automatic: with parameter 1 the rights of that user
  // are loaded; true only when both parameters are given and match a user. Typed: true when
  // the user exists and the password matches. Name and password are compared without regard
  // to case (the lookup itself is exact). A failed login leaves no rights.
  bool PrihlaseniParametry(const QString& param1, const QString& param2);
  bool Prihlaseni(const QString& jmeno, const QString& heslo);

  // The settings of this console and the shared settings of the store in use.
  LokalniNastaveni NactiLokalni() const;
  void UlozLokalni(const LokalniNastaveni& n);
  void UlozLastLogin(const QString& jmeno);
  void UlozAktivniStranku(int index);
  // From the database, a missing row keeps the value of `dosavadni`: by default the names of
  // the INI store ("Vstup n", "Výstup n", memory n), so a fresh database names every source
  // and output as the INI file does.
  SdileneNastaveni NactiSdilene(const SdileneNastaveni& dosavadni = vychoziSdilene());
  void UlozSdilene(const SdileneNastaveni& n);

  // The history of changes, logins and settings saves: one entry with the logged-in user, this
  // console's host name and the time. In database mode it goes to the table OrvoHistorie through
  // the history writer (by way of the spool OrvoHistorieFronta.log beside the INI file, so the
  // window never waits for the server); otherwise to OrvoHistorie.log beside the INI file. A
  // failed write is logged at debug level; the operation it records goes on.
  void ZapisHistorie(const QString& co, const QString& puvodni, const QString& nova);
  const AuditLog& Historie() const { return historie_; }
  // The writer of the database mode; null until the first entry in database mode.
  AuditWriter* ZapisovacHistorie() { return zapisovac_.get(); }
  // The history as the dialog and orvo-ctl show it, from the store in use: the entries that
  // pass, newest first, at most `limit` (0: all). In database mode the entries still waiting in
  // the spool are among them. Throws DbError when the database cannot be read.
  QList<AuditZaznam> NactiHistorii(const HistorieFiltr& f, int limit = 0);
  // The users that have entries ("" for entries without a login), sorted, and the date of the
  // oldest entry (invalid without any). Throws DbError.
  void PrehledHistorie(QStringList& uzivatele, QDate& nejstarsi);

  // Users page and user editor.
  QList<UzivRadek> SeznamUzivatelu();
  bool NactiUzivatele(int id, TUzivPrava& u);
  int UlozUzivatele(EditaceUziv rezim, const TUzivPrava& u);
  void SmazUzivatele(int id);

  // Groups page, group editor and the main window's membership.
  QList<SkupinaRadek> SeznamSkupin();
  QList<int> ClenoveSkupiny(int skupina);
  int NovaSkupina();
  void UlozSkupinu(int skupina, const QList<int>& vystupy, bool nova);
  void SmazSkupinu(int skupina);
  std::array<int, 17> SkupinyVystupu(const std::array<int, 17>& dosavadni);

 signals:
  void databaseReady(bool connected);

 private:
  void DataModuleCreate();
  // The amplifier address and the login option from the store in use.
  void readStartSettings();
  void setAdresaZesilovace(const QString& ip, const QString& port);
  void zapisHistorie(const QString& uzivatel, const QString& co, const QString& puvodni, const QString& nova);
  void zapisPrihlaseni(const QString& jmeno, bool uspech);
  AuditWriter& zapisovac();
  // Entries that a spool kept from a run in database mode go to the history file when the
  // console runs without the database.
  void spoolDoSouboru();
  FbDatabase* store();

  DataOptions options_;
  IniStore reg_;
  AuditLog historie_;
  AuditSpool fronta_;
  std::unique_ptr<AuditWriter> zapisovac_;
  FbDatabase db_;
  DeviceLink* link_;
  bool connecting_ = false;
  bool databazeNedostupna_ = false;
  class QThread* connectThread_ = nullptr;
};

}  // namespace orvo
