#include "core/firmware/ArchiveCompressor.h"

#include "core/common/FileUtils.h"

#include <QIODevice>

namespace core {

ArchiveCompressor::ArchiveCompressor(QObject* parent)
    : QObject(parent)
{
}

bool ArchiveCompressor::compressFile(QIODevice& source, QIODevice& destination, qint64 limit)
{
    _lastError.clear();
    return copyDeviceData(
        source, destination, &_lastError, [this] { return !isStopRequested(); }, {}, limit);
}

} // namespace core
