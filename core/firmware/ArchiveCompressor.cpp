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
    if (limit < 0)
        return copyDeviceData(source, destination, &_lastError, [this] { return !isStopRequested(); }, {});
    constexpr qint64 kBlockSize = 16384;
    if (_block.size() != kBlockSize)
        _block.resize(kBlockSize);
    for (qint64 left = limit; left > 0;) {
        if (isStopRequested())
            return false;
        const qint64 count = source.read(_block.data(), qMin(left, kBlockSize));
        if (count < 0) {
            _lastError = source.errorString();
            return false;
        }
        if (count == 0)
            return true; // cut shorter since it was opened
        if (destination.write(_block.constData(), count) != count) {
            _lastError = destination.errorString();
            return false;
        }
        left -= count;
    }
    return true;
}

} // namespace core
