#pragma once

#include "svc/ServiceType.h"
#include "svc/impl/ServiceConnectionSettings.h"

#include <QJsonObject>
#include <QUrl>

namespace core::impl {

// Reads "runtime.json" afresh on every call; nothing is cached.
class RuntimeSettingsLoader
{
public:
    static ServiceConnectionSettings load(const QUrl& file, svc::ServiceType type);
    static ServiceConnectionSettings parseServiceSettings(const QJsonObject& service);
};

} // namespace core::impl
