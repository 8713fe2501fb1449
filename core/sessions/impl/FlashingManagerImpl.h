#pragma once

#include "clients/CallTimings.h"
#include "clients/DeviceControllerClient.h"
#include "clients/FlashControllerClient.h"
#include "core/common/FlashingManager.h"
#include "core/common/UsbDeviceLocation.h"
#include "core/sessions/impl/MonitorsList.h"
#include "core/sessions/impl/ResultsQueue.h"
#include "core/shell/PortMapping.h"
#include "svc/ServiceManager.h"

#include <QLoggingCategory>
#include <QMap>
#include <QMetaObject>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

namespace core {
class FlasherMonitor;
}

namespace core::impl {

class DevicePresenceChecker;
class FlasherMonitorFactory;

// What a flashing manager is made with.
struct FlashingManagerConfig {
    // Written by sessions unless setFirmwareImagePath gives another; may be empty.
    QString firmwareImagePath;
    FlashingManager::ActionType actionType = FlashingManager::ActionType::Unspecified;
    FlashingManager::DeviceType deviceType = FlashingManager::DeviceType::NoDevice;
    qint64 presenceCheckIntervalMs = 100;
    // "FlashingManager", one per manager, shared with its monitors list.
    std::shared_ptr<QLoggingCategory> category;
};

// Counts the finished-device reports still running on the pool, so that a
// shutdown can let them reach the device controller before stopping it.
// Shared with the reports themselves, which may outlive the manager.
class FinishedDeviceReports;

// Owns one flashing-session set: the services, the device-controller client,
// the presence checker, the monitors and results, the port numbers. Lives on
// the GUI thread; only the finished-device reports run on the global pool.
class FlashingManagerImpl : public FlashingManager
{
    Q_OBJECT
public:
    FlashingManagerImpl(std::unique_ptr<svc::ServiceManager> serviceManager, FlashingManagerConfig config,
                        QObject* parent = nullptr);
    ~FlashingManagerImpl() override;

    QList<QObject*> monitors() const override;
    FlashingResult currentFlashingResult() const override;
    BarcodeFilter* barcodeFilter() const override;
    QString deviceControllerError() const override;

    bool start() override;
    void shutdown() override;
    void switchCurrentResult(unsigned portNumber) override;
    QString getCurrentLogFile() const override;
    void setFirmwareImagePath(const QString& path) override;

    static clients::FlashControllerClient::WorkMode workModeFor(ActionType action);

    // The waits of the clients made from now on, and the stop's grace.
    clients::CallTimings callTimings() const { return _timings; }
    void setCallTimings(const clients::CallTimings& timings) { _timings = timings; }

private slots:
    void _startNewFlashingSession(clients::UsbDeviceLocation devLocation);
    void _prepareToStartNewSession(clients::UsbDeviceLocation devLocation, QString specifiedDevType);
    void _onDevControllerStateChanged(clients::ServiceClient::ClientState state);
    void _trackInvalidPlugDevice(clients::UsbDeviceLocation location);

private:
    const QLoggingCategory& _log() const { return *_config.category; }

    void _connectDeviceControllerClient();
    void _createDevicePresenceChecker();
    void _stopPresenceChecker();
    // Cuts the connections of the running set and makes anything already
    // queued by it stale.
    void _detachRunningSet();

    quint32 _portNumberFor(const clients::UsbDeviceLocation& location);
    void _savePortMapping();
    std::unique_ptr<clients::FlashControllerClient>
    _makeFlashControllerClient(const QString& channel, const clients::UsbDeviceLocation& location) const;
    void _watchMonitor(FlasherMonitor* monitor);
    void _onMonitorFinished(FlasherMonitor* monitor, const FlashingResult& result);
    // A service process that ended ends its client's wait for the connection.
    void _onServiceStateChanged(const svc::ServiceId& id, svc::ServiceManager::ServiceState state);
    // The flash jobs are asked to stop at once and waited for together;
    // results they fetched meanwhile are reported.
    void _stopFlashJobs();
    void _stopDeviceController();
    void _handleFinishedDevice(const FlashingResult& result);
    bool _allMonitorsFinished() const;

    std::shared_ptr<clients::DeviceControllerClient> _deviceControllerClient;
    std::unique_ptr<svc::ServiceManager> _serviceManager;
    MonitorsList _monitorsList;
    ResultsQueue _resultsQueue;
    FlashingManagerConfig _config;
    std::unique_ptr<BarcodeFilter> _barcodeFilter;
    // Shared with finished-device reports that are still running.
    std::shared_ptr<DevicePresenceChecker> _presenceChecker;
    QMap<quint32, QString> _logFiles;
    PortMapping _portNumbers;
    std::unique_ptr<FlasherMonitorFactory> _monitorFactory;
    QString _specifiedDeviceType;
    QString _firmwareImagePathOverride;
    clients::UsbDeviceLocation _pendingLocation;

    // The job of each port's latest session, for a result whose client is gone.
    QMap<quint32, clients::FlashJobParams> _sessionJobs;
    std::shared_ptr<FinishedDeviceReports> _reports;
    // Bumped by every start and shutdown; a queued event of an older set is
    // dropped when it arrives.
    quint64 _generation = 0;
    bool _started = false;
    // Set while a shutdown runs; a receiver that shuts down again meanwhile
    // changes nothing.
    bool _shuttingDown = false;
    QVector<QMetaObject::Connection> _setConnections;
    // Services whose process ended since they were last started.
    QSet<int> _endedServices;
    clients::CallTimings _timings;
};

} // namespace core::impl
