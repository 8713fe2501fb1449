#include "core/sessions/FlashingManagerFactory.h"

#include "core/common/AppProperty.h"
#include "core/common/DeviceTypeKeys.h"
#include "core/common/EnumKey.h"
#include "core/common/PathUtils.h"
#include "core/sessions/FlashingSessionResultLogger.h"
#include "core/sessions/impl/FlashingManagerImpl.h"
#include "core/sessions/impl/FlashingSessionResultJSONLogger.h"
#include "svc/impl/RemoteServiceManagerImpl.h"
#include "svc/impl/RuntimeSettingsLoader.h"
#include "svc/impl/ServiceManagerImpl.h"
#include "svc/impl/ServiceUtilsFactoryImpl.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFile>
#include <QThread>
#include <QUrl>

#include <memory>

namespace core {

FlashingManager* FlashingManagerFactory::makeFlashingManager(FlashingManager::DeviceType deviceType,
                                                             FlashingManager::ActionType actionType,
                                                             const QString& firmwareImagePath)
{
    auto category = std::make_shared<QLoggingCategory>("FlashingManager");
    if (category->isInfoEnabled()) {
        qCInfo((*category)).noquote() << QStringLiteral(
                                             "Starting new FlashingManager with [device: %1; action: %2; image: %3]")
                                             .arg(deviceTypeToKey(deviceType), enumKey(actionType), firmwareImagePath);
    }

    auto utilsFactory = std::make_unique<svc::impl::ServiceUtilsFactoryImpl>();

    const QString runtimePath = joinWithAppDir(QStringLiteral("runtime.json"));
    if (!QFile::exists(runtimePath)) {
        qWarning() << "Can not find" << runtimePath;
        return nullptr;
    }

    // A file URL: a plain path taken as URL text would lose its "%" escapes.
    const QUrl runtimeUrl = QUrl::fromLocalFile(runtimePath);
    // Both sections are loaded, so that both get their warnings.
    const bool deviceControllerOk = utilsFactory->addServiceConnection(
        impl::RuntimeSettingsLoader::load(runtimeUrl, svc::ServiceType::DeviceController),
        svc::ServiceType::DeviceController);
    const bool flashControllerOk = utilsFactory->addServiceConnection(
        impl::RuntimeSettingsLoader::load(runtimeUrl, svc::ServiceType::FlashController),
        svc::ServiceType::FlashController);
    if (!deviceControllerOk || !flashControllerOk)
        return nullptr;

    const QMap<svc::ServiceType, QString> remoteAddresses = utilsFactory->remoteAddresses();
    auto localManager = std::make_unique<svc::impl::ServiceManagerImpl>(std::move(utilsFactory));
    std::unique_ptr<svc::ServiceManager> serviceManager;
    if (remoteAddresses.isEmpty())
        serviceManager = std::move(localManager);
    else
        serviceManager
            = std::make_unique<svc::impl::RemoteServiceManagerImpl>(remoteAddresses, std::move(localManager));

    impl::FlashingManagerConfig config;
    config.firmwareImagePath = firmwareImagePath;
    config.actionType = actionType;
    config.deviceType = deviceType;
    config.presenceCheckIntervalMs = 100;
    config.category = category;
    auto* manager = new impl::FlashingManagerImpl(std::move(serviceManager), std::move(config));

    // An alias model writes under its technical key.
    const QString logPath
        = appProperty(SessionLogsDirPath) + QLatin1Char('/') + deviceTypeToKey(deviceType) + QStringLiteral(".json");
    auto* logger = new impl::FlashingSessionResultJSONLogger(logPath);
    connect(manager, &FlashingManager::sessionFinished, logger, &FlashingSessionResultLogger::push);
    QThread* loggerThread = startLoggerThread(logger, manager);
    // Direct: runs inside the manager's destruction, after its shutdown and
    // before the thread object (its child) is deleted, so every record
    // reaches the file.
    connect(
        manager, &QObject::destroyed, loggerThread, [loggerThread] { stopLoggerThread(loggerThread); },
        Qt::DirectConnection);

    if (QCoreApplication::instance())
        setAppProperty(JsonLogFilePath, logPath);
    return manager;
}

} // namespace core
