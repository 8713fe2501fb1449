#include "core/common/FileNames.h"

#include <QUrl>

namespace core {

bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        // "\" counts as a separator everywhere: a name saved on Linux may be
        // copied to a Windows machine later.
        if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    return true;
}

QString plainFileName(const QString& name, const QString& fallback)
{
    return isPlainFileName(name) ? name : fallback;
}

QString portableFileNamePart(const QString& text)
{
    QString part = text;
    for (QChar& c : part) {
        const ushort u = c.unicode();
        const bool allowed = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.'
            || u == '_' || u == '-';
        if (!allowed)
            c = QLatin1Char('_');
    }
    return part;
}

QString downloadFileName(const QUrl& url)
{
    return plainFileName(url.fileName(QUrl::FullyDecoded));
}

} // namespace core
