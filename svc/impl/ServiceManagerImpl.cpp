#include "svc/impl/ServiceManagerImpl.h"

#include "core/common/FileNames.h"
#include "core/common/FileUtils.h"
#include "core/common/PathUtils.h"
#include "core/common/ShellQuote.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QFileInfo>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcessEnvironment>
#include <QTcpServer>
#include <QTime>

namespace svc::impl {

namespace {

Q_LOGGING_CATEGORY(lcServiceManager, "servicemanager")

#ifdef Q_OS_WIN
constexpr int kKillWaitMs = 1000;
#else
constexpr int kTerminateWaitMs = 3000;
constexpr int kKillWaitMs = 1000;
#endif
// Qt reports a child as running only once its start-up pipe has been read.
constexpr int kStartWaitMs = 3000;

// "exec": the shell becomes the controller, so the SIGTERM that sudo passes on
// reaches the controller itself instead of a shell that would leave it behind.
QString elevatedCommand(const QString& executable, const QStringList& arguments)
{
    using core::shellQuote;
    QStringList words{QStringLiteral("exec"), shellQuote(executable)};
    for (const QString& argument : arguments)
        words << shellQuote(argument);
    return words.join(QLatin1Char(' '));
}

int remainingMs(const QDeadlineTimer& deadline)
{
    return static_cast<int>(qMax<qint64>(0, deadline.remainingTime()));
}

} // namespace

void ServiceManagerImpl::DeferredDelete::operator()(QProcess* process) const
{
    if (!process)
        return;
    // A process dropped while still alive must not report to a manager
    // that may be gone, or to an entry that reuses its id.
    process->disconnect();
    process->deleteLater();
}

ServiceManagerImpl::ServiceManagerImpl(std::unique_ptr<ServiceUtilsFactory> utilsFactory, QObject* parent)
    : ServiceManagerImpl(std::move(utilsFactory), &ServiceManagerImpl::newProcess,
                         &ServiceManagerImpl::findLocalFreePort, parent)
{
}

ServiceManagerImpl::ServiceManagerImpl(std::unique_ptr<ServiceUtilsFactory> utilsFactory, ProcessFactory createProcess,
                                       PortFinder findFreePort, QObject* parent)
    : ServiceManager(parent)
    , _createProcess(std::move(createProcess))
    , _findFreePort(std::move(findFreePort))
    , _utilsFactory(std::move(utilsFactory))
{
}

ServiceManagerImpl::~ServiceManagerImpl()
{
    stopAllServices();
}

ServiceManagerImpl::ProcessPtr ServiceManagerImpl::newProcess()
{
    return ProcessPtr(new QProcess);
}

quint16 ServiceManagerImpl::findLocalFreePort()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0))
        return 0;
    const quint16 port = server.serverPort();
    server.close();
    return port;
}

quint16 ServiceManagerImpl::_freePortForNewService() const
{
    // A controller launched a moment ago may not have bound its port yet, so
    // the system can offer that port again; two controllers on one port would
    // have a client talk to the wrong one.
    QSet<QString> taken;
    for (const auto& [id, entry] : _services) {
        if (entry.record)
            taken.insert(entry.record->channel);
    }
    for (int attempt = 0; attempt < kPortTries; ++attempt) {
        const quint16 port = _findFreePort();
        if (port == 0 || !taken.contains(QStringLiteral("localhost:%1").arg(port)))
            return port;
    }
    return 0;
}

QPair<QString, QString> ServiceManagerImpl::startService(const ServiceId& id, ServiceType type)
{
    _utilsFactory->setServiceType(type);
    const std::shared_ptr<ServiceConfig> config = _utilsFactory->serviceConfig();

    if (id.name.isEmpty()) {
        qCWarning(lcServiceManager) << "Service Id is empty";
        return {};
    }
    if (!config) {
        qCWarning(lcServiceManager) << QStringLiteral("Service %1 has no local configuration").arg(id.name);
        return {};
    }
    const QFileInfo executable(config->executable);
    if (!executable.isFile() || !executable.isExecutable()) {
        qCWarning(lcServiceManager)
            << QStringLiteral("Binary file %1 does not exist or is not executable").arg(config->executable);
        return {};
    }
    if (_services.count(id.id) != 0) {
        qCWarning(lcServiceManager) << QStringLiteral("Can not add service %1. Service already exist.").arg(id.name);
        return {};
    }
    const quint16 port = _freePortForNewService();
    if (port == 0) {
        qCWarning(lcServiceManager) << "Can not find free port";
        return {};
    }
    const QString channel = QStringLiteral("localhost:%1").arg(port);

    const QString logFile = launchService(id, config, channel);
    if (logFile.isEmpty())
        return {};

    qCInfo(lcServiceManager) << " Service: " << id.name << "has started."
                             << " Channel: " << channel << " Executable: " << executable.absoluteFilePath();
    return {channel, logFile};
}

