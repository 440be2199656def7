// orvo-sim: a simulated amplifier for trying and testing the console without the device.

#include "orvo/sim/sim_server.h"

#include "orvo/link/bounded_number.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// A signal handler gets no context argument, so the pipe has to be global: index 0 is the end the
// event loop watches, index 1 the end the handler writes to. Both stay -1 until pipe() succeeds in
// main, which installs the handlers only afterwards, so the handler has a real descriptor to write
// to.
int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char c = 1;
  // Nothing else is safe here; the event loop picks the byte up.
  [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], &c, 1);
}

// Returns the exit status so that main can end with "return usage(...)". 64 is the conventional
// status for a wrong command line, distinct from the 1 used when the socket or the pipe cannot be
// set up.
int usage(const QCommandLineParser& parser, const QString& message) {
  std::fprintf(stderr, "orvo-sim: %s\n\n%s", qPrintable(message), qPrintable(parser.helpText()));
  return 64;
}

// Option values may be written in decimal or with a 0x prefix (acknowledge bytes).
bool parseNumber(const QString& text, int lo, int hi, int& value) {
  return orvo::parseBoundedNumber(text, lo, hi, value, 0);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("orvo-sim"));

  QCommandLineParser parser;
  parser.setApplicationDescription(QStringLiteral(
      "Simulated amplifier: answers the console's frames over TCP.\n"
      "Prints \"listening on PORT\" as its first line; prints its state when stopped."));
  parser.addHelpOption();
  const QCommandLineOption portOpt({QStringLiteral("p"), QStringLiteral("port")},
                                   QStringLiteral("TCP port to listen on (0: any free port)."),
                                   QStringLiteral("PORT"), QStringLiteral("0"));
  const QCommandLineOption listenOpt(QStringLiteral("listen"),
                                     QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                     QStringLiteral("ADDRESS"), QStringLiteral("127.0.0.1"));
  const QCommandLineOption delayOpt(QStringLiteral("reply-delay"),
                                    QStringLiteral("Send every reply MS milliseconds late."),
                                    QStringLiteral("MS"), QStringLiteral("0"));
  const QCommandLineOption dropOpt(QStringLiteral("drop"),
                                   QStringLiteral("Ignore PERCENT of the frames received."),
                                   QStringLiteral("PERCENT"), QStringLiteral("0"));
  const QCommandLineOption ackOpt(QStringLiteral("ack"),
                                  QStringLiteral("Refuse every frame with this acknowledge byte."),
                                  QStringLiteral("BYTE"), QStringLiteral("0"));
  const QCommandLineOption onlyOpt(QStringLiteral("only"),
                                   QStringLiteral("Drop and refuse only frames of these instruction "
                                                  "codes (comma-separated, e.g. 0x41,0xA5)."),
                                   QStringLiteral("CODES"));
  const QCommandLineOption garbageOpt(QStringLiteral("garbage"),
                                      QStringLiteral("Send junk bytes before every reply."));
  const QCommandLineOption splitOpt(QStringLiteral("split"),
                                    QStringLiteral("Send every reply in two parts."));
  const QCommandLineOption twoOpt(QStringLiteral("two-in-one"),
                                  QStringLiteral("Hold every second reply back and send it "
                                                 "together with the next one."));
  const QCommandLineOption f65Opt(QStringLiteral("format65"),
                                  QStringLiteral("Answer with ASCII frames."));
  const QCommandLineOption verboseOpt({QStringLiteral("v"), QStringLiteral("verbose")},
                                      QStringLiteral("Print every frame received and sent."));
  parser.addOptions({portOpt, listenOpt, delayOpt, dropOpt, ackOpt, onlyOpt, garbageOpt, splitOpt, twoOpt,
                     f65Opt, verboseOpt});
  // parse() is used instead of process(), which would print its own message and exit by itself.
  // The price is that --help has to be handled by hand below; it goes to stdout with status 0,
  // while errors go to stderr.
  if (!parser.parse(QCoreApplication::arguments())) return usage(parser, parser.errorText());
  if (parser.isSet(QStringLiteral("help"))) {
    std::printf("%s", qPrintable(parser.helpText()));
    return 0;
  }
  // A stray word is refused rather than ignored: "orvo-sim 5000" would otherwise run on a free
  // port instead of port 5000.
  if (!parser.positionalArguments().isEmpty()) {
    return usage(parser, QStringLiteral("unexpected argument ") + parser.positionalArguments()[0]);
  }

  int port = 0;
  int ack = 0;
  orvo::sim::Faults faults;
  if (!parseNumber(parser.value(portOpt), 0, 65535, port)) {
    return usage(parser, QStringLiteral("bad port ") + parser.value(portOpt));
  }
  if (!parseNumber(parser.value(delayOpt), 0, 600000, faults.replyDelayMs)) {
    return usage(parser, QStringLiteral("bad reply delay ") + parser.value(delayOpt));
  }
  if (!parseNumber(parser.value(dropOpt), 0, 100, faults.dropPercent)) {
    return usage(parser, QStringLiteral("bad drop share ") + parser.value(dropOpt));
  }
  // Parsed into an int first, because parseNumber writes an int; the range check makes the later
  // narrowing to a byte lossless. The default 0 means that no frame is refused, so "--ack 0"
  // equals leaving the option out.
  if (!parseNumber(parser.value(ackOpt), 0, 255, ack)) {
    return usage(parser, QStringLiteral("bad acknowledge ") + parser.value(ackOpt));
  }
  faults.ack = static_cast<std::uint8_t>(ack);
  // Without --only the set stays empty, which the server takes as every instruction. "0x41, 0xA5"
  // sets bits 65 and 165, the blank being trimmed; a repeated code sets the same bit again. The
  // upper bound 255 matters because set() throws for a position outside the 256 bits.
  if (parser.isSet(onlyOpt)) {
    for (const QString& code : parser.value(onlyOpt).split(QLatin1Char(','))) {
      int inst = 0;
      if (!parseNumber(code.trimmed(), 0, 255, inst)) {
        return usage(parser, QStringLiteral("bad instruction code ") + code);
      }
      faults.only.set(static_cast<std::size_t>(inst));
    }
  }
  faults.garbage = parser.isSet(garbageOpt);
  faults.split = parser.isSet(splitOpt);
  faults.twoInOne = parser.isSet(twoOpt);
  faults.format65 = parser.isSet(f65Opt);
  // This constructor parses numeric addresses and does no name lookup, so a host name such as
  // "localhost" gives a null address and is refused here.
  const QHostAddress address(parser.value(listenOpt));
  if (address.isNull()) {
    return usage(parser, QStringLiteral("bad address ") + parser.value(listenOpt));
  }

  orvo::sim::SimServer server(faults, parser.isSet(verboseOpt));
  if (!server.listen(address, static_cast<quint16>(port))) {
    std::fprintf(stderr, "orvo-sim: cannot listen on %s:%d: %s\n",
                 qPrintable(address.toString()), port, qPrintable(server.errorString()));
    return 1;
  }

  // The order from here on matters: the pipe must exist before the notifier watches it, and both
  // before a handler can write to it.
  if (::pipe(signalPipe) != 0) {
    std::perror("orvo-sim: pipe");
    return 1;
  }
  QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&notifier, &QSocketNotifier::activated, &app, [&] {
    // The byte has to be taken out, or the descriptor would stay readable and the notifier would
    // fire again. Its value means nothing. quit() makes exec() return, so the state is still
    // printed on a signal.
    char c = 0;
    [[maybe_unused]] const ssize_t n = ::read(signalPipe[0], &c, 1);
    QCoreApplication::quit();
  });
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  // Until these calls take effect, the signals keep their default action, which ends the process
  // without printing the state.
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);

  // Printed once the server listens and the handlers are in place, so a parent process may connect
  // or send a signal as soon as it reads the line. The port comes from the server, not the option,
  // because with port 0 the system picks the number.
  std::printf("listening on %u\n", static_cast<unsigned>(server.port()));
  // stdout is fully buffered when it is a pipe; without the flush a waiting parent would not see
  // the line.
  std::fflush(stdout);
  const int rc = QCoreApplication::exec();
  // The event loop has ended, so no further request can change the model while it is being
  // described.
  std::printf("state\n%s", server.model().describe().c_str());
  std::fflush(stdout);
  return rc;
}
