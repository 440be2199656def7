#pragma once

#include <QDate>
#include <QList>
#include <QString>

#include "orvo/config/audit_log.h"

namespace orvo {

// What the "Historie" dialog shows: the entries that pass its filters, newest first.
struct HistorieFiltr {
  QString uzivatel;  // empty: every user
  int vystup = 0;    // 1..16: only changes of that output; 0: every entry
  QDate od;          // invalid: no lower bound
  QDate do_;         // invalid: no upper bound (the whole day counts)
};

QList<AuditZaznam> filtrujHistorii(const QList<AuditZaznam>& vse, const HistorieFiltr& f);

// The entries as CSV for a spreadsheet: UTF-8 with a byte order mark, ";" between fields, every
// field in quotes (a quote doubled), a header line "Čas;Uživatel;Konzole;Změna;Před;Po".
QByteArray historieCsv(const QList<AuditZaznam>& zaznamy);

}  // namespace orvo
