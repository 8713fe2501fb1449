#pragma once

#include "core/common/UsbDeviceLocation.h"

#include <QMutex>
#include <QObject>
#include <QSet>

#include <atomic>
#include <memory>

class QTimer;

namespace clients {
class DeviceControllerClient;
}

namespace core::impl {

// Polls the device controller for the devices that finished and reports
// each one that is gone, once. Lives on a thread of its own: init, shutdown,
// the polls and both signals run there; trackLocation may be called from
// any thread.
class DevicePresenceChecker : public QObject
{
    Q_OBJECT
public:
    DevicePresenceChecker(std::shared_ptr<clients::DeviceControllerClient> client, int intervalMs);
    ~DevicePresenceChecker() override;

    // False, changing nothing, when the location (by port path) is watched.
    bool trackLocation(const clients::UsbDeviceLocation& location);
    bool isTracked(const clients::UsbDeviceLocation& location) const;
    int trackedCount() const;
    // Whether the poll timer runs; read on the checker's thread, or once it
    // has ended.
    bool isPolling() const;

    // From any thread: the poll in flight ends at once, reporting nothing,
    // and no later poll asks the controller. For a stop of the owner.
    void requestStop();

signals:
    void deviceUnplugged(clients::UsbDeviceLocation devLocation);
    void deviceUnpluggedTestbedPresent(clients::UsbDeviceLocation devLocation);

public slots:
    void init();
    void shutdown();

private slots:
    void _checkAllDevicesPresence();

private:
    const std::shared_ptr<clients::DeviceControllerClient> _client;
    // Guarded by _mutex, which is never held across a remote call: a
    // location handed over during a slow poll is added at once and polled
    // from the next round.
    QSet<clients::UsbDeviceLocation> _trackedLocations;
    mutable QMutex _mutex;
    QTimer* _timer = nullptr;
    const int _intervalMs;
    std::atomic_bool _stopRequested{false};
};

} // namespace core::impl
