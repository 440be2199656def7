#pragma once

#include <QString>
#include <array>

#include "orvo/link/spinel_frame.h"

namespace orvo {

// The radio memories and the weekly scheduler as the settings dialog shows them (texts as
// typed) and as the amplifier stores them (the DATA of InstStoreRadioMemories and
// InstStoreScheduler). A cell that cannot be read stops the whole store: nothing is sent and
// the caller names the cell to the administrator.

inline constexpr int kSchedulerDays = 7;

struct RadioPametiText {
  std::array<QString, 9> frekvence;  // "Frekvence" of memories 1..9, e.g. "104.8"
  std::array<bool, 9> stereo{};
};

struct PlanovacText {
  bool vProvozu = false;       // "Plánovač v provozu"
  std::array<QString, 7> od;   // "Zapnuto Od", Monday .. Sunday, e.g. "7:45"
  std::array<QString, 7> do_;  // "Zapnuto Do"
};

// The cell that could not be read: index 0-based (memory or day), column 0 = "Zapnuto Od",
// 1 = "Zapnuto Do" (always 0 for a frequency), and the text it held.
struct NectenaBunka {
  int index = -1;
  int sloupec = 0;
  QString text;
};

// A frequency typed as a decimal number with "." as separator, 0 <= f < 256 (whole megahertz
// travel in one byte). False for anything else, the empty text included.
bool ctiFrekvenci(const QString& text, double& megahertz);
// A time of day "H:MM" or "H:MM:SS" (hours 0..23, minutes and seconds 0..59), blanks around
// it ignored; minutes are truncated to a multiple of 10. False for anything else.
bool ctiCas(const QString& text, int& hodina, int& minuta);

// DATA of InstStoreRadioMemories: for memories 1..9 the number, whole megahertz, hundredths
// and the flags byte (bit 0 = stereo). False with the unreadable cell in *chyba.
bool pametiData(const RadioPametiText& p, ByteString& data, NectenaBunka* chyba);
// DATA of InstStoreScheduler: the running flag 0xFF / 0x00, then per day 1..7 the day number
// and both times. False with the unreadable cell in *chyba.
bool planovacData(const PlanovacText& p, ByteString& data, NectenaBunka* chyba);

// The message that names an unreadable cell, for the administrator.
QString zpravaFrekvence(const NectenaBunka& b);
QString zpravaCasu(const NectenaBunka& b);

// Captions of the scheduler's rows, Monday first.
const std::array<QString, 7>& nazvyDnu();

}  // namespace orvo
