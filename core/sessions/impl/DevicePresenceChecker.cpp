#include "core/sessions/impl/DevicePresenceChecker.h"

#include "clients/DeviceControllerClient.h"

#include <QDebug>
#include <QMutexLocker>
#include <QTimer>

namespace core::impl {

DevicePresenceChecker::DevicePresenceChecker(std::shared_ptr<clients::DeviceControllerClient> client, int intervalMs)
    : QObject(nullptr)
    , _client(std::move(client))
    , _intervalMs(intervalMs)
{
    clients::registerUsbDeviceLocationMetaType();
}

DevicePresenceChecker::~DevicePresenceChecker()
{
    delete _timer;
}

bool DevicePresenceChecker::trackLocation(const clients::UsbDeviceLocation& location)
{
    QMutexLocker lock(&_mutex);
    if (_trackedLocations.contains(location))
        return false;
    _trackedLocations.insert(location);
    return true;
}

bool DevicePresenceChecker::isTracked(const clients::UsbDeviceLocation& location) const
{
    QMutexLocker lock(&_mutex);
    return _trackedLocations.contains(location);
}

int DevicePresenceChecker::trackedCount() const
{
    QMutexLocker lock(&_mutex);
    return _trackedLocations.size();
}

bool DevicePresenceChecker::isPolling() const
{
    return _timer && _timer->isActive();
}

void DevicePresenceChecker::requestStop()
{
    _stopRequested = true;
    if (_client)
        _client->cancelPresenceChecks();
}

void DevicePresenceChecker::init()
{
    delete _timer;
    _timer = new QTimer(this);
    _timer->setInterval(_intervalMs);
    connect(_timer, &QTimer::timeout, this, &DevicePresenceChecker::_checkAllDevicesPresence);
    _timer->start();
}

void DevicePresenceChecker::shutdown()
{
    if (!_timer)
        return;
    _timer->stop();
    delete _timer;
    _timer = nullptr;
}

void DevicePresenceChecker::_checkAllDevicesPresence()
{
    if (!_client || _stopRequested)
        return;
    QList<clients::UsbDeviceLocation> watched;
    {
        QMutexLocker lock(&_mutex);
        watched = _trackedLocations.values();
    }

    for (const clients::UsbDeviceLocation& location : watched) {
        clients::PresenceInfo presence;
        if (_client->state() == clients::ServiceClient::Running) {
            presence = _client->checkDevicePresence(location);
        } else {
            qCWarning(_client->loggingCategory)
                << "Failed to check device or testbed availability. Service is not running.";
        }
        // A check cut off by the stop is no unplug.
        if (_stopRequested)
            return;
        if (presence.devicePresent)
            continue;

        {
            QMutexLocker lock(&_mutex);
            // Only polls remove, and they do not overlap; still, a location
            // that is no longer here is not reported a second time.
            if (!_trackedLocations.remove(location))
                continue;
        }
        if (presence.testbedPresent)
            emit deviceUnpluggedTestbedPresent(location);
        else
            emit deviceUnplugged(location);
    }
}

} // namespace core::impl
