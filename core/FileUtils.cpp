#include "core/FileUtils.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <limits>

namespace core {
namespace {

constexpr qint64 kBlockSize = 16384;

void setError(QString* error, const QString& text)
{
    if (error)
        *error = text;
}

} // namespace

bool copyDeviceData(QIODevice& source, QIODevice& destination, QString* error,
                    const std::function<bool()>& proceed, const std::function<bool()>& afterBlock)
{
    QByteArray block;
    while (!source.atEnd()) {
        if (proceed && !proceed())
            return false;
        block.resize(kBlockSize);
        const qint64 count = source.read(block.data(), kBlockSize);
        if (count < 0) {
            setError(error, source.errorString());
            return false;
        }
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

QString makeUniqueFilePath(const QString& path)
{
    return makeUniqueFilePath(path, {});
}

QString makeUniqueFilePath(const QString& path, const std::function<bool(const QString&)>& isTaken)
{
    const auto taken = [&isTaken](const QString& candidate) {
        return QFile::exists(candidate) || (isTaken && isTaken(candidate));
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
        if (i == std::numeric_limits<quint32>::max())
            return {};
    }
}

} // namespace core