QString ServiceManagerImpl::launchService(const ServiceId& id, const std::shared_ptr<ServiceConfig>& config,
                                          const QString& channel)
{
    ProcessPtr process = _createProcess();
    if (!process)
        return {};

    // The port path comes from the device controller and ends up in a file
    // name: nothing in it may step out of the devices directory.
    QString logFile
        = QString(config->logFilePattern)
              .replace(QLatin1String("LAUNCHING_TIME"), QTime::currentTime().toString(QStringLiteral("hh-mm-ss")))
              .replace(QLatin1String("PORT_PATH"), core::portableFileNamePart(id.portPath));
    if (config->serviceType == ServiceType::FlashController) {
        logFile = core::makeUniqueFilePath(logFile,
                                           [this](const QString& candidate) { return _logFiles.contains(candidate); });
        if (logFile.isEmpty())
            return {};
        _logFiles.insert(logFile);
    }

    QStringList arguments = config->args;
    if (const std::shared_ptr<CliArgumentsBuilder> builder = _utilsFactory->cliArgumentsBuilder()) {
        builder->add(CliArgumentsBuilder::ArgKey::Channel, channel);
        builder->add(CliArgumentsBuilder::ArgKey::LogFile, logFile);
        builder->add(CliArgumentsBuilder::ArgKey::Parent, QString::number(QCoreApplication::applicationPid()));
        arguments << builder->takeArguments();
    }

    QString program = config->executable;
    if (config->runWithRootPrivileges) {
        // Installations match this exact shape in their sudoers rules; a change
        // of it means widening their rules.
        QStringList sudoArguments;
        if (!QCoreApplication::applicationName().contains(QLatin1String("CLI"))) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("SUDO_ASKPASS"),
                               core::joinWithAppDir(QStringLiteral("sudo-askpass.osascript")));
            process->setProcessEnvironment(environment);
            sudoArguments << QStringLiteral("--askpass");
        }
        sudoArguments << QStringLiteral("sh") << QStringLiteral("-c") << elevatedCommand(config->executable, arguments);
        program = QStringLiteral("sudo");
        arguments = sudoArguments;
    }

    QProcess* started = process.get();
    connect(
        started, &QProcess::stateChanged, started,
        [this, id, started](QProcess::ProcessState state) { onProcessStateChanged(id, started, state); },
        Qt::DirectConnection);
    // Nobody reads the controllers' output; left to Qt it would pile up in memory.
    started->setStandardOutputFile(QProcess::nullDevice());
    started->setStandardErrorFile(QProcess::nullDevice());

    // In the table before the start, so that a start that fails at once is
    // reported and cleaned up like any other.
    auto record = std::make_unique<ProcessRecord>(ProcessRecord{std::move(process), config->serviceType, channel});
    _services.emplace(id.id, ServiceEntry{id.name, id.portPath, std::move(record)});
    started->start(program, arguments, QIODevice::ReadWrite);
    return logFile;
}

void ServiceManagerImpl::onProcessStateChanged(const ServiceId& id, QProcess* process, QProcess::ProcessState state)
{
    switch (state) {
    case QProcess::Starting:
        emit serviceStateChanged(id, Starting);
        qCInfo(lcServiceManager) << QStringLiteral("Service %1 is starting...").arg(id.name);
        return;
    case QProcess::Running: {
        const auto entry = _services.find(id.id);
        if (entry != _services.end() && entry->second.record->process.get() == process)
            entry->second.record->reachedRunning = true;
        emit serviceStateChanged(id, Running);
        qCInfo(lcServiceManager) << QStringLiteral("Service %1 is running...").arg(id.name);
        return;
    }
    case QProcess::NotRunning:
        break;
    }

    const auto entry = _services.find(id.id);
    if (entry == _services.end() || entry->second.record->process.get() != process)
        return;

    const bool failedToStart = process->error() == QProcess::FailedToStart || !entry->second.record->reachedRunning;
    ServiceState ended = Finished;
    // No error recorded: the program ended by itself.
    if (!failedToStart && process->error() == QProcess::UnknownError) {
        if (process->exitCode() == 0)
            qCInfo(lcServiceManager) << QStringLiteral("Service %1 successfully finished.").arg(id.name);
        else
            qCInfo(lcServiceManager)
                << QStringLiteral("Service %1 finished with exit code %2.").arg(id.name).arg(process->exitCode());
    } else {
        qCInfo(lcServiceManager) << QStringLiteral("Service %1 unexpectedly crashed").arg(id.name);
        ended = failedToStart ? FailedToStart : Crashed;
    }
    emit serviceStateChanged(id, ended);
    _removeEntry(id.id, process);
}

