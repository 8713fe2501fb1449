#include "core/app/QmlStartup.h"

#include "core/app/AppInitializer.h"
#include "core/app/ObjectCreator.h"
#include "core/app/QmlUtils.h"
#include "core/common/FlashingManager.h"
#include "core/common/FlashingResultType.h"
#include "core/common/PathUtils.h"
#include "core/firmware/FirmwareProcessingContext.h"
#include "core/firmware/FirmwareProcessingPipe.h"
#include "core/firmware/FirmwareProcessingPipeBuilder.h"
#include "core/firmware/FirmwareProcessor.h"
#include "core/firmware/FirmwareProcessorFactory.h"
#include "core/firmware/LogsExporter.h"
#include "core/firmware/impl/FirmwareProcessingContextImpl.h"
#include "core/sessions/FlasherMonitor.h"
#include "core/sessions/FlashingManagerFactory.h"
#include "core/shell/AppSettings.h"
#include "core/shell/AppUpdater.h"
#include "core/shell/DeviceTypeHelper.h"
#include "core/shell/QuitOnSignal.h"
#include "core/shell/SessionLog.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDebug>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>

namespace core {
namespace {

constexpr const char* kDisplayName = "vantrel";
constexpr const char* kVersionText = "v1.4.1-orvix";
constexpr const char* kOrganisation = "Quabo";

void showErrorBox(const QString& text)
{
    qCritical() << text;
    QMessageBox box;
    box.setIcon(QMessageBox::Critical);
    box.setText(text);
    box.exec();
}

constexpr const char* kModuleUri = "Core";
constexpr int kMajor = 1;
constexpr int kMinor = 0;

QPointer<AppUpdater>& updaterHolder()
{
    static QPointer<AppUpdater> updater;
    return updater;
}

QPointer<DeviceTypeHelper>& deviceTypeHelperHolder()
{
    static QPointer<DeviceTypeHelper> helper;
    return helper;
}

// The engine would delete what a provider returns, leaving the static
// holders dangling for the next engine and deleting twice at exit.
template <typename T>
QObject* keptByCpp(T* instance)
{
    QQmlEngine::setObjectOwnership(instance, QQmlEngine::CppOwnership);
    return instance;
}

QObject* appSettingsProvider(QQmlEngine*, QJSEngine*)
{
    return keptByCpp(AppSettings::instance());
}

QObject* appUpdaterProvider(QQmlEngine*, QJSEngine*)
{
    AppUpdater* updater = appUpdaterInstance();
    updater->setPackageName(QCoreApplication::applicationName().toLower().replace(QLatin1Char(' '), QLatin1Char('-')));
    updater->setVersion(QCoreApplication::applicationVersion());
    return keptByCpp(updater);
}

// A child of the application object, so it goes with it, after the engine.
QObject* firmwareProcessingContextProvider(QQmlEngine*, QJSEngine*)
{
    return keptByCpp(firmwareProcessingContext());
}

QObject* deviceTypeHelperProvider(QQmlEngine*, QJSEngine*)
{
    return keptByCpp(deviceTypeHelperInstance());
}

QObject* objectCreatorProvider(QQmlEngine*, QJSEngine*)
{
    return keptByCpp(ObjectCreator::instance());
}

} // namespace

QIcon applicationIcon()
{
    return QIcon(QString::fromLatin1(kApplicationIconPath));
}

void setApplicationWindowIcon()
{
#ifndef Q_OS_WIN
    QGuiApplication::setWindowIcon(applicationIcon());
#endif
}

AppUpdater* appUpdaterInstance()
{
    auto& updater = updaterHolder();
    if (!updater)
        updater = new AppUpdater();
    return updater;
}

DeviceTypeHelper* deviceTypeHelperInstance()
{
    auto& helper = deviceTypeHelperHolder();
    if (!helper)
        helper = new DeviceTypeHelper();
    return helper;
}

void registerQmlTypes()
{
    const QString referenceOnly = QStringLiteral("Reference only");
    qmlRegisterUncreatableType<FlasherMonitor>(kModuleUri, kMajor, kMinor, "FlasherMonitor", referenceOnly);
    qmlRegisterUncreatableType<FlashingManager>(kModuleUri, kMajor, kMinor, "FlashingManager", referenceOnly);
    qmlRegisterUncreatableType<FirmwareProcessor>(kModuleUri, kMajor, kMinor, "FirmwareProcessor", referenceOnly);
    qmlRegisterUncreatableType<FirmwareProcessingPipe>(kModuleUri, kMajor, kMinor, "FirmwareProcessingPipe",
                                                       referenceOnly);
    qmlRegisterUncreatableMetaObject(FlashingResultType::staticMetaObject, kModuleUri, kMajor, kMinor,
                                     "FlashingResultType", QStringLiteral("Only for enum"));
    qmlRegisterUncreatableType<LogsExporter>(kModuleUri, kMajor, kMinor, "LogsExporter", referenceOnly);
    qmlRegisterType<FlashingManagerFactory>(kModuleUri, kMajor, kMinor, "FlashingManagerFactory");
    qmlRegisterType<FirmwareProcessorFactory>(kModuleUri, kMajor, kMinor, "FirmwareProcessorFactory");
    qmlRegisterType<QmlUtils>(kModuleUri, kMajor, kMinor, "QmlUtils");
    qmlRegisterType<FirmwareProcessingPipeBuilder>(kModuleUri, kMajor, kMinor, "FirmwareProcessingPipeBuilder");
    qmlRegisterSingletonType<AppSettings>(kModuleUri, kMajor, kMinor, "AppSettings", &appSettingsProvider);
    qmlRegisterSingletonType<AppUpdater>(kModuleUri, kMajor, kMinor, "AppUpdater", &appUpdaterProvider);
    qmlRegisterSingletonType<FirmwareProcessingContext>(kModuleUri, kMajor, kMinor, "FirmwareProcessingContext",
                                                        &firmwareProcessingContextProvider);
    qmlRegisterSingletonType<DeviceTypeHelper>(kModuleUri, kMajor, kMinor, "DeviceTypeHelper",
                                               &deviceTypeHelperProvider);
    qmlRegisterSingletonType<ObjectCreator>(kModuleUri, kMajor, kMinor, "ObjectCreator", &objectCreatorProvider);
}

void destroyQmlSingletons()
{
    // The updater reads the settings, so the settings go last.
    delete updaterHolder().data();
    delete deviceTypeHelperHolder().data();
    delete ObjectCreator::instance();
    delete AppSettings::instance();
}

bool loadRootDocument(QQmlApplicationEngine& engine, const QString& applicationName, const QString& applicationVersion)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("rctx_applicationName"), applicationName);
    engine.rootContext()->setContextProperty(QStringLiteral("rctx_applicationVersion"),
                                             extractVersion(applicationVersion));
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    if (engine.rootObjects().isEmpty())
        return false;
    registerReadableNameResources();
    return true;
}

int runProgram(QApplication& app, const std::function<bool(QQmlApplicationEngine&)>& loaded)
{
    AppInitializer initializer(app, AppConfigInfo{kDisplayName, kVersionText, kOrganisation});
    initializer.setErrorCallback(&showErrorBox);
    initializer.setMessageHandler(&logMessageHandler);
    if (!initializer.init())
        return 1;
    quitOnTerminationSignals();

    // Declared before the engine: the singletons outlive it and go before the
    // application object.
    QmlSingletons singletons;
    setApplicationWindowIcon();
    registerQmlTypes();
    QQmlApplicationEngine engine;
    if (!loadRootDocument(engine, kDisplayName, kVersionText))
        return 1;
    if (loaded && !loaded(engine))
        return 1;
    return app.exec();
}

} // namespace core
