#include "core/common/FileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>
#include <cstring>
#include <limits>

#ifdef Q_OS_WIN
#include <QDir>
#include <string>
#include <system_error>
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace core {
namespace {

constexpr qint64 kBlockSize = 16384;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

bool copyDeviceData(QIODevice& source, QIODevice& destination, QString* error, const std::function<bool()>& proceed,
                    const std::function<bool()>& afterBlock, qint64 limit)
{
    const bool bounded = limit >= 0;
    QByteArray block;
    while (bounded ? limit > 0 : !source.atEnd()) {
        if (proceed && !proceed())
            return false;
        block.resize(kBlockSize);
        const qint64 count = source.read(block.data(), bounded ? qMin(limit, kBlockSize) : kBlockSize);
        if (count < 0) {
            setError(error, source.errorString());
            return false;
        }
        if (count == 0) {
            if (bounded)
                return true;
            setError(error, QStringLiteral("unexpected end of data"));
            return false;
        }
        if (bounded)
            limit -= count;
        // A device may take less than offered; the rest is written too, so a
        // short write never drops bytes silently.
        qint64 written = 0;
        while (written < count) {
            const qint64 step = destination.write(block.constData() + written, count - written);
            if (step <= 0) {
                setError(error, destination.errorString());
                return false;
            }
            written += step;
        }
        if (afterBlock && !afterBlock())
            return false;
    }
    return true;
}

bool pathEntryExists(const QString& path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

QString makeUniqueFilePath(const QString& path)
{
    return makeUniqueFilePath(path, {});
}

QString makeUniqueFilePath(const QString& path, const std::function<bool(const QString&)>& isTaken)
{
    const auto taken = [&isTaken](const QString& candidate) {
        return pathEntryExists(candidate) || (isTaken && isTaken(candidate));
    };
    if (!taken(path))
        return path;
    const QFileInfo info(path);
    const QString suffix = info.isDir() ? QString() : QLatin1Char('.') + info.suffix();
    // Concatenated, not QString::arg: a "%1" inside the name must stay as it is.
    const QString prefix = info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(" (");
    const QString tail = QLatin1Char(')') + suffix;
    for (quint32 i = 1;; ++i) {
        const QString candidate = prefix + QString::number(i) + tail;
        if (!taken(candidate))
            return candidate;
        if (i == (std::numeric_limits<quint32>::max)())
            return {};
    }
}

bool moveWithoutReplacing(const QString& from, const QString& to, QString* reason)
{
#ifdef Q_OS_WIN
    // Without MOVEFILE_REPLACE_EXISTING an entry at `to` makes it fail.
    const std::wstring source = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring target = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(source.c_str(), target.c_str(), 0))
        return true;
    setError(reason, QString::fromStdString(std::system_category().message(static_cast<int>(GetLastError()))));
    return false;
#else
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#if defined(Q_OS_LINUX) && defined(RENAME_NOREPLACE)
    if (::renameat2(AT_FDCWD, source.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) == 0)
        return true;
    const int renameError = errno;
    // Refused by the kernel or the file system, not because of an entry at `to`.
    if (renameError != EINVAL && renameError != ENOSYS && renameError != ENOTSUP) {
        setError(reason, QString::fromLocal8Bit(std::strerror(renameError)));
        return false;
    }
#endif
    // link() never replaces an entry and never follows one at `to`.
    if (::link(source.constData(), target.constData()) != 0) {
        setError(reason, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    ::unlink(source.constData());
    return true;
#endif
}

QString printableName(const QString& name)
{
    QString text;
    text.reserve(name.size());
    for (const QChar c : name) {
        const ushort u = c.unicode();
        if (u == '\\')
            text += QStringLiteral("\\\\");
        else if (u == '\n')
            text += QStringLiteral("\\n");
        else if (u == '\r')
            text += QStringLiteral("\\r");
        else if (u == '\t')
            text += QStringLiteral("\\t");
        else if (u < 0x20)
            text += QStringLiteral("\\x%1").arg(u, 2, 16, QLatin1Char('0'));
        else
            text += c;
    }
    return text;
}

} // namespace core
