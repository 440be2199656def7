#pragma once

#include <QByteArray>
#include <QString>

namespace orvo {

// Windows-1250, the code page of the INI file, the database connection and the stored
// passwords. The five bytes the code page leaves undefined map to the control characters
// of the same value, so every byte string survives a round trip unchanged. Characters
// outside the code page encode as "?".
QByteArray toCp1250(const QString& text);
QString fromCp1250(const QByteArray& bytes);

}  // namespace orvo
