/*
 * Turns the text of the mount table into records of device number, mount point and source. Each
 * line is split at blanks before its fields are unescaped, since an escaped blank would otherwise
 * split a path in two.
 */
#include "devlib/native/linux/Mountinfo.h"

#include <QList>

namespace devlib::native::mountinfo {

QString unescape(const QByteArray& field)
{
    QByteArray out;
    out.reserve(field.size());
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const QByteArray digits = field.mid(i + 1, 3);
            bool ok = false;
            const int value = digits.toInt(&ok, 8);
            // Three octal digits make one byte, so \040 gives 32, a blank. Values from 256 up do
            // not fit a byte and are copied unchanged.
            if (ok && digits.size() == 3 && value < 256) {
                out.append(char(value));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

std::vector<Mount> parse(const QByteArray& text)
{
    std::vector<Mount> mounts;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        // id parent major:minor root mountpoint options [optional...] - fstype source superopts
        if (fields.size() < 10)
            continue;
        // The optional fields vary in number, so the dash is searched from index 6. With one
        // optional field it stands at 7 and the source at 9; with none, at 6 and 8.
        const int separator = fields.indexOf("-", 6);
        if (separator < 0 || separator + 2 >= fields.size())
            continue;
        const QList<QByteArray> numbers = fields[2].split(':');
        if (numbers.size() != 2)
            continue;
        bool majorOk = false;
        bool minorOk = false;
        Mount mount;
        mount.major = numbers[0].toUInt(&majorOk);
        mount.minor = numbers[1].toUInt(&minorOk);
        if (!majorOk || !minorOk)
            continue;
        mount.mountPoint = unescape(fields[4]);
        mount.source = unescape(fields[separator + 2]);
        mounts.push_back(mount);
    }
    return mounts;
}

} // namespace devlib::native::mountinfo
