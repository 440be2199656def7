/*
 * Exercises the data module mostly without a database: settings, users, groups and history live in
 * an INI file and its companions in a temporary directory. A typical test writes the INI text
 * first and then constructs TData, because the constructor reads the start-up values and passes
 * address and delay to the link. Later calls go through the same object, whose UzivPrava holds the
 * rights of the user loaded last and is changed by lookups and logins. One test turns database
 * mode on with an unreachable server to check what still works. The rights helpers and the option
 * parser are tested directly, without a TData.
 */
#include "orvo/config/data_module.h"
#include "orvo/config/codepage_1250.h"
#include "orvo/config/password_cipher.h"
#include "orvo/link/device_link.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

// The Firebird client keeps process-lifetime allocations (character set converters, the
// authentication plugin's numbers) that it never frees; they are not leaks of this code.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfbclient.so\nleak:libtommath.so\n"; }

namespace orvo {
namespace {

// Creates the application object on the first call and does nothing afterwards. Its arguments are
// static because Qt refers to them as long as the object lives.
void ensureApp() {
  static int argc = 1;
  static char name[] = "orvo_config_test";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

// Each test gets its own empty directory. The TData made in a test body is destroyed before dir_,
// so its files are still there while it shuts down.
class DataTest : public ::testing::Test {
 protected:
  void SetUp() override { ensureApp(); }
  QString iniPath() const { return dir_.filePath("Orvo.ini"); }
  // Replaces the whole file, encoded in Windows-1250 as the INI reader expects. Leaving the
  // function closes the file, so the text is on disk before TData opens it. A failed ASSERT leaves
  // only this helper, not the calling test.
  void writeIni(const QString& text) {
    QFile f(iniPath());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(toCp1250(text));
  }
  // The passphrase stays at its default, which is why enc() encrypts with kDefaultPassphrase.
  std::unique_ptr<TData> makeData() {
    DataOptions o;
    o.programDir = dir_.path();
    o.iniPath = iniPath();
    return std::make_unique<TData>(o);
  }
  // Gives a password the form it has in the INI file. It must be converted to Windows-1250 before
  // encryption, or Czech letters would decrypt to other bytes.
  QString enc(const QString& heslo) const { return QString::fromLatin1(Encrypt(toCp1250(heslo), kDefaultPassphrase)); }
  QTemporaryDir dir_;
};

TEST_F(DataTest, FreshInstallationStartsWithDefaultsAndNoRights) {
  // Stands for the program file left by an earlier installation. Constructing TData is expected to
  // remove it, as checked below.
  QFile old(dir_.filePath("OrvoOld.exe"));
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.close();

  const auto data = makeData();
  EXPECT_FALSE(data->UseDB);
  EXPECT_TRUE(data->IPZesilovace.isEmpty());
  EXPECT_EQ(data->Link().host(), QString());
  EXPECT_EQ(data->Link().port(), 0);
  EXPECT_FALSE(data->LoginPoSpusteni);
  EXPECT_EQ(data->Prodleva, 800);
  EXPECT_EQ(data->Link().delay(), 800);
  EXPECT_EQ(data->UzivPrava.Vstupy, QString(33, u'0'));
  EXPECT_EQ(data->UzivPrava.Vystupy, QString(33, u'0'));
  EXPECT_EQ(data->UzivPrava.Matice, QString(33, u'0'));
  EXPECT_EQ(data->UzivPrava.Administrace, 0);
  EXPECT_FALSE(QFile::exists(dir_.filePath("OrvoOld.exe")));
  // The constructor registers the object, so instance() returns the one just made.
  EXPECT_EQ(TData::instance(), data.get());

  const LokalniNastaveni l = data->NactiLokalni();
  EXPECT_EQ(l.Verze, "1.2");
  EXPECT_EQ(l.Datum, "14.10.2013");
  EXPECT_EQ(l.ProdlevaE, "800");
  const SdileneNastaveni s = data->NactiSdilene();
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(s.VstupEn[static_cast<size_t>(i)]);
  for (int i = 0; i < 16; ++i) EXPECT_FALSE(s.VystupEn[static_cast<size_t>(i)]);
  // Default names count from 1 while the arrays count from 0, so index 9 is "Vstup 10" and radio
  // index 8 is "9".
  EXPECT_EQ(s.VstupNzv[9], "Vstup 10");
  EXPECT_EQ(s.VystupNzv[0], QString("Výstup 1"));
  EXPECT_EQ(s.RadioJmeno[8], "9");
  EXPECT_FALSE(QFile::exists(iniPath()));  // reading never creates the file
}

TEST_F(DataTest, StartReadsAddressLoginOptionAndDelay) {
  struct Case {
    const char* prodleva;
    int expected;
  };
  // Text that is not entirely a number gives the default 800, so "12x" is not read as 12. A number
  // that is too large is limited instead: 99999 becomes 65535.
  for (const Case c : {Case{"abc", 800}, Case{"250", 250}, Case{"", 800}, Case{"12x", 800}, Case{"99999", 65535}}) {
    writeIni(QStringLiteral("[Orvo]\r\nIPZesE=192.168.1.20\r\nPortZesE=5000\r\nLoginChb=1\r\nProdlevaE=%1\r\n")
                 .arg(c.prodleva));
    const auto data = makeData();
    EXPECT_EQ(data->Prodleva, c.expected) << c.prodleva;
    // The delay must reach the link as well as the data module's own field.
    EXPECT_EQ(data->Link().delay(), c.expected) << c.prodleva;
    EXPECT_EQ(data->Link().host(), "192.168.1.20");
    EXPECT_EQ(data->Link().port(), 5000);
    EXPECT_TRUE(data->LoginPoSpusteni);
  }
}

// Database mode with a server that cannot be reached: the mode stays on, the start-up does not
// fail, and the console reaches the amplifier at the address of its own INI file (the other
// shared keys of the INI file stay ignored).
TEST_F(DataTest, UnreachableDatabaseKeepsTheIniAddress) {
  // Port 1 on the local machine is expected to refuse the connection, so the test needs no server.
  writeIni("[Orvo]\r\nDBChb=1\r\nDBIPE=127.0.0.1\r\nDBPortE=1\r\nDBCestaE=/nonexistent.fdb\r\n"
           "IPZesE=10.1.1.1\r\nPortZesE=4000\r\nLoginChb=1\r\n");
  const auto data = makeData();
  EXPECT_TRUE(data->UseDB);
  EXPECT_FALSE(data->Db().isConnected());
  EXPECT_TRUE(data->DatabazeNedostupna());
  EXPECT_EQ(data->IPZesilovace, "10.1.1.1");
  EXPECT_EQ(data->Link().host(), "10.1.1.1");
  EXPECT_EQ(data->Link().port(), 4000);
  // LoginChb=1 stands in the INI file but is not used. Only the address is taken from there while
  // the database is unreachable.
  EXPECT_FALSE(data->LoginPoSpusteni);
  // Later reads throw instead of quietly using the INI file, so the caller can tell missing data
  // from an unreachable server.
  EXPECT_THROW(data->NactiSdilene(), DbError);
  EXPECT_THROW(data->NactiUzivPrava("admin"), DbError);
  // Switches the running object to the INI file. The read that threw above now returns the address
  // from there.
  data->VypniDB();
  EXPECT_EQ(data->NactiSdilene().IPZesE, "10.1.1.1");
}

TEST_F(DataTest, SharedSettingsRoundTripInIni) {
  const auto data = makeData();
  SdileneNastaveni s = vychoziSdilene();
  s.IPZesE = "10.0.0.9";
  s.PortZesE = "5001";
  s.VstupyRG = 1;
  s.LoginChb = true;
  s.VstupEn[2] = true;
  s.VstupNzv[2] = "Mikrofon žlutý";
  s.VystupEn[15] = true;
  s.RadioJmeno[0] = "Český rozhlas";
  data->UlozSdilene(s);
  const SdileneNastaveni r = data->NactiSdilene();
  EXPECT_EQ(r.IPZesE, s.IPZesE);
  EXPECT_EQ(r.VstupyRG, 1);
  EXPECT_TRUE(r.LoginChb);
  EXPECT_TRUE(r.VstupEn[2]);
  EXPECT_FALSE(r.VstupEn[1]);
  EXPECT_EQ(r.VstupNzv[2], s.VstupNzv[2]);
  EXPECT_TRUE(r.VystupEn[15]);
  EXPECT_EQ(r.RadioJmeno[0], s.RadioJmeno[0]);
  // Index 2 is stored under the key numbered 3, and true is stored as "1".
  EXPECT_EQ(data->Reg().ReadString("Vstup3En", ""), "1");
}

TEST_F(DataTest, RightsHelpers) {
  // In a rights string the letter at position n is the n-th letter of the alphabet, and "0" means
  // no right. vsechnaPrava fills in all 26 letters.
  const TUzivPrava all = vsechnaPrava();
  EXPECT_EQ(all.Vstupy, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(all.VstupyEN, all.Vstupy);
  EXPECT_EQ(all.Profil, 1);
  EXPECT_TRUE(all.Jmeno.isEmpty());

  // The derived string starts at position 11 of the source: letters K to V, positions 11 to 22,
  // move to positions 1 to 12, and 26 zeros follow.
  EXPECT_EQ(odvodVstupyEN("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), "KLMNOPQRSTUV" + QString(26, u'0'));
  // A rights string shorter than 20: the missing positions are refused everywhere.
  const QString kratky = "A0C0E0G0I0K0M";  // 13 characters
  EXPECT_TRUE(jePovoleno(kratky, 1));
  // Position 2 exists but holds "0". Position 14 below lies past the end of the string; both count
  // as refused.
  EXPECT_FALSE(jePovoleno(kratky, 2));
  EXPECT_TRUE(jePovoleno(kratky, 13));
  EXPECT_FALSE(jePovoleno(kratky, 14));
  EXPECT_FALSE(jePovoleno(kratky, 20));
  const QString en = odvodVstupyEN(kratky);
  EXPECT_TRUE(jePovoleno(en, 1));   // position 11 "K"
  EXPECT_FALSE(jePovoleno(en, 4));  // position 14: missing
  EXPECT_FALSE(jeZaskrtnuto(doplnPrava(kratky), 15));
  // doplnPrava pads with refused positions, so the 13 characters become 27 and position 15 reads
  // as not ticked.
  EXPECT_EQ(doplnPrava(kratky).size(), 27);
  // The main window grants any non-"0"; the editor wants the exact letter.
  EXPECT_TRUE(jePovoleno("X", 1));
  EXPECT_FALSE(jeZaskrtnuto("X", 1));
  EXPECT_TRUE(jeZaskrtnuto("0B", 2));
  // Setting position 2 writes the letter that belongs there, B, and clearing it writes "0" again.
  EXPECT_EQ(nastavPozici("000", 2, true), "0B0");
  EXPECT_EQ(nastavPozici("0B0", 2, false), "000");
  // A position past the end changes nothing and does not lengthen the string, so a short string
  // has to go through doplnPrava before it is edited.
  EXPECT_EQ(nastavPozici("000", 5, true), "000");
}

TEST_F(DataTest, IniUsersLookupAndLogin) {
  // Users 1 and 3 share a name, user 2 has the empty name of a deleted user, and user 4 has a
  // password that cannot be decoded. User 3 has Hlasitost under both spellings with opposite
  // values, which shows which key is read.
  writeIni(QStringLiteral(
               "[Orvo]\r\nMaxIDUziv=4\r\n"
               "Uziv_1_Jmeno=Admin\r\nUziv_1_Heslo=%1\r\nUziv_1_Vstupy=ABCDEFGHIJKLMNOPQRST\r\n"
               "Uziv_1_Administrace=1\r\nUziv_1Hlasitost=1\r\nUziv_1_Profil=0\r\n"
               "Uziv_2_Jmeno=\r\nUziv_2_Heslo=\r\n"
               "Uziv_3_Jmeno=Admin\r\nUziv_3_Heslo=%2\r\nUziv_3_Vystupy=AB\r\nUziv_3Hlasitost=1\r\n"
               "Uziv_3_Hlasitost=0\r\nUziv_3_Radio=5\r\n"
               "Uziv_4_Jmeno=broken\r\nUziv_4_Heslo=!!garbage!!\r\n")
               .arg(enc("Tajne1"), enc("Heslíčko")));
  const auto data = makeData();

  // Duplicate names: the highest identifier wins; Hlasitost is read from the key without
  // the underscore; any non-zero Boolean reads as 1.
  ASSERT_TRUE(data->NactiUzivPrava("Admin"));
  EXPECT_EQ(data->UzivPrava.IDUZiv, 3);
  EXPECT_EQ(data->UzivPrava.Heslo, QString("Heslíčko"));
  EXPECT_EQ(data->UzivPrava.Vystupy, "AB");
  EXPECT_EQ(data->UzivPrava.Hlasitost, 1);
  // The file has 5 here.
  EXPECT_EQ(data->UzivPrava.Radio, 1);
  // User 3 has no such key, so the value is 0. The 1 of user 1, who has the same name, must not
  // show through.
  EXPECT_EQ(data->UzivPrava.Administrace, 0);

  // Unknown names, other letter case, and the empty name of deleted user 2 leave the rights.
  data->ZadnaPrava();
  // The rights were cleared just before, so the 33 zeros checked below prove that a failed lookup
  // loads nothing.
  EXPECT_FALSE(data->NactiUzivPrava("admin"));
  EXPECT_FALSE(data->NactiUzivPrava(""));
  EXPECT_FALSE(data->NactiUzivPrava("nobody"));
  EXPECT_EQ(data->UzivPrava.Vstupy, QString(33, u'0'));

  struct Case {
    const char* name;
    QString password;
    bool ok;
  };
  const Case cases[] = {
      {"Admin", "Heslíčko", true},
      {"Admin", "HESLÍČKO", true},   // password case ignored
      {"Admin", "Tajne1", false},    // user 1 is shadowed by user 3
      {"admin", "Heslíčko", false},  // lookup is exact
      {"", "", false},               // deleted user 2 cannot log in
      {"broken", "", false},         // damaged stored password never matches
      {"nobody", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(data->Prihlaseni(c.name, c.password), c.ok) << c.name << " " << c.password.toStdString();
    if (!c.ok) {
      EXPECT_EQ(data->UzivPrava.Administrace, 0);
    }
    // Every attempt is in the history, with the name typed, whatever the outcome.
    const AuditZaznam last = data->Historie().nacti().last();
    // nacti() returns the oldest entry first, so last() is the attempt just made.
    EXPECT_EQ(last.co, QStringLiteral("přihlášení"));
    EXPECT_EQ(last.uzivatel, QString::fromUtf8(c.name));
    EXPECT_EQ(last.nova, c.ok ? QStringLiteral("úspěšné") : QStringLiteral("neúspěšné"));
  }
  EXPECT_TRUE(data->PrihlaseniParametry("Admin", "heslíčko"));
  // An empty password is compared like any other and does not match.
  EXPECT_FALSE(data->PrihlaseniParametry("Admin", ""));
  EXPECT_EQ(data->UzivPrava.IDUZiv, 3);  // loaded, but no login
  EXPECT_FALSE(data->PrihlaseniParametry("", "x"));
}

// Entries that a run in database mode left in its spool reach the history file when the console
// next runs without the database, in their order, and the spool is gone.
TEST_F(DataTest, SpoolLeftFromDatabaseModeGoesToTheHistoryFile) {
  writeIni("[Orvo]\r\n");
  // The spool path is derived from the INI path, so the TData made below looks in the same place.
  AuditSpool spool(auditSpoolPath(iniPath()));
  const QDateTime t(QDate(2027, 1, 3), QTime(9, 30));
  // An entry has an identifier and then the record: time, user, console, what was changed, old
  // value and new value.
  ASSERT_TRUE(spool.append({"id-1", {t, "Jana", "pult-1", "hlasitost výstupu 2", "útlum 1", "útlum 2"}}));
  ASSERT_TRUE(spool.append({"id-2", {t.addSecs(1), "Jana", "pult-1", "přihlášení", "", "úspěšné"}}));
  // The constructor moves the spooled entries to the history, so the spool file is already gone on
  // the next line.
  const auto data = makeData();
  EXPECT_FALSE(QFile::exists(spool.path()));
  const QList<AuditZaznam> h = data->NactiHistorii({});
  ASSERT_EQ(h.size(), 2);
  // NactiHistorii returns the newest entry first, so the login written one second later comes
  // before the volume change.
  EXPECT_EQ(h[0].co, QStringLiteral("přihlášení"));
  EXPECT_EQ(h[1].puvodni, QStringLiteral("útlum 1"));
}

TEST_F(DataTest, IniUserSaveCopyDeleteAndPage) {
  const auto data = makeData();
  TUzivPrava u = zadnaPrava();
  u.Jmeno = "Operátor";
  u.Heslo = "pass";
  // "0" has to be padded first, because nastavPozici ignores position 11 in a one-character
  // string.
  u.Vstupy = nastavPozici(doplnPrava("0"), 11, true);
  u.Hlasitost = 1;
  u.Administrace = 1;
  // No MaxIDUziv exists yet, so the first identifier is 1.
  const int id1 = data->UlozUzivatele(EditaceUziv::Novy, u);
  EXPECT_EQ(id1, 1);
  EXPECT_EQ(data->Reg().ReadString("Uziv_1Hlasitost", ""), "1");
  EXPECT_FALSE(data->Reg().ValueExists("Uziv_1_Hlasitost"));
  EXPECT_EQ(data->Reg().ReadString("Uziv_1_Heslo", ""), enc("pass"));

  TUzivPrava copy;
  ASSERT_TRUE(data->NactiUzivatele(id1, copy));
  // copy still holds identifier 1, but Kopirovat ignores it and takes the next number. The
  // password goes through decryption and encryption again and must stay "pass".
  const int id2 = data->UlozUzivatele(EditaceUziv::Kopirovat, copy);
  EXPECT_EQ(id2, 2);
  TUzivPrava c2;
  ASSERT_TRUE(data->NactiUzivatele(id2, c2));
  EXPECT_EQ(c2.Jmeno, u.Jmeno);
  EXPECT_EQ(c2.Heslo, "pass");
  EXPECT_EQ(c2.Vstupy, u.Vstupy);
  EXPECT_EQ(c2.Hlasitost, 1);

  c2.Jmeno = "Druhý";
  // Editing keeps the identifier and does not raise MaxIDUziv. The new name also matters below:
  // with "Operátor" still on user 2, the login after the deletion of user 1 would succeed.
  EXPECT_EQ(data->UlozUzivatele(EditaceUziv::Upravit, c2), 2);
  EXPECT_EQ(data->Reg().ReadInteger("MaxIDUziv", 0), 2);

  auto page = data->SeznamUzivatelu();
  ASSERT_EQ(page.size(), 2);
  EXPECT_EQ(page[0].heslo, "****");
  EXPECT_EQ(page[0].administrator, "Ano");

  data->SmazUzivatele(1);
  page = data->SeznamUzivatelu();
  ASSERT_EQ(page.size(), 1);
  EXPECT_EQ(page[0].id, 2);
  EXPECT_FALSE(data->NactiUzivatele(1, copy));
  EXPECT_FALSE(data->Prihlaseni("Operátor", "pass"));
  // The new number comes from MaxIDUziv, which deletion leaves at 2, so the freed number 1 is not
  // given out again.
  EXPECT_EQ(data->UlozUzivatele(EditaceUziv::Novy, u), 3);  // identifiers are never reused
}

TEST_F(DataTest, IniGroups) {
  // A count of -1 marks a deleted group, while 0 is an existing group without members. Group 4 has
  // no keys at all, and groups 1 and 2 contain the numbers 17 and 0, which are not outputs.
  writeIni("[Orvo]\r\nMaxIDSkupiny=6\r\n"
           "Skup_1_SkupinaPocet=2\r\nSkup_1_IDVstupu1=3\r\nSkup_1_IDVstupu2=17\r\n"
           "Skup_2_SkupinaPocet=2\r\nSkup_2_IDVstupu1=4\r\nSkup_2_IDVstupu2=0\r\n"
           "Skup_3_SkupinaPocet=-1\r\nSkup_3_IDVstupu1=5\r\n"
           "Skup_5_SkupinaPocet=1\r\nSkup_5_IDVstupu1=4\r\n"
           "Skup_6_SkupinaPocet=0\r\n");
  const auto data = makeData();

  const auto list = data->SeznamSkupin();  // 4 is missing, 3 deleted
  ASSERT_EQ(list.size(), 4);
  EXPECT_EQ(list[0].id, 1);
  // The list shows the stored numbers as they are, even 17, with two spaces after each one. The
  // trailing spaces are part of the text.
  EXPECT_EQ(list[0].text, "3  17  ");
  EXPECT_EQ(list[2].id, 5);
  EXPECT_EQ(list[3].id, 6);
  EXPECT_EQ(list[3].text, "");

  // Seventeen elements, so that outputs 1 to 16 can be used directly as indexes.
  std::array<int, 17> before{};
  // The result starts from the array passed in and only outputs found in a group are overwritten.
  // No group contains output 9, so its 7 stays.
  before[9] = 7;  // never cleared
  const auto groups = data->SkupinyVystupu(before);
  EXPECT_EQ(groups[3], 1);
  EXPECT_EQ(groups[4], 5);  // in groups 2 and 5: the last one read
  EXPECT_EQ(groups[5], 0);  // deleted group 3
  EXPECT_EQ(groups[9], 7);

  EXPECT_EQ(data->ClenoveSkupiny(1), QList<int>{3});  // 17 is ignored

  const int g = data->NovaSkupina();
  EXPECT_EQ(g, 7);
  // The members are sorted, the repeated 2 is stored once and 0 is dropped, leaving 2 and 16.
  data->UlozSkupinu(g, {16, 2, 2, 0}, true);
  EXPECT_EQ(data->Reg().ReadInteger("MaxIDSkupiny", 0), 7);
  EXPECT_EQ(data->ClenoveSkupiny(g), (QList<int>{2, 16}));
  EXPECT_EQ(data->Reg().ReadInteger("Skup_7_IDVstupu1", 0), 2);

  // Fewer members: the count shrinks, old member keys stay and are ignored.
  data->UlozSkupinu(1, {8}, false);
  EXPECT_EQ(data->ClenoveSkupiny(1), QList<int>{8});
  // Only the first key is rewritten. The count is now 1, so the 17 left in the second key is not
  // read.
  EXPECT_EQ(data->Reg().ReadInteger("Skup_1_IDVstupu2", 0), 17);

  data->SmazSkupinu(g);
  EXPECT_EQ(data->Reg().ReadInteger("Skup_7_SkupinaPocet", 0), -1);
  // Deleting writes -1 but keeps the highest number, so 7 is not given out again. Groups 1, 2, 5
  // and 6 remain in the list.
  EXPECT_EQ(data->NovaSkupina(), 8);
  EXPECT_EQ(data->SeznamSkupin().size(), 4);
}

TEST(DataOptions, IniAndPassphraseLocations) {
  QTemporaryDir dir;
  QProcessEnvironment env;
  DataOptions o;
  QString err;
  // Arguments that are not options are passed on in params in their order. With no option and no
  // variable, the INI file is the one in the program directory.
  ASSERT_TRUE(parseDataOptions({"user", "pw"}, env, dir.path(), o, &err));
  EXPECT_EQ(o.iniPath, dir.filePath("Orvo.ini"));
  EXPECT_EQ(o.passphrase, QByteArray(kDefaultPassphrase));
  EXPECT_EQ(o.params, (QStringList{"user", "pw"}));

  env.insert("ORVO_INI", "/etc/orvo/from-env.ini");
  // The command line wins over ORVO_INI. The option and its value are taken out of params.
  ASSERT_TRUE(parseDataOptions({"--ini", "/tmp/a.ini", "user"}, env, dir.path(), o, &err));
  EXPECT_EQ(o.iniPath, "/tmp/a.ini");
  EXPECT_EQ(o.params, QStringList{"user"});
  // o is reused, so this also shows that the path from the previous call does not linger.
  ASSERT_TRUE(parseDataOptions({}, env, dir.path(), o, &err));
  EXPECT_EQ(o.iniPath, "/etc/orvo/from-env.ini");
  // When the given path is a directory, the standard file name is added to it. The form with an
  // equals sign is accepted too.
  ASSERT_TRUE(parseDataOptions({QStringLiteral("--ini=%1").arg(dir.path())}, env, dir.path(), o, &err));
  EXPECT_EQ(o.iniPath, dir.filePath("Orvo.ini"));
  // An option without its value is an error; the parser does not fall back to the environment.
  EXPECT_FALSE(parseDataOptions({"--ini"}, env, dir.path(), o, &err));

  QFile key(dir.filePath("Orvo.key"));
  ASSERT_TRUE(key.open(QIODevice::WriteOnly));
  // The line ending must be cut off when the key is read, or it would become part of the
  // passphrase and stored passwords would not decrypt.
  key.write("jina-fraze\r\n");
  key.close();
  // Orvo.key in the program directory is picked up without any option or variable.
  ASSERT_TRUE(parseDataOptions({}, QProcessEnvironment(), dir.path(), o, &err));
  EXPECT_EQ(o.passphrase, QByteArray("jina-fraze"));
  // A file named explicitly has to exist. Orvo.key is still present, but it is not used in its
  // place.
  EXPECT_FALSE(parseDataOptions({"--passphrase-file", dir.filePath("none")}, env, dir.path(), o, &err));
}

}  // namespace
}  // namespace orvo
