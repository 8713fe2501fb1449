#pragma once

#include "svc/ServiceType.h"

#include <QMetaType>
#include <QObject>
#include <QPair>
#include <QString>

namespace svc {

struct ServiceId {
    int id = 0;       // key of the manager's table: 0 for the device controller, else the port number
    QString name;     // "DeviceController" or "Flasher <port number>"
    QString portPath; // of the device the service is for; empty for the device controller
};

// Starts, watches and stops the outside controller programs.
class ServiceManager : public QObject
{
    Q_OBJECT
public:
    enum ServiceState {
        Undefined = 0,
        Starting = 1,
        FailedToStart = 2,
        Finished = 3,
        Crashed = 4,
        Running = 5,
    };
    Q_ENUM(ServiceState)

    explicit ServiceManager(QObject* parent = nullptr);
    ~ServiceManager() override;

    // (channel, log file): the gRPC address of the service and its log path;
    // both empty when nothing was started.
    virtual QPair<QString, QString> startService(const ServiceId& id, ServiceType type) = 0;
    // True when the process has ended or never ran; false for an unknown id
    // or a process that outlived even SIGKILL.
    virtual bool stopService(const ServiceId& id) = 0;
    virtual void stopAllServices() = 0;

signals:
    void serviceStateChanged(svc::ServiceId id, svc::ServiceManager::ServiceState state);
};

} // namespace svc

Q_DECLARE_METATYPE(svc::ServiceId)
Q_DECLARE_METATYPE(svc::ServiceManager::ServiceState)
