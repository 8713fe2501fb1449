#pragma once

#include "svc/ServiceConfig.h"
#include "svc/ServiceManager.h"
#include "svc/ServiceUtilsFactory.h"

#include <QProcess>
#include <QSet>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace svc::impl {

// Runs each controller program as a child process on a free local port.
// Everything happens on the thread that owns the manager (the GUI thread);
// a stop blocks it for up to 4 s, however many processes it ends.
class ServiceManagerImpl : public ServiceManager
{
    Q_OBJECT
public:
    // Records are dropped from inside a process's own signal, so a process is
    // never deleted directly; the deleter also cuts it off from the manager.
    struct DeferredDelete {
        void operator()(QProcess* process) const;
    };
    using ProcessPtr = std::unique_ptr<QProcess, DeferredDelete>;
    using ProcessFactory = std::function<ProcessPtr()>;
    using PortFinder = std::function<quint16()>;

    explicit ServiceManagerImpl(std::unique_ptr<ServiceUtilsFactory> utilsFactory, QObject* parent = nullptr);
    ServiceManagerImpl(std::unique_ptr<ServiceUtilsFactory> utilsFactory, ProcessFactory createProcess,
                       PortFinder findFreePort, QObject* parent = nullptr);
    ~ServiceManagerImpl() override;

    QPair<QString, QString> startService(const ServiceId& id, ServiceType type) override;
    bool stopService(const ServiceId& id) override;
    void stopAllServices() override;

    static ProcessPtr newProcess();
    // A loopback port that was free a moment ago; 0 when none could be had.
    static quint16 findLocalFreePort();

private:
    struct ProcessRecord {
        ProcessPtr process;
        ServiceType type;
        QString channel;
        // Qt reports a failed start as not running before it records the
        // error; a process that never ran has failed to start.
        bool reachedRunning = false;
    };
    struct ServiceEntry {
        QString name;
        QString portPath;
        std::unique_ptr<ProcessRecord> record;
    };

    // How often a port that one of our running controllers already has is
    // asked again before the launch is given up.
    static constexpr int kPortTries = 16;
    quint16 _freePortForNewService() const;
    QString launchService(const ServiceId& id, const std::shared_ptr<ServiceConfig>& config, const QString& channel);
    bool terminateProcess(const ServiceId& id);
    // Ends the processes together: the signals go to all of them at once and
    // each wait is shared. Returns the services whose process outlived it.
    std::vector<ServiceId> _terminateProcesses(const std::vector<ServiceId>& ids);
    void onProcessStateChanged(const ServiceId& id, QProcess* process, QProcess::ProcessState state);
    // Drops the entry of `id` only while it still belongs to `process`.
    void _removeEntry(int id, QProcess* process);

    ProcessFactory _createProcess;
    PortFinder _findFreePort;
    std::unique_ptr<ServiceUtilsFactory> _utilsFactory;
    std::map<int, ServiceEntry> _services;
    // Flash-controller log files named in this run; two launches in the same
    // second for equal port paths must not share one.
    QSet<QString> _logFiles;
};

} // namespace svc::impl
