#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <vector>

namespace devlib::native::mountinfo {

struct Mount {
    quint32 major = 0;
    quint32 minor = 0;
    QString mountPoint;
    QString source;
};

// The lines of /proc/<pid>/mountinfo in file order; malformed lines are skipped.
std::vector<Mount> parse(const QByteArray& text);

// Undoes the kernel's octal escapes (\040 for a blank and so on).
QString unescape(const QByteArray& field);

} // namespace devlib::native::mountinfo