bool ServiceManagerImpl::terminateProcess(const ServiceId& id)
{
    return _terminateProcesses({id}).empty();
}

std::vector<ServiceId> ServiceManagerImpl::_terminateProcesses(const std::vector<ServiceId>& ids)
{
    struct Stopping {
        ServiceId id;
        // The state handler may release the process while the waits go on;
        // its deletion is deferred, but a receiver could still run the loop.
        QPointer<QProcess> process;
    };
    std::vector<Stopping> stopping;
    for (const ServiceId& id : ids) {
        const auto entry = _services.find(id.id);
        if (entry != _services.end())
            stopping.push_back({id, entry->second.record->process.get()});
    }
    const auto alive
        = [](const Stopping& service) { return service.process && service.process->state() != QProcess::NotRunning; };

    // Until Qt has read the start-up pipe a program runs unseen; it must
    // still be stopped rather than left behind.
    const QDeadlineTimer startDeadline(kStartWaitMs);
    for (const Stopping& service : stopping)
        if (service.process && service.process->state() == QProcess::Starting)
            service.process->waitForStarted(remainingMs(startDeadline));

    std::vector<ServiceId> survivors;
#ifdef Q_OS_WIN
    for (const Stopping& service : stopping)
        if (alive(service))
            service.process->kill();
    const QDeadlineTimer killDeadline(kKillWaitMs);
    for (const Stopping& service : stopping)
        if (alive(service))
            service.process->waitForFinished(remainingMs(killDeadline));
#else
    for (const Stopping& service : stopping)
        if (alive(service))
            service.process->terminate();
    const QDeadlineTimer terminateDeadline(kTerminateWaitMs);
    for (const Stopping& service : stopping)
        if (alive(service))
            service.process->waitForFinished(remainingMs(terminateDeadline));

    bool killed = false;
    for (const Stopping& service : stopping) {
        if (!alive(service))
            continue;
        qCWarning(lcServiceManager) << "The process did not respond on SIGTERM. Trying to use SIGKILL.";
        service.process->kill();
        killed = true;
    }
    if (killed) {
        const QDeadlineTimer killDeadline(kKillWaitMs);
        for (const Stopping& service : stopping)
            if (alive(service))
                service.process->waitForFinished(remainingMs(killDeadline));
    }
#endif
    for (const Stopping& service : stopping) {
        if (alive(service)) {
            qCCritical(lcServiceManager) << "Could not forcefully kill the process";
            survivors.push_back(service.id);
        } else {
            _removeEntry(service.id.id, service.process);
        }
    }
    return survivors;
}

void ServiceManagerImpl::_removeEntry(int id, QProcess* process)
{
    const auto entry = _services.find(id);
    if (entry != _services.end() && entry->second.record->process.get() == process)
        _services.erase(entry);
}

bool ServiceManagerImpl::stopService(const ServiceId& id)
{
    if (_services.count(id.id) == 0) {
        qCWarning(lcServiceManager)
            << QStringLiteral("Service manager doesn't contain service with id %1").arg(id.name);
        return false;
    }
    const bool stopped = terminateProcess(id);
    if (stopped)
        qCInfo(lcServiceManager) << QStringLiteral("Service %1 successfully terminated.").arg(id.name);
    else
        qCWarning(lcServiceManager) << QStringLiteral("Can not correctly shutdown a service with id %1").arg(id.name);
    return stopped;
}

void ServiceManagerImpl::stopAllServices()
{
    // A receiver of the end reports may start a service; it is stopped too.
    while (!_services.empty()) {
        std::vector<ServiceId> ids;
        for (const auto& [number, entry] : _services)
            ids.push_back({number, entry.name, entry.portPath});
        for (const ServiceId& survivor : _terminateProcesses(ids))
            _services.erase(survivor.id);
    }
}

} // namespace svc::impl
