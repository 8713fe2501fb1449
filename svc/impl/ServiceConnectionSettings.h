#pragma once

#include "svc/CliArgumentsBuilder.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariant>

namespace core::impl {

enum class ConnectionType {
    Invalid = 0,
    Local = 1, // "local" and "mock": the program starts the service itself
    Remote = 2,
};

struct LocalConnection {
    QString executable = QStringLiteral("Invalid");
    bool runWithRootPrivileges = false;
    // Option text put before each kind of value; absent kinds get none.
    QMap<svc::CliArgumentsBuilder::ArgKey, QString> argsKeys;
};

struct RemoteConnection {
    QString host = QStringLiteral("Invalid");
    QString port = QStringLiteral("Invalid");
};

// One service's section of "runtime.json".
struct ServiceConnectionSettings {
    ConnectionType connectionType = ConnectionType::Invalid;
    // LocalConnection, RemoteConnection, or invalid for Invalid.
    QVariant connection;
};

} // namespace core::impl

Q_DECLARE_METATYPE(core::impl::LocalConnection)
Q_DECLARE_METATYPE(core::impl::RemoteConnection)
