#include "core/sessions/impl/FlashingManagerImpl.h"

#include "clients/ClientEnums.h"
#include "clients/impl/DeviceControllerClientImpl.h"
#include "clients/impl/FlashControllerClientImpl.h"
#include "core/common/AppProperty.h"
#include "core/common/DeviceTypeKeys.h"
#include "core/common/EnumKey.h"
#include "core/common/FlashingSessionResult.h"
#include "core/common/UtcTimestamp.h"
#include "core/sessions/FlasherMonitor.h"
#include "core/sessions/impl/BarcodeFilterDummy.h"
#include "core/sessions/impl/DevicePresenceChecker.h"
#include "core/sessions/impl/FlasherMonitorFactory.h"
#include "core/shell/AppSettings.h"
#include "svc/ServiceManager.h"

#include <QDir>
#include <QMetaEnum>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace core::impl {

class FinishedDeviceReports
{
public:
    void begin()
    {
        std::lock_guard<std::mutex> lock(_mutex);
        ++_running;
    }

    void end()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            --_running;
        }
        _idle.notify_all();
    }

    // True when none is left running by the deadline.
    bool waitUntilIdle(std::chrono::steady_clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(_mutex);
        return _idle.wait_until(lock, deadline, [this] { return _running == 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _idle;
    int _running = 0;
};

namespace {

constexpr qint64 kFlashControllerPollIntervalMs = 100;
// How long a cancelled finished-device report may take to return.
constexpr std::chrono::milliseconds kReportEndMs(100);
constexpr int kDeviceControllerId = 0;

// The device controller's client lives on the GUI thread but may be let go
// last by a finished-device report on a pool thread; it must then be deleted
// on its own thread.
void deleteOnOwnThread(clients::DeviceControllerClient* client)
{
    if (client->thread() == QThread::currentThread())
        delete client;
    else
        client->deleteLater();
}

// The client's own category name, for the records the client's users write.
const QLoggingCategory& deviceControllerClientCategory()
{
    static const QLoggingCategory category("DeviceControllerClient");
    return category;
}

std::shared_ptr<QLoggingCategory> ensureCategory(FlashingManagerConfig& config)
{
    if (!config.category)
        config.category = std::make_shared<QLoggingCategory>("FlashingManager");
    return config.category;
}

clients::ProductName productFor(FlashingManager::DeviceType deviceType)
{
    bool ok = false;
    const QByteArray key = deviceTypeToKey(deviceType).toLatin1();
    const int value = QMetaEnum::fromType<clients::ProductName>().keyToValue(key.constData(), &ok);
    return ok ? static_cast<clients::ProductName>(value) : clients::ProductName::Unspecified;
}

// Read once: the version does not change during a run.
QString flasherVersion()
{
    static const QString version = appProperty(FlasherVersion);
    return version;
}

} // namespace

FlashingManagerImpl::FlashingManagerImpl(std::unique_ptr<svc::ServiceManager> serviceManager,
                                         FlashingManagerConfig config, QObject* parent)
    : FlashingManager(parent)
    , _serviceManager(std::move(serviceManager))
    , _monitorsList(ensureCategory(config))
    , _config(std::move(config))
    , _reports(std::make_shared<FinishedDeviceReports>())
{
    registerResultMetaTypes();
    clients::registerUsbDeviceLocationMetaType();
    qRegisterMetaType<clients::ServiceClient::ClientState>();

    connect(&_monitorsList, &MonitorsList::updated, this, &FlashingManager::monitorsUpdated);
    connect(&_resultsQueue, &ResultsQueue::updated, this, &FlashingManager::flashingResultChanged);

    _barcodeFilter = std::make_unique<BarcodeFilterDummy>();
    emit barcodeFilterCreated();

    AppSettings* settings = AppSettings::instance();
    if (settings->portMappingCacheEnabled())
        _portNumbers = settings->mappedPorts;

    _monitorFactory = std::make_unique<FlasherMonitorFactory>(deviceTypeToKey(_config.deviceType));

    if (_serviceManager)
        connect(_serviceManager.get(), &svc::ServiceManager::serviceStateChanged, this,
                &FlashingManagerImpl::_onServiceStateChanged);

    connect(
        this, &FlashingManager::startFlashing, this,
        [this] {
            const clients::UsbDeviceLocation location = _pendingLocation;
            _startNewFlashingSession(location);
        },
        Qt::DirectConnection);
}

FlashingManagerImpl::~FlashingManagerImpl()
{
    shutdown();
    // The members it would report to go before it does.
    if (_serviceManager)
        _serviceManager->disconnect(this);
    // The client may still be held by a report on the pool; it must not call
    // back into a manager that is gone.
    if (_deviceControllerClient)
        _deviceControllerClient->disconnect(this);
}

QList<QObject*> FlashingManagerImpl::monitors() const
{
    return _monitorsList.monitors();
}

FlashingResult FlashingManagerImpl::currentFlashingResult() const
{
    return _resultsQueue.isEmpty() ? FlashingResult() : _resultsQueue.front();
}

BarcodeFilter* FlashingManagerImpl::barcodeFilter() const
{
    return _barcodeFilter.get();
}

QString FlashingManagerImpl::deviceControllerError() const
{
    if (!_deviceControllerClient)
        return QString();
    return _deviceControllerClient->errorMessage() + QLatin1Char(':') + _deviceControllerClient->errorDetails();
}

bool FlashingManagerImpl::start()
{
    if (_started) {
        qCWarning(_log) << "The flashing manager is already started; it must be shut down first";
        return false;
    }

    const svc::ServiceId serviceId{kDeviceControllerId, QStringLiteral("DeviceController"), QString()};
    _endedServices.remove(kDeviceControllerId);
    const QString channel = _serviceManager->startService(serviceId, svc::ServiceType::DeviceController).first;
    if (channel.isEmpty()) {
        qCWarning(_log) << "Can not boot deviceController";
        return false;
    }
    // From here on a shutdown has something to stop.
    _started = true;
    ++_generation;

    auto* client = new clients::impl::DeviceControllerClientImpl(channel);
    client->setCallTimings(_timings);
    _deviceControllerClient = std::shared_ptr<clients::DeviceControllerClient>(client, deleteOnOwnThread);

    const clients::ProductName product = productFor(_config.deviceType);
    const clients::DeviceMode mode
        = _config.actionType == ActionType::Testing ? clients::DeviceMode::Test : clients::DeviceMode::Flash;
    if (product == clients::ProductName::Unspecified) {
        qCCritical(_log).noquote() << QStringLiteral("DeviceInfo{ product: %1; mode: %2 }")
                                          .arg(static_cast<int>(product))
                                          .arg(static_cast<int>(mode))
                                   << "is invalid";
        return false;
    }
    _deviceControllerClient->setDeviceInfo(product, mode);
    _connectDeviceControllerClient();

    const bool started = _deviceControllerClient->start();
    // Its process may have ended before the client was there to hear it.
    if (_endedServices.contains(kDeviceControllerId))
        _deviceControllerClient->endConnectionWait();
    if (started)
        _createDevicePresenceChecker();
    return started;
}

void FlashingManagerImpl::_onServiceStateChanged(const svc::ServiceId& id, svc::ServiceManager::ServiceState state)
{
    switch (state) {
    case svc::ServiceManager::Finished:
    case svc::ServiceManager::Crashed:
    case svc::ServiceManager::FailedToStart:
        break;
    default:
        return;
    }
    _endedServices.insert(id.id);
    if (id.id == kDeviceControllerId) {
        if (_deviceControllerClient)
            _deviceControllerClient->endConnectionWait();
        return;
    }
    const quint32 port = static_cast<quint32>(id.id);
    if (!_monitorsList.contains(port))
        return;
    if (FlasherMonitor* monitor = _monitorsList.get(port)) {
        if (clients::FlashControllerClient* client = monitor->client())
            client->endConnectionWait();
    }
}

void FlashingManagerImpl::_connectDeviceControllerClient()
{
    clients::DeviceControllerClient* client = _deviceControllerClient.get();
    const quint64 generation = _generation;
    // Every handler first checks that its set still runs: an event queued
    // before a shutdown or a new start belongs to a set that is gone.
    _setConnections << connect(client, &clients::ServiceClient::stateChanged, this,
                               [this, generation](clients::ServiceClient::ClientState state) {
                                   if (generation == _generation)
                                       _onDevControllerStateChanged(state);
                               });
    _setConnections << connect(client, &clients::DeviceControllerClient::devicePlugged, this,
                               [this, generation](clients::UsbDeviceLocation location, QString type) {
                                   if (generation == _generation)
                                       _prepareToStartNewSession(location, type);
                               });
    _setConnections << connect(client, &clients::DeviceControllerClient::invalidPlugOccurred, this,
                               [this, generation](clients::UsbDeviceLocation location) {
                                   if (generation == _generation)
                                       _trackInvalidPlugDevice(location);
                               });
    _setConnections << connect(this, &FlashingManager::deviceControllerIsRunning, client,
                               [client] { client->requestWatching(); });
}

void FlashingManagerImpl::_createDevicePresenceChecker()
{
    _presenceChecker = std::make_shared<DevicePresenceChecker>(_deviceControllerClient,
                                                               static_cast<int>(_config.presenceCheckIntervalMs));
    auto* thread = new QThread(this);
    _presenceChecker->moveToThread(thread);
    DevicePresenceChecker* checker = _presenceChecker.get();
    connect(thread, &QThread::started, checker, &DevicePresenceChecker::init);
    connect(thread, &QThread::finished, checker, &DevicePresenceChecker::shutdown);
    const quint64 generation = _generation;
    _setConnections << connect(checker, &DevicePresenceChecker::deviceUnplugged, this,
                               [this, generation](clients::UsbDeviceLocation) {
                                   if (generation == _generation)
                                       emit deviceDisconnected();
                               });
    thread->start(QThread::InheritPriority);
}

void FlashingManagerImpl::_onDevControllerStateChanged(clients::ServiceClient::ClientState state)
{
    switch (state) {
    case clients::ServiceClient::Running:
        emit deviceControllerIsRunning();
        break;
    case clients::ServiceClient::Errored:
        emit deviceControllerErrorOccurred();
        break;
    default:
        break;
    }
}

void FlashingManagerImpl::_prepareToStartNewSession(clients::UsbDeviceLocation devLocation, QString specifiedDevType)
{
    _pendingLocation = devLocation;
    _specifiedDeviceType = specifiedDevType;
    if (_specifiedDeviceType.isEmpty() || _specifiedDeviceType == deviceTypeToKey(_config.deviceType)) {
        emit sessionReadyToStart(_config.deviceType);
        return;
    }
    qCInfo(_log) << "The actual device type is" << _specifiedDeviceType;
    emit sessionReadyToStart(deviceTypeFromKey(_specifiedDeviceType));
}

void FlashingManagerImpl::_trackInvalidPlugDevice(clients::UsbDeviceLocation location)
{
    if (_presenceChecker && !_presenceChecker->trackLocation(location))
        qCWarning(_log) << "The device with port path" << location.portPath
                        << "is already monitored by DevicePresentChecker";
    emit invalidPlugOccurred();
}

void FlashingManagerImpl::_startNewFlashingSession(clients::UsbDeviceLocation devLocation)
{
    const quint32 port = _portNumberFor(devLocation);
    if (port == 0) {
        qCWarning(_log) << "No port number is left for" << devLocation.portPath;
        return;
    }

    if (!_monitorsList.contains(port)) {
        std::unique_ptr<FlasherMonitor> monitor = _monitorFactory->createMonitor(port, devLocation);
        FlasherMonitor* added = monitor.get();
        if (_monitorsList.add(port, std::move(monitor)))
            _watchMonitor(added);
    }
    FlasherMonitor* monitor = _monitorsList.get(port);

    const svc::ServiceId serviceId{static_cast<int>(port), QStringLiteral("Flasher %1").arg(port),
                                   devLocation.portPath};
    _endedServices.remove(serviceId.id);
    const QPair<QString, QString> service = _serviceManager->startService(serviceId, svc::ServiceType::FlashController);
    static const QString bootError = QStringLiteral("Can not boot FlashController service");
    // The port's job still runs (a remote controller, or a local one whose
    // client has not ended yet): a new client would take its place and end
    // it, so the running job keeps the port.
    if (!service.first.isEmpty() && monitor && monitor->client()) {
        qCWarning(_log).noquote() << bootError;
        if (!service.second.isEmpty())
            _serviceManager->stopService(serviceId);
        return;
    }
    if (service.first.isEmpty()) {
        qCWarning(_log).noquote() << bootError;
        // A port whose job still runs keeps it; an idle one shows the failure
        // instead of waiting for a job that never comes.
        if (monitor)
            monitor->reportError(bootError);
        return;
    }
    if (!service.second.isEmpty())
        _logFiles.insert(port, service.second);

    std::unique_ptr<clients::FlashControllerClient> client = _makeFlashControllerClient(service.first, devLocation);
    if (!monitor) {
        _serviceManager->stopService(serviceId);
        return;
    }
    _sessionJobs.insert(port, client->jobParams());
    monitor->setClient(std::move(client));
    clients::FlashControllerClient* installed = monitor->client();
    if (installed && installed->state() == clients::ServiceClient::Pending)
        installed->start();
    if (installed && _endedServices.contains(serviceId.id))
        installed->endConnectionWait();
    emit newActiveSession();
}

quint32 FlashingManagerImpl::_portNumberFor(const clients::UsbDeviceLocation& location)
{
    const auto found = _portNumbers.constFind(location);
    if (found != _portNumbers.constEnd())
        return found.value();
    // Numbers loaded from the settings may have gaps; counting the entries
    // could hand out a number that is already taken.
    const quint32 number = nextPortNumber(_portNumbers);
    if (number == 0)
        return 0;
    _portNumbers.insert(location, number);
    _savePortMapping();
    return number;
}

void FlashingManagerImpl::_savePortMapping()
{
    AppSettings* settings = AppSettings::instance();
    if (!settings->portMappingCacheEnabled())
        return;
    settings->mappedPorts = _portNumbers;
    settings->saveSettingsPanel();
}

clients::FlashControllerClient::WorkMode FlashingManagerImpl::workModeFor(ActionType action)
{
    switch (action) {
    case ActionType::Flashing:
        return clients::FlashControllerClient::ModeFlash;
    case ActionType::Testing:
        return clients::FlashControllerClient::ModeTest;
    case ActionType::FlashingAndTesting:
        return clients::FlashControllerClient::ModeFlashAndTest;
    case ActionType::Unspecified:
        break;
    }
    return clients::FlashControllerClient::ModeUnspecified;
}

std::unique_ptr<clients::FlashControllerClient>
FlashingManagerImpl::_makeFlashControllerClient(const QString& channel,
                                                const clients::UsbDeviceLocation& location) const
{
    clients::FlashJobParams params;
    params.workMode = workModeFor(_config.actionType);
    params.deviceType = _specifiedDeviceType.isEmpty() ? deviceTypeToKey(_config.deviceType) : _specifiedDeviceType;
    params.imageFile = _firmwareImagePathOverride.isEmpty() ? _config.firmwareImagePath : _firmwareImagePathOverride;
    params.location = location;
    params.pollInterval = kFlashControllerPollIntervalMs;
    auto client = std::make_unique<clients::impl::FlashControllerClientImpl>(channel, params);
    client->setCallTimings(_timings);
    return client;
}

void FlashingManagerImpl::_watchMonitor(FlasherMonitor* monitor)
{
    connect(
        monitor, &FlasherMonitor::finished, monitor,
        [this, monitor](const FlashingResult& result) { _onMonitorFinished(monitor, result); }, Qt::DirectConnection);
}

void FlashingManagerImpl::_onMonitorFinished(FlasherMonitor* monitor, const FlashingResult& result)
{
    clients::FlashJobParams job = _sessionJobs.value(monitor->usbPortNumber());
    clients::FlashControllerClient::ResultInfo resultInfo;
    if (const clients::FlashControllerClient* client = monitor->client()) {
        job = client->jobParams();
        resultInfo = client->resultInfo();
    }

    QVariantMap ownEntries;
    if (job.workMode == clients::FlashControllerClient::ModeFlash
        || job.workMode == clients::FlashControllerClient::ModeFlashAndTest)
        ownEntries.insert(QStringLiteral("image"), job.imageFile);
    if (result.type == FlashingResultType::ErrorOccurred) {
        ownEntries.insert(QStringLiteral("error_msg"), result.errorMessage);
        ownEntries.insert(QStringLiteral("error_task"), enumKey(resultInfo.task));
    }
    ownEntries.insert(QStringLiteral("_id"), QUuid::createUuid().toString(QUuid::Id128));
    ownEntries.insert(QStringLiteral("device_type"), job.deviceType);
    ownEntries.insert(QStringLiteral("flasher_version"), flasherVersion());
    ownEntries.insert(QStringLiteral("port_path"), result.usbDeviceLocation.portPath);
    ownEntries.insert(QStringLiteral("result_type"), FlashingResultType::resTypeToKey(result.type));
    ownEntries.insert(QStringLiteral("time_stamp"), currentUtcTimestamp());
    ownEntries.insert(QStringLiteral("work_mode"), enumKey(job.workMode));

    FlashingSessionResult record;
    record.tests = result.tests;
    record.attributes = makeSessionAttributes(result.deviceAttributes, ownEntries);

    // A receiver may shut this manager down or let it go: after each
    // emission nothing more is done for a set that is gone.
    const QPointer<FlashingManagerImpl> self(this);
    const quint64 generation = _generation;
    const auto stillHere = [&] { return self && generation == _generation; };
    emit sessionFinished(record);
    if (!stillHere())
        return;

    _handleFinishedDevice(result);
    // A result reported by the shutdown itself is logged and told to the
    // device controller; what the screens see stays as the shutdown left it.
    if (_shuttingDown)
        return;

    _resultsQueue.append(result);
    if (!stillHere())
        return;
    if (_allMonitorsFinished())
        emit allSessionsFinished();
}

void FlashingManagerImpl::_handleFinishedDevice(const FlashingResult& result)
{
    // The report holds its own shares: the manager may be destroyed while
    // the device controller is still answering.
    auto client = _deviceControllerClient;
    auto checker = _presenceChecker;
    auto reports = _reports;
    auto category = _config.category;
    const clients::UsbDeviceLocation location = result.usbDeviceLocation;
    // A failed test is never a pass.
    const bool success = result.type == FlashingResultType::AllTestsPassed;

    reports->begin();
    QThreadPool::globalInstance()->start([client, checker, reports, category, location, success] {
        if (client && client->state() == clients::ServiceClient::Running) {
            client->handleFinishedDevice(location, success);
        } else {
            qCWarning(deviceControllerClientCategory) << "Failed to handle finished device Service is not running.";
        }
        if (checker && !checker->trackLocation(location)) {
            qCWarning((*category)) << "The device with port path" << location.portPath
                                   << "is already monitored by DevicePresentChecker";
        }
        reports->end();
    });
}

bool FlashingManagerImpl::_allMonitorsFinished() const
{
    const QList<QObject*> entries = _monitorsList.monitors();
    for (QObject* entry : entries) {
        const auto* monitor = qobject_cast<const FlasherMonitor*>(entry);
        if (!monitor)
            continue;
        switch (monitor->state()) {
        case FlasherMonitor::WaitingForTargetDevice:
        case FlasherMonitor::ErrorOccurred:
        case FlasherMonitor::SuccessfullyFinished:
        case FlasherMonitor::UnsuccessfullyFinished:
            break;
        default:
            return false;
        }
    }
    return true;
}

void FlashingManagerImpl::switchCurrentResult(unsigned portNumber)
{
    _resultsQueue.switchCurrentResult(portNumber);
}

QString FlashingManagerImpl::getCurrentLogFile() const
{
    const QString sessionLog = QDir(appProperty(SessionLogsDirPath)).filePath(appProperty(LogsUiLogFileName));
    if (_resultsQueue.isEmpty())
        return sessionLog;
    return _logFiles.value(_resultsQueue.front().portNumber, sessionLog);
}

void FlashingManagerImpl::setFirmwareImagePath(const QString& path)
{
    _firmwareImagePathOverride = path;
    qCInfo(_log) << "The firmware image file" << path << "is set exclusively";
}

void FlashingManagerImpl::_stopPresenceChecker()
{
    if (!_presenceChecker)
        return;
    // A presence call in flight would hold the thread until its deadline.
    _presenceChecker->requestStop();
    QThread* thread = _presenceChecker->thread();
    if (thread && thread != QThread::currentThread()) {
        thread->quit();
        thread->wait();
    }
}

void FlashingManagerImpl::_detachRunningSet()
{
    for (const QMetaObject::Connection& connection : qAsConst(_setConnections))
        disconnect(connection);
    _setConnections.clear();
    ++_generation;
}

void FlashingManagerImpl::_stopFlashJobs()
{
    QList<QPointer<FlasherMonitor>> monitors;
    for (QObject* entry : _monitorsList.monitors()) {
        if (auto* monitor = qobject_cast<FlasherMonitor*>(entry)) {
            // The clients end with the stop; that is no failed device.
            monitor->prepareForShutdown();
            monitors << monitor;
        }
    }
    // All at once, so that the graces run side by side.
    for (const QPointer<FlasherMonitor>& monitor : qAsConst(monitors)) {
        if (clients::FlashControllerClient* client = monitor->client())
            client->requestStop();
    }
    for (const QPointer<FlasherMonitor>& monitor : qAsConst(monitors)) {
        if (monitor && monitor->client())
            monitor->client()->waitForStop();
    }
    // A job that ended meanwhile has its result fetched; it is logged and
    // reported like any other.
    for (const QPointer<FlasherMonitor>& monitor : qAsConst(monitors)) {
        if (monitor)
            monitor->reportFetchedResult();
    }
}

void FlashingManagerImpl::_stopDeviceController()
{
    // The reports and the controller's own stop share one grace; its end is
    // kept for the Shutdown call.
    const auto phaseEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(_timings.stopGraceMs);
    const auto reportsEnd = phaseEnd - std::chrono::milliseconds(_timings.stopReserve());
    // Finished devices still being reported get their answer before the
    // device controller goes; reports it does not answer in time are cut off.
    if (!_reports->waitUntilIdle(reportsEnd)) {
        qCWarning(_log) << "The device controller did not take every finished device in time";
        if (_deviceControllerClient)
            _deviceControllerClient->cancelFinishedDeviceReports();
    }

    if (_deviceControllerClient) {
        switch (_deviceControllerClient->state()) {
        case clients::ServiceClient::Pending:
        case clients::ServiceClient::Starting:
        case clients::ServiceClient::Running:
            _deviceControllerClient->setStopDeadline(phaseEnd);
            _deviceControllerClient->stop();
            break;
        default:
            break;
        }
    }
    // A cut report ends at once; none is left on the pool to be waited for at exit.
    _reports->waitUntilIdle(std::max(phaseEnd, std::chrono::steady_clock::now() + kReportEndMs));
}

void FlashingManagerImpl::shutdown()
{
    if (_shuttingDown)
        return;
    _shuttingDown = true;
    _detachRunningSet();
    _stopPresenceChecker();
    _resultsQueue.clear();

    // The monitors and their clients first, so that every flash controller
    // still gets its Shutdown call; then the device controller; then the
    // processes.
    _stopFlashJobs();
    _monitorsList.clear();
    _sessionJobs.clear();
    _stopDeviceController();
    _serviceManager->stopAllServices();
    _started = false;
    _shuttingDown = false;
}

} // namespace core::impl
