// orvo-ctl against orvo-sim over loopback TCP: every command and reply, the simulator's
// misbehaviour options, and the client's exit codes. Waits are bounded; the simulator is
// stopped through its own process id.

#include "orvo/config/audit_log.h"
#include "orvo/ctl/ctl_command.h"
#include "orvo/tests/sim_process.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

namespace {

// Bounds each wait on the watch process this file starts itself. Runs through ctl() and Sim have
// their own limit in sim_process.h.
constexpr int kWaitMs = 30000;

using orvo::test::Sim;

QString bin(const char* name) { return orvo::test::programPath(name); }

using orvo::test::CtlRun;

CtlRun ctl(const QStringList& args, const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
  return orvo::test::runCtl(args, env);
}

QStringList at(quint16 port, QStringList args) {
  return QStringList{"--host", "127.0.0.1", "--port", QString::number(port), "--delay", "0"} + args;
}

// Reads lines from a running process until `count` arrived or the wait ran out.
QStringList readLines(QProcess& p, int count) {
  QStringList lines;
  while (lines.size() < count) {
    // Buffered lines are checked first, because waitForReadyRead() reports new data only and could
    // sit out the whole wait while a line is already there. After a timeout or the end of the
    // process the list comes back short, so callers compare its size.
    if (!p.canReadLine() && !p.waitForReadyRead(kWaitMs)) break;
    while (p.canReadLine() && lines.size() < count) lines << QString::fromUtf8(p.readLine()).trimmed();
  }
  return lines;
}

TEST(OrvoCtlAgainstSim, WatchPrintsTheStateOnceAndThenEveryChange) {
  Sim sim;
  ASSERT_NE(sim.port(), 0);
  // Set before the watch starts, so the first printout holds a value the test can recognise.
  ASSERT_EQ(ctl(at(sim.port(), {"volume", "3", "12"})).rc, 0);
  QProcess watch;
  watch.start(bin("orvo-ctl"), QStringList{"--host", "127.0.0.1", "--port", QString::number(sim.port()), "--delay",
                                           "100", "watch", "volumes"});
  ASSERT_TRUE(watch.waitForStarted(kWaitMs));
  // There are 16 outputs with one line each, in order, so output 3 is at index 2.
  const QStringList first = readLines(watch, 16);
  ASSERT_EQ(first.size(), 16);
  EXPECT_EQ(first[2], "volume 3 12");
  // Rounds go on; unchanged values are not printed again. A change made elsewhere is.
  ASSERT_EQ(ctl(at(sim.port(), {"volume", "3", "55", "16", "1"})).rc, 0);
  // Exactly two lines are taken. An unchanged volume printed again by a later round would take the
  // place of one of them and fail the comparison.
  const QStringList changed = readLines(watch, 2);
  EXPECT_EQ(changed, (QStringList{"volume 3 55", "volume 16 1"}));
  EXPECT_EQ(watch.state(), QProcess::Running);
  // The watch goes on until it is stopped, so it has to be ended here before its QProcess is
  // destroyed.
  watch.kill();
  watch.waitForFinished(kWaitMs);
}

// Needs no simulator: the test writes the log itself and the client reads it. Both find it through
// the same INI path, the test by auditLogPath() and the client by ORVO_INI.
TEST(OrvoCtl, HistoryPrintsTheConsolesEntries) {
  QTemporaryDir dir;
  orvo::AuditLog log(orvo::auditLogPath(dir.filePath("Orvo.ini")));
  const QDateTime t(QDate(2027, 1, 3), QTime(13, 5, 12));
  ASSERT_TRUE(log.zapis({t, "Jana", "pult-1", "hlasitost výstupu 3", "útlum 40", "útlum 50"}));
  ASSERT_TRUE(log.zapis({t, "Petr", "pult-2", "přihlášení", "", "úspěšné"}));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("ORVO_INI", dir.filePath("Orvo.ini"));
  const CtlRun all = ctl({"history"}, env);
  EXPECT_EQ(all.rc, 0);
  ASSERT_EQ(all.out.size(), 2);
  // One entry is one line, with tabs between the fields in the order they were recorded and the
  // time first, in ISO form.
  EXPECT_EQ(all.out[0], QString::fromUtf8("2027-01-03T13:05:12\tJana\tpult-1\thlasitost výstupu 3\tútlum 40\tútlum 50"));
  const CtlRun petr = ctl({"history", "Petr"}, env);
  ASSERT_EQ(petr.out.size(), 1);
  EXPECT_TRUE(petr.out[0].contains("přihlášení"));
}

// The key is the part of a printed line that names the item, without its value. How many words
// belong to it depends on the first word: one for central, two for volume, three for eq, so that
// bands 3 and 4 of input 2 do not share a key.
TEST(OrvoCtlKeys, ValueKeysTellItemsApart) {
  for (const auto& [line, key] : std::vector<std::pair<QString, QString>>{{"volume 3 40", "volume 3"},
                                                                          {"route 16 2", "route 16"},
                                                                          {"eq 2 3 -4", "eq 2 3"},
                                                                          {"level 5 15", "level 5"},
                                                                          {"central -5", "central"},
                                                                          {"power on", "power"},
                                                                          {"frequency 98.5", "frequency"},
                                                                          {"day 7 6:00 22:10", "day 7"},
                                                                          {"memory 4 104.8 stereo", "memory 4"}}) {
    EXPECT_EQ(orvo::ctl::CtlValueKey(line), key) << line.toStdString();
  }
}

TEST(OrvoCtlAgainstSim, EveryCommandChangesTheSimulatorAndReadsBack) {
  Sim sim;
  ASSERT_NE(sim.port(), 0);
  struct Step {
    QStringList args;
    QStringList printed;
  };
  // The steps run in order against one simulator and build on each other. Preset 2 is stored while
  // the central volume is -5, the volume then goes to 80, and activating the preset must bring
  // back -5. Commands that only set something print nothing, but radio tune reports the frequency
  // it reached.
  const std::vector<Step> steps = {
      {{"get", "power"}, {"power off"}},
      {{"power", "on"}, {}},
      {{"get", "power"}, {"power on"}},
      {{"central", "-5"}, {}},
      {{"get", "central"}, {"central -5"}},
      {{"preset", "store", "2"}, {}},
      {{"central", "80"}, {}},
      {{"get", "central"}, {"central 80"}},
      {{"preset", "activate", "2"}, {}},
      {{"get", "central"}, {"central -5"}},
      {{"volume", "3", "12", "16", "79"}, {}},
      {{"route", "3", "7"}, {}},
      {{"level", "2", "10"}, {}},
      {{"eq", "2", "3", "-4"}, {}},
      {{"eq", "5", "5", "12"}, {}},
      {{"radio", "tune", "4"}, {"frequency 94.45"}},
      {{"get", "frequency"}, {"frequency 94.45"}},
  };
  for (const Step& s : steps) {
    const CtlRun r = ctl(at(sim.port(), s.args));
    EXPECT_EQ(r.rc, 0) << s.args.join(' ').toStdString() << ": " << r.err.toStdString();
    EXPECT_EQ(r.out, s.printed) << s.args.join(' ').toStdString();
  }

  const CtlRun all = ctl(at(sim.port(), {"get", "all"}));
  EXPECT_EQ(all.rc, 0);
  for (const char* expected : {"power on", "central -5", "volume 3 12", "volume 16 79", "route 3 7",
                               "level 2 10", "eq 2 3 -4", "eq 5 5 12", "frequency 94.45",
                               "memory 4 94.45 mono", "memory 1 87 stereo", "scheduler stopped",
                               "day 1 7:00 22:00", "day 7 7:00 22:00"}) {
    EXPECT_TRUE(all.out.contains(QString::fromLatin1(expected))) << expected;
  }
  // Adds up to 82 lines: power, central volume, 16 volumes, 16 routes, 30 for the inputs (5 levels
  // and 5 x 5 eq values), frequency, 9 memories, scheduler and 7 days.
  EXPECT_EQ(all.out.size(), 1 + 1 + 16 + 16 + 30 + 1 + 9 + 1 + 7);

  // The state now comes from the simulator itself, so a client that merely echoed what it had sent
  // would fail here. This ends the simulator and must follow the last ctl() call.
  const QStringList state = sim.stop();
  for (const char* expected : {"power on", "central -5", "volume 3 12", "volume 16 79",
                               "route 3 7", "level 2 10", "eq 2 3 -4", "eq 5 5 12",
                               "frequency 94.45"}) {
    EXPECT_TRUE(state.contains(QString::fromLatin1(expected))) << expected;
  }
}

TEST(OrvoCtlAgainstSim, SurvivesMisbehaviour) {
  struct Case {
    QStringList simOptions;
    QStringList args;
    int rc;
    qsizetype lines;
    const char* err;
  };
  // Exit code 0 means the full answer arrived in spite of the option, 1 that the amplifier
  // refused, 2 that no usable answer came. With --drop 50 all 82 lines must still arrive, so lost
  // frames have to be asked for again; with --drop 100 the client must give up.
  const std::vector<Case> cases = {
      {{"--garbage"}, {"get", "power"}, 0, 1, ""},
      {{"--split"}, {"get", "inputs"}, 0, 30, ""},
      {{"--split", "--garbage"}, {"get", "memories"}, 0, 9, ""},
      {{"--two-in-one"}, {"get", "all"}, 0, 82, ""},
      {{"--drop", "50"}, {"get", "all"}, 0, 82, ""},
      {{"--reply-delay", "250"}, {"get", "central"}, 0, 1, ""},
      {{"--ack", "5"}, {"central", "3"}, 1, 0, "acknowledge 0x05"},
      {{"--ack", "5"}, {"get", "power"}, 1, 0, "acknowledge 0x05"},
      {{"--drop", "100"}, {"get", "power"}, 2, 0, "no answer to \"get power\""},
      {{"--format65"}, {"get", "power"}, 2, 0, "no answer"},
  };
  for (const Case& c : cases) {
    // A new simulator for each case, so neither options nor state carry over. Its destructor ends
    // the process at the close of each round.
    Sim sim(c.simOptions);
    ASSERT_NE(sim.port(), 0);
    const CtlRun r = ctl(at(sim.port(), c.args));
    const std::string what = (c.simOptions + c.args).join(' ').toStdString();
    EXPECT_EQ(r.rc, c.rc) << what << ": " << r.err.toStdString();
    EXPECT_EQ(r.out.size(), c.lines) << what;
    EXPECT_TRUE(r.err.contains(QString::fromLatin1(c.err))) << what << ": " << r.err.toStdString();
  }
}

// The exit code shows only that the client noticed the refusal. The simulator starts with the
// power off, so finding it still off at the end shows that the write was not applied.
TEST(OrvoCtlAgainstSim, RefusedWriteLeavesStateAlone) {
  Sim sim({"--ack", "7"});
  ASSERT_NE(sim.port(), 0);
  EXPECT_EQ(ctl(at(sim.port(), {"power", "on"})).rc, 1);
  EXPECT_TRUE(sim.stop().contains(QStringLiteral("power off")));
}

TEST(OrvoCtl, BadCommandLines) {
  // Many rows lie one step past a limit that another test uses successfully: volume 80 against 79,
  // central 81 against 80, eq 13 against 12. Others have a word too many or too few, such as
  // volume 1 2 3, whose last output lacks its value.
  const std::vector<QStringList> cases = {
      {},
      {"power"},
      {"power", "maybe"},
      {"central", "81"},
      {"central", "-80"},
      {"central", "-5", "extra"},
      {"volume", "17", "1"},
      {"volume", "1", "80"},
      {"volume", "1"},
      {"volume", "1", "2", "3"},
      {"route", "1", "11"},
      {"route", "0", "1"},
      {"level", "6", "1"},
      {"level", "1", "16"},
      {"eq", "1", "6", "0"},
      {"eq", "1", "1", "13"},
      {"preset", "load", "1"},
      {"preset", "store", "9"},
      {"radio", "tune", "10"},
      {"radio", "scan", "1"},
      {"get", "everything"},
      {"get"},
      {"--port", "x", "get", "power"},
      {"--delay", "-1", "get", "power"},
      {"--bogus", "get", "power"},
      {"frobnicate"},
  };
  for (const QStringList& args : cases) {
    const CtlRun r = ctl(args);
    // These runs pass no host, yet must end with 64 and not with the 2 of a missing address: the
    // command line is judged first.
    EXPECT_EQ(r.rc, 64) << args.join(' ').toStdString();
    EXPECT_TRUE(r.err.contains(QStringLiteral("usage: orvo-ctl"))) << args.join(' ').toStdString();
    // The usage text goes to standard error, so a script reading the output does not take it for
    // data. With --help it is the result asked for and goes to standard output.
    EXPECT_TRUE(r.out.isEmpty());
  }
  const CtlRun help = ctl({"--help"});
  EXPECT_EQ(help.rc, 0);
  EXPECT_FALSE(help.out.isEmpty());
}

TEST(OrvoCtl, AddressFromIniAndUnreachableAmplifier) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString ini = dir.filePath(QStringLiteral("Orvo.ini"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("ORVO_INI"), ini);

  // No INI file: no address.
  CtlRun r = ctl({"get", "power"}, env);
  EXPECT_EQ(r.rc, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("no amplifier address")));

