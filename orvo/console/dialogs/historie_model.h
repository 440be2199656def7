#pragma once

#include <QByteArray>
#include <QList>

#include "orvo/config/audit_trail.h"

namespace orvo {

// The entries as CSV for a spreadsheet: UTF-8 with a byte order mark, ";" between fields, every
// field in quotes (a quote doubled), a header line "Čas;Uživatel;Konzole;Změna;Před;Po".
QByteArray historieCsv(const QList<AuditZaznam>& zaznamy);

}  // namespace orvo
