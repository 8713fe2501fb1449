#include "clients/DeviceControllerClient.h"

#include <QDebug>

namespace clients {

DeviceControllerClient::DeviceControllerClient(QObject* parent)
    : ServiceClient(parent)
{
}

DeviceControllerClient::~DeviceControllerClient() = default;

ProductName DeviceControllerClient::productName() const
{
    return _productName;
}

DeviceMode DeviceControllerClient::deviceMode() const
{
    return _deviceMode;
}

void DeviceControllerClient::setDeviceInfo(ProductName productName, DeviceMode deviceMode)
{
    if (state() != Pending) {
        qCWarning(loggingCategory()) << "Could not set device info. Device info should be set before service start";
        return;
    }
    _productName = productName;
    _deviceMode = deviceMode;
}

void DeviceControllerClient::requestWatching()
{
    if (state() != Running) {
        qCWarning(loggingCategory()) << "Cannot request watching before the start";
        return;
    }
    doWatch();
}

} // namespace clients
