/*
 * Turns the argument list into a CtlCommand and sends nothing itself. ParseCtlCommand reads the
 * options, then the command word, and leaves the amplifier's commands to parseCommand and
 * parseGet, which append frames in sending order. They read through a Parser whose position moves
 * past each argument, so the order of the calls is the order of the command line. A failed step
 * writes the error text and returns false, which its caller passes up at once. CtlValueKey works
 * on printed lines instead, for comparing values during a watch.
 */
#include "orvo/ctl/ctl_command.h"

#include "orvo/link/bounded_number.h"
#include "orvo/link/command_set.h"

namespace orvo::ctl {
namespace {

// Holds args and error by reference, so both must outlive the parser. pos is the index of the next
// unread argument.
struct Parser {
  const QStringList& args;
  int pos;
  QString& error;

  bool fail(const QString& message) {
    error = message;
    return false;
  }
  bool word(QString& out, const QString& what) {
    if (pos >= args.size()) return fail(QStringLiteral("missing ") + what);
    out = args[pos++];
    return true;
  }
  bool value(int lo, int hi, int& out, const QString& what) {
    QString text;
    if (!word(text, what)) return false;
    if (!parseBoundedNumber(text, lo, hi, out)) {
      // The typed text goes in last, so a "%1" typed by the user is not taken for a placeholder by
      // a later arg().
      return fail(QStringLiteral("%1 must be %2..%3, not \"%4\"").arg(what).arg(lo).arg(hi).arg(text));
    }
    return true;
  }
  // Called after a command's last argument, so that a surplus one is refused instead of being
  // silently ignored.
  bool end() {
    if (pos < args.size()) return fail(QStringLiteral("unexpected argument \"") + args[pos] + '"');
    return true;
  }
};

CtlFrame read(std::uint8_t inst, const char* name) {
  return CtlFrame{inst, RequestData(inst), QString::fromLatin1(name)};
}

// The check for empty frames doubles as the test for an unknown name, so frames must be empty on
// entry. "all" matches every row and queues eight requests in table order; "power" matches one.
bool parseGet(Parser& p, std::vector<CtlFrame>& frames) {
  QString what;
  if (!p.word(what, QStringLiteral("what to get"))) return false;
  const std::vector<std::pair<const char*, CtlFrame>> items = {
      {"power", read(InstGetPower, "get power")},
      {"central", read(InstGetCentralVolume, "get central")},
      {"volumes", read(InstGetOutputVolumes, "get volumes")},
      {"routes", read(InstGetRouting, "get routes")},
      {"inputs", read(InstGetInputConfiguration, "get inputs")},
      {"frequency", read(InstGetTunedFrequency, "get frequency")},
      {"memories", read(InstGetRadioMemories, "get memories")},
      {"scheduler", read(InstGetScheduler, "get scheduler")},
  };
  for (const auto& [name, frame] : items) {
    if (what == QLatin1String("all") || what == QLatin1String(name)) frames.push_back(frame);
  }
  if (frames.empty()) return p.fail(QStringLiteral("unknown item \"") + what + '"');
  return p.end();
}

bool parseCommand(Parser& p, const QString& command, std::vector<CtlFrame>& frames) {
  // The command word has just been read, so pos - 1 points at it: for "--host h volume 3 40" pos
  // is 3 and the name becomes "volume 3 40". This has to happen before any further argument is
  // read.
  const QString name = p.args.mid(p.pos - 1).join(QLatin1Char(' '));
  if (command == QLatin1String("power")) {
    QString state;
    if (!p.word(state, QStringLiteral("on or off"))) return false;
    if (state != QLatin1String("on") && state != QLatin1String("off")) {
      return p.fail(QStringLiteral("power must be on or off"));
    }
    frames.push_back({InstSetPower, PowerData(state == QLatin1String("on")), name});
    return p.end();
  }
  if (command == QLatin1String("central")) {
    int db = 0;
    // A negative number such as -20 arrives here intact, because options are looked for only
    // before the command word.
    if (!p.value(-79, 80, db, QStringLiteral("central volume"))) return false;
    frames.push_back({InstSetCentralVolume, CentralVolumeData(db), name});
    return p.end();
  }
  if (command == QLatin1String("volume")) {
    std::vector<std::pair<int, int>> pairs;
    // Runs at least once, so a bare "volume" fails for its missing output. "1 40 2 50" gives the
    // pairs (1, 40) and (2, 50) for one frame; "1 40 2" fails and queues nothing. The loop ends
    // when the arguments do, so end() is not needed.
    do {
      int output = 0, volume = 0;
      if (!p.value(1, kOutputs, output, QStringLiteral("output"))) return false;
      if (!p.value(0, kMuteVolume, volume, QStringLiteral("volume"))) return false;
      pairs.emplace_back(output, volume);
    } while (p.pos < p.args.size());
    frames.push_back({InstSetOutputVolume, OutputVolumeData(pairs), name});
    return true;
  }
  if (command == QLatin1String("route")) {
    int output = 0, source = 0;
    if (!p.value(1, kOutputs, output, QStringLiteral("output"))) return false;
    if (!p.value(1, kSources, source, QStringLiteral("source"))) return false;
    frames.push_back({InstSetRouting, RoutingData(output, source), name});
    return p.end();
  }
  if (command == QLatin1String("level")) {
    int channel = 0, level = 0;
    if (!p.value(1, kInputChannels, channel, QStringLiteral("channel"))) return false;
    if (!p.value(0, 15, level, QStringLiteral("level"))) return false;
    frames.push_back({InstSetInputParameter, InputLevelData(channel, level), name});
    return p.end();
  }
  if (command == QLatin1String("eq")) {
    int channel = 0, band = 0, db = 0;
    if (!p.value(1, kInputChannels, channel, QStringLiteral("channel"))) return false;
    if (!p.value(1, kBands, band, QStringLiteral("band"))) return false;
    if (!p.value(-12, 12, db, QStringLiteral("gain"))) return false;
    // Uses the same instruction as "level"; the data alone tells the two settings apart.
    frames.push_back({InstSetInputParameter, EqualiserData(channel, band, db), name});
    return p.end();
  }
  if (command == QLatin1String("preset")) {
    QString action;
    int preset = 0;
    if (!p.word(action, QStringLiteral("activate or store"))) return false;
    if (action != QLatin1String("activate") && action != QLatin1String("store")) {
      return p.fail(QStringLiteral("preset takes activate or store"));
    }
    if (!p.value(1, kPresets, preset, QStringLiteral("preset"))) return false;
    frames.push_back({action == QLatin1String("store") ? InstStorePreset : InstActivatePreset,
                      PresetData(preset), name});
    return p.end();
  }
  if (command == QLatin1String("radio")) {
    QString action;
    int memory = 0;
    if (!p.word(action, QStringLiteral("tune"))) return false;
    if (action != QLatin1String("tune")) return p.fail(QStringLiteral("radio takes tune"));
    if (!p.value(1, kRadioMemories, memory, QStringLiteral("radio memory"))) return false;
    frames.push_back({InstTuneRadioMemory, RadioMemoryData(memory), name});
    // The console asks for the tuned frequency after every memory button; so does the client.
    frames.push_back(read(InstGetTunedFrequency, "get frequency"));
    return p.end();
  }
  if (command == QLatin1String("get")) return parseGet(p, frames);
  return p.fail(QStringLiteral("unknown command \"") + command + '"');
}

}  // namespace

std::optional<CtlCommand> ParseCtlCommand(const QStringList& args, QString& error) {
  CtlCommand cmd;
  Parser p{args, 0, error};
  // Stops at the first argument without "--", so anything after the command word is read as its
  // argument. A repeated option overwrites the earlier value.
  while (p.pos < args.size() && args[p.pos].startsWith(QLatin1String("--"))) {
    const QString option = args[p.pos++];
    int v = 0;
    if (option == QLatin1String("--help")) {
      // Returns before the rest is looked at, so "--help" needs no command and later mistakes go
      // unreported, though an earlier one has already failed.
      cmd.help = true;
      return cmd;
    } else if (option == QLatin1String("--host")) {
      QString host;
      if (!p.word(host, QStringLiteral("host after --host"))) return std::nullopt;
      if (host.isEmpty()) {
        error = QStringLiteral("empty host");
        return std::nullopt;
      }
      cmd.host = host;
    } else if (option == QLatin1String("--port")) {
      if (!p.value(1, 65535, v, QStringLiteral("port"))) return std::nullopt;
      // The range check keeps the value within 16 bits, so the cast loses nothing. Port 0 is
      // refused, whereas a delay of 0 is accepted.
      cmd.port = static_cast<quint16>(v);
    } else if (option == QLatin1String("--delay")) {
      if (!p.value(0, 65535, v, QStringLiteral("delay"))) return std::nullopt;
      cmd.delay = static_cast<std::uint16_t>(v);
    } else {
      error = QStringLiteral("unknown option ") + option;
      return std::nullopt;
    }
  }
  QString command;
  if (!p.word(command, QStringLiteral("command"))) return std::nullopt;
  if (command == QLatin1String("history")) {
    cmd.history = true;
    // The size test makes the user optional: word() runs only when something is left to read. An
    // empty historyUser stands for the entries of all users.
    if (p.pos < args.size() && !p.word(cmd.historyUser, QStringLiteral("user"))) return std::nullopt;
    if (!p.end()) return std::nullopt;
    return cmd;
  }
  if (command == QLatin1String("watch")) {
    // The items of "get", all of them when none is named.
    cmd.watch = true;
    // A bare "watch" is parsed as if "all" had been typed, through a second parser with its own
    // position. The list needs a name because q keeps a reference to it.
    const QStringList all{QStringLiteral("all")};
    Parser q{all, 0, error};
    if (!parseGet(p.pos < args.size() ? p : q, cmd.frames)) return std::nullopt;
    return cmd;
  }
  if (!parseCommand(p, command, cmd.frames)) return std::nullopt;
  return cmd;
}

QString CtlValueKey(const QString& line) {
  const QStringList w = line.split(QLatin1Char(' '));
  const QString& what = w.value(0);
  // One word is enough for a value that exists once. The kinds listed below carry an index that
  // must stay in the key: without it "day 1 ..." and "day 2 ..." would overwrite each other, and a
  // watch would print both again every round. A new indexed kind has to be added here.
  int words = 1;
  if (what == QLatin1String("volume") || what == QLatin1String("route") || what == QLatin1String("level") ||
      what == QLatin1String("day") || what == QLatin1String("memory")) {
    words = 2;
  } else if (what == QLatin1String("eq")) {
    words = 3;
  }
  return w.mid(0, words).join(QLatin1Char(' '));
}

// The ranges here are plain text, while the parser takes several of them from constants, so a
// changed limit has to be changed in both places.
QString CtlUsage() {
  return QStringLiteral(
      "usage: orvo-ctl [--host H] [--port P] [--delay MS] COMMAND ARGS...\n"
      "\n"
      "Host and port default to IPZesE and PortZesE of Orvo.ini (beside the program, or the\n"
      "file named by ORVO_INI); --delay sets the pacing delay in ms (default ProdlevaE, 800).\n"
      "\n"
      "commands:\n"
      "  power on|off\n"
      "  central DB                      -79..80\n"
      "  volume OUTPUT VALUE [OUTPUT VALUE...]   1..16, 0..79, sent as one frame\n"
      "  route OUTPUT SOURCE             1..16, 1..10\n"
      "  level CHANNEL VALUE             1..5, 0..15\n"
      "  eq CHANNEL BAND DB              1..5, 1..5, -12..12\n"
      "  preset activate|store N         1..8\n"
      "  radio tune N                    1..9\n"
      "  get power|central|volumes|routes|inputs|frequency|memories|scheduler|all\n"
      "  watch [ITEM]                    the items of get (default all), asked again at the\n"
      "                                  pacing rate; prints each value once and then every\n"
      "                                  change, until stopped\n"
      "  history [USER]                  the console's history, oldest first: time, user,\n"
      "                                  console, what, before, after (from the database\n"
      "                                  with DBChb=1, else OrvoHistorie.log beside Orvo.ini);\n"
      "                                  exit status 2 when the database cannot be read\n"
      "\n"
      "exit status: 0 every frame accepted; 1 the amplifier refused a frame; 2 a frame went\n"
      "unanswered or no connection could be made; 64 bad command line.\n");
}

}  // namespace orvo::ctl
