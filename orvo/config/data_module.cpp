#include "orvo/config/data_module.h"

#include "orvo/config/codepage_1250.h"
#include "orvo/config/password_cipher.h"
#include "orvo/link/device_link.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <clocale>

namespace orvo {

namespace {

TData* g_instance = nullptr;

// Takes "--name VALUE" or "--name=VALUE" at args[i]; true when it matched.
bool takeOption(const QStringList& args, qsizetype& i, const QString& name, QString& value, bool& missing) {
  const QString& a = args[i];
  if (a == name) {
    if (i + 1 >= args.size()) {
      missing = true;
      return true;
    }
    value = args[++i];
    return true;
  }
  if (a.startsWith(name + u'=')) {
    value = a.mid(name.size() + 1);
    return true;
  }
  return false;
}

}  // namespace

bool parseDataOptions(const QStringList& args, const QProcessEnvironment& env, const QString& programDir,
                      DataOptions& out, QString* error) {
  DataOptions o;
  o.programDir = programDir;
  QString ini = env.value(QStringLiteral("ORVO_INI"));
  QString keyFile = env.value(QStringLiteral("ORVO_PASSPHRASE_FILE"));
  for (qsizetype i = 0; i < args.size(); ++i) {
    bool missing = false;
    QString value;
    if (takeOption(args, i, QStringLiteral("--ini"), value, missing)) {
      if (missing) {
        if (error) *error = QStringLiteral("--ini needs a file name");
        return false;
      }
      ini = value;
    } else if (takeOption(args, i, QStringLiteral("--passphrase-file"), value, missing)) {
      if (missing) {
        if (error) *error = QStringLiteral("--passphrase-file needs a file name");
        return false;
      }
      keyFile = value;
    } else {
      o.params << args[i];
    }
  }
  if (ini.isEmpty()) ini = QDir(programDir).filePath(QStringLiteral("Orvo.ini"));
  else if (QFileInfo(ini).isDir()) ini = QDir(ini).filePath(QStringLiteral("Orvo.ini"));
  o.iniPath = ini;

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

TData::TData(DataOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)), reg_(options_.iniPath), link_(new DeviceLink(this)) {
  g_instance = this;
  DataModuleCreate();
}

TData::~TData() {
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
  if (UseDB) DBInit();
  // 4. The link's send queue starts empty: the link was created just now.
  // 5. Nobody has any right until a login or the no-login default grants them.
  UzivPrava = zadnaPrava();
  // 6., 7. Amplifier address and the login option, from the store in use. A database that
  //    cannot be reached leaves them empty and off.
  try {
    NactiAdresuZesilovace();
  } catch (const DbError&) {
  }
  try {
    NactiLoginPoSpusteni();
  } catch (const DbError&) {
  }
  // 8. A leftover of a program update.
  QFile::remove(QDir(options_.programDir).filePath(QStringLiteral("OrvoOld.exe")));
  // 9. Pacing delay.
  Prodleva = prodlevaMs(reg_.ReadString(QStringLiteral("ProdlevaE"), QStringLiteral("800")));
  link_->setDelay(static_cast<std::uint16_t>(Prodleva));
}

bool TData::DBInit() { return DBInit(nactiLokalni(reg_)); }

bool TData::DBInit(const LokalniNastaveni& n) {
  return db_.DBInit(DbConnectParams{n.DBIPE, n.DBPortE, n.DBCestaE, n.DBLoginE, n.DBHesloE});
}

void TData::DBClose() { db_.DBClose(); }

void TData::DBSQL(const QString& sql, const QVariantList& params) { db_.DBSQL(sql, params); }

QString TData::Encrypt(const QString& heslo) const {
  return QString::fromLatin1(orvo::Encrypt(toCp1250(heslo), options_.passphrase));
}

QString TData::Decrypt(const QString& ulozeno, bool* ok) const {
  return fromCp1250(orvo::Decrypt(ulozeno.toLatin1(), options_.passphrase, ok));
}

void TData::NactiAdresuZesilovace() {
  QString ip, port;
  nactiAdresuZesilovace(reg_, store(), ip, port);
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

bool TData::PrihlaseniParametry(const QString& param1, const QString& param2) {
  if (param1.isEmpty()) return false;
  const bool nalezen = NactiUzivPrava(param1);
  if (param2.isEmpty()) return false;
  if (nalezen && hesloSouhlasi(UzivPrava, param1, param2)) return true;
  ZadnaPrava();
  return false;
}

bool TData::Prihlaseni(const QString& jmeno, const QString& heslo) {
  if (NactiUzivPrava(jmeno) && hesloSouhlasi(UzivPrava, jmeno, heslo)) return true;
  ZadnaPrava();
  return false;
}

LokalniNastaveni TData::NactiLokalni() const { return nactiLokalni(reg_); }
void TData::UlozLokalni(const LokalniNastaveni& n) { ulozLokalni(reg_, n); }
void TData::UlozLastLogin(const QString& jmeno) { reg_.WriteString(QStringLiteral("LastLogin"), jmeno); }
void TData::UlozAktivniStranku(int index) { reg_.WriteInteger(QStringLiteral("ActivePageOrvoForm"), index); }
SdileneNastaveni TData::NactiSdilene() { return nactiSdilene(reg_, store()); }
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
