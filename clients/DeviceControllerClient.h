#pragma once

#include "clients/ClientEnums.h"
#include "clients/ServiceClient.h"
#include "core/common/UsbDeviceLocation.h"

#include <chrono>

namespace clients {

// The answer of a presence check.
struct PresenceInfo {
    bool devicePresent = false;
    bool testbedPresent = false;
};

// The device controller: told what to look for, it reports plugs and
// unplugs on a stream, answers presence checks and takes finished devices.
// Shared by the flashing manager and its presence checker.
class DeviceControllerClient : public ServiceClient
{
    Q_OBJECT
public:
    explicit DeviceControllerClient(QObject* parent = nullptr);
    ~DeviceControllerClient() override;

    ProductName productName() const;
    DeviceMode deviceMode() const;

    // Only before start: the start job sends these.
    void setDeviceInfo(ProductName productName, DeviceMode deviceMode);
    // Opens the plug-event stream; only once the client is Running.
    void requestWatching();

    // From any thread: the presence checks in flight end now and later ones
    // at once, answering nothing present and changing no state. For a stop.
    virtual void cancelPresenceChecks() { }
    // From any thread: the finished-device reports in flight end now and
    // later ones at once; they are logged and change no state. For a stop.
    virtual void cancelFinishedDeviceReports() { }
    // The stop's Shutdown call ends by this deadline (else its own grace),
    // yet never has less than the stop's reserve.
    virtual void setStopDeadline(std::chrono::steady_clock::time_point deadline) { Q_UNUSED(deadline) }

signals:
    void devicePlugged(clients::UsbDeviceLocation location, QString specifiedDevType = QString());
    void testbedPlugged(clients::UsbDeviceLocation location);
    void testbedUnplugged(clients::UsbDeviceLocation location);
    void invalidPlugOccurred(clients::UsbDeviceLocation location);

public slots:
    // Synchronous, on the caller's thread.
    virtual clients::PresenceInfo checkDevicePresence(clients::UsbDeviceLocation location) = 0;
    virtual void handleFinishedDevice(clients::UsbDeviceLocation location, bool success) = 0;

protected:
    virtual void doWatch() = 0;

private:
    ProductName _productName = ProductName::Unspecified;
    DeviceMode _deviceMode = DeviceMode::Unspecified;
};

} // namespace clients
