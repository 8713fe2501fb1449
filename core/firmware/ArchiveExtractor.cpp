#include "core/firmware/ArchiveExtractor.h"

#include "core/common/FileUtils.h"

#include <QIODevice>

namespace core {

ArchiveExtractor::ArchiveExtractor(QObject* parent)
    : QObject(parent)
{
}

bool ArchiveExtractor::extractFile(QIODevice& source, QIODevice& destination)
{
    _lastError.clear();
    return copyDeviceData(
        source, destination, &_lastError, [this] { return !isStopRequested(); },
        [this, &source] {
            emit fileExtractionProgress(source.pos());
            return true;
        });
}

} // namespace core
