#pragma once

#include <QString>

namespace core {

// POSIX single quoting: the shell hands the word over literally, whatever it holds.
inline QString shellQuote(const QString& word)
{
    QString quoted = word;
    quoted.replace(QLatin1Char('\''), QLatin1String("'\\''"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

} // namespace core