  Sim sim;
  ASSERT_NE(sim.port(), 0);
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Written only now because the port is known once the simulator is listening.
  f.write(QStringLiteral("[Orvo]\r\nIPZesE=127.0.0.1\r\nPortZesE=%1\r\nProdlevaE=0\r\n")
              .arg(sim.port())
              .toLatin1());
  // Closing flushes the buffered text to disk, where the client, a separate process, can read it.
  f.close();
  r = ctl({"get", "power"}, env);
  EXPECT_EQ(r.rc, 0) << r.err.toStdString();
  EXPECT_EQ(r.out, QStringList{"power off"});
  // ORVO_INI may name the directory that holds Orvo.ini.
  QProcessEnvironment byDir = env;
  byDir.insert(QStringLiteral("ORVO_INI"), dir.path());
  EXPECT_EQ(ctl({"get", "power"}, byDir).rc, 0);

  // The port of a stopped simulator: nobody answers the connect.
  const quint16 port = sim.port();
  (void)sim.stop();
  // Only the port is given here. The host in the expected message still comes from the INI file,
  // so a single option overrides its own setting and leaves the rest.
  r = ctl({"--port", QString::number(port), "get", "power"}, env);
  EXPECT_EQ(r.rc, 2);
  EXPECT_TRUE(r.err.contains(QStringLiteral("no connection to 127.0.0.1:%1").arg(port)))
      << r.err.toStdString();
}

}  // namespace

// The tests bring their own main because QProcess and the lookup of the program folder need a
// QCoreApplication, which has to exist before the first test runs.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
