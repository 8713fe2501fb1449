#include "core/firmware/ArchiveCompressor.h"

#include "core/common/FileUtils.h"

#include <QIODevice>

namespace core {

ArchiveCompressor::ArchiveCompressor(QObject* parent)
    : QObject(parent)
{
}

bool ArchiveCompressor::compressFile(QIODevice& source, QIODevice& destination)
{
    _lastError.clear();
    return copyDeviceData(source, destination, &_lastError, [this] { return !isStopRequested(); }, {});
}

} // namespace core
