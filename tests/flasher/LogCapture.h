#pragma once

// Collects the records of this process while it lives, formatted as the
// program's own handler formats them (without the time).

#include <QString>
#include <QStringList>

class LogCapture
{
public:
    LogCapture();
    ~LogCapture();
    QStringList records() const;
    bool contains(const QString& text) const;
};
