#include "core/firmware/FirmwareProcessingContext.h"

namespace core {

FirmwareProcessingContext::FirmwareProcessingContext(QObject* parent)
    : QObject(parent)
{
}

void FirmwareProcessingContext::setProcessingFlag(Option flag, bool on)
{
    if (flag == NoOptions) {
        if (on)
            _options = NoOptions;
        return;
    }
    if (on)
        _options |= flag;
    else
        _options &= ~flag;
}

void FirmwareProcessingContext::setCurrentFwVersion(const QString& version)
{
    if (version == _currentFwVersion)
        return;
    _currentFwVersion = version;
    emit currentFwVersionChanged();
}

void FirmwareProcessingContext::init(FlashingManager::DeviceType deviceType)
{
    _deviceType = deviceType;
}

} // namespace core
