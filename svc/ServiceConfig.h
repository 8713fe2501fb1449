#pragma once

#include "svc/ServiceType.h"

#include <QString>
#include <QStringList>

namespace svc {

// How to launch one local service.
struct ServiceConfig {
    ServiceType serviceType = ServiceType::FlashController;
    QString executable;
    bool runWithRootPrivileges = false;
    // May hold "LAUNCHING_TIME" and "PORT_PATH", filled in at launch.
    QString logFilePattern;
    // Put before the builder's arguments.
    QStringList args;
};

} // namespace svc
