// "runtime.json": both services' sections, loaded from a file as at start-up
// and handed to the service utilities, which build a launch's arguments.
// Rejecting: a service comes back Invalid.
#include "svc/ServiceConfig.h"
#include "svc/impl/RuntimeSettingsLoader.h"
#include "svc/impl/ServiceUtilsFactoryImpl.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QFile>
#include <QUrl>

using core::impl::ConnectionType;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::prepareProcess();

    const QString path = fuzz::freshPath(QStringLiteral("-runtime.json"));
    fuzz::writeFile(path, QByteArray(reinterpret_cast<const char*>(data), int(size)));
    // The factory hands the loader a local file's URL; a plain path in a
    // QUrl names no local file, and every input would end unread.
    const QUrl url = QUrl::fromLocalFile(path);
    svc::impl::ServiceUtilsFactoryImpl utilities;
    for (const svc::ServiceType type : {svc::ServiceType::DeviceController, svc::ServiceType::FlashController}) {
        const core::impl::ServiceConnectionSettings settings = core::impl::RuntimeSettingsLoader::load(url, type);
        fuzz::checkAccepted(settings.connectionType != ConnectionType::Invalid, "a service is Invalid",
                            type == svc::ServiceType::DeviceController ? QStringLiteral("device_controller")
                                                                       : QStringLiteral("flash_controller"));
        switch (settings.connectionType) {
        case ConnectionType::Local:
            fuzz::check(settings.connection.canConvert<core::impl::LocalConnection>(),
                        "a local connection without its data");
            break;
        case ConnectionType::Remote:
            fuzz::check(settings.connection.canConvert<core::impl::RemoteConnection>(),
                        "a remote connection without its data");
            break;
        case ConnectionType::Invalid:
            fuzz::check(!settings.connection.isValid(), "an invalid connection with data");
            break;
        }
        const bool added = utilities.addServiceConnection(settings, type);
        fuzz::check(added == (settings.connectionType != ConnectionType::Invalid),
                    "a connection taken or refused wrongly");
        if (settings.connectionType == ConnectionType::Local) {
            utilities.setServiceType(type);
            const auto builder = utilities.cliArgumentsBuilder();
            fuzz::check(builder != nullptr, "a local service without an argument builder");
            builder->add(svc::CliArgumentsBuilder::ArgKey::LogFile, QStringLiteral("/tmp/log"));
            builder->add(svc::CliArgumentsBuilder::ArgKey::Channel, QStringLiteral("127.0.0.1:1"));
            builder->add(svc::CliArgumentsBuilder::ArgKey::Parent, QStringLiteral("1"));
            (void)builder->takeArguments();
            (void)utilities.serviceConfig();
        }
    }
    QFile::remove(path);
    return 0;
}
