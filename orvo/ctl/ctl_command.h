#pragma once

#include "orvo/link/spinel_frame.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

namespace orvo::ctl {

// One frame the client sends: the instruction, its data and a name for messages.
struct CtlFrame {
  std::uint8_t inst = 0;
  ByteString data;
  QString name;
};

// A parsed command line.
struct CtlCommand {
  std::optional<QString> host;
  std::optional<quint16> port;
  std::optional<std::uint16_t> delay;
  bool help = false;
  // "watch": the frames (get requests) are sent again and again, and only values that changed
  // are printed, until the program is stopped.
  bool watch = false;
  // "history [USER]": the console's history file is printed (only USER's entries when given).
  bool history = false;
  QString historyUser;
  std::vector<CtlFrame> frames;  // in the order they are queued
};

// Parses the arguments after the program name; on a bad command line returns nothing and
// sets `error`.
std::optional<CtlCommand> ParseCtlCommand(const QStringList& args, QString& error);

QString CtlUsage();

// What a printed value is about, for telling a changed value from a repeated one: "volume 3"
// for "volume 3 40", "eq 2 3" for "eq 2 3 -4", "power" for "power on".
QString CtlValueKey(const QString& line);

}  // namespace orvo::ctl
