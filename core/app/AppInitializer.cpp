#include "core/app/AppInitializer.h"

#include "clients/ServiceClient.h"
#include "core/app/ObjectCreator.h"
#include "core/common/AppProperty.h"
#include "core/common/FlashingManager.h"
#include "core/common/FlashingSessionResult.h"
#include "core/common/PathUtils.h"
#include "core/common/UsbDeviceLocation.h"
#include "core/firmware/impl/LogsExporterImpl.h"
#include "core/shell/AppLock.h"
#include "core/shell/AppSettings.h"
#include "core/shell/Privileges.h"
#include "core/shell/RunTempDir.h"
#include "core/shell/RuntimeEnvironment.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMetaType>
#include <QSettings>
#include <QStandardPaths>
#include <QThreadPool>
#include <QUuid>

namespace core {
namespace {

constexpr int kMaxThreadCount = 32000;

// Filled by the first start-up, released (detaching the segment) at process exit.
std::unique_ptr<AppLock>& appLockOwner()
{
    static std::unique_ptr<AppLock> owner;
    return owner;
}

// This run's temporary directory, removed at quit (or at process exit).
std::unique_ptr<RunTempDir>& runTempDirOwner()
{
    static std::unique_ptr<RunTempDir> owner;
    return owner;
}

std::shared_ptr<const QLoggingCategory> appLockCategory()
{
    static const auto category = std::make_shared<const QLoggingCategory>("core.applock");
    return category;
}

// Only under the given, fully qualified name, and only once.
template <typename T>
void registerMetaTypeOnce(const char* name)
{
    if (QMetaType::type(name) == QMetaType::UnknownType)
        qRegisterMetaType<T>(name);
}

} // namespace

AppInitializer::AppInitializer(QCoreApplication& app, AppConfigInfo&& config)
    : _app(app)
    , _applicationName(std::move(config.applicationName))
    , _applicationVersion(std::move(config.applicationVersion))
    , _organizationName(std::move(config.organizationName))
    , _errorCallback([](const QString& text) { qCritical() << text; })
{
    setAppProperty(FlasherVersion, _applicationVersion);
}

AppInitializer::~AppInitializer() = default;

void AppInitializer::setErrorCallback(ErrorCallback callback)
{
    _errorCallback = std::move(callback);
}

void AppInitializer::setMessageHandler(LogWriter writer)
{
    setLogWriter(writer);
}

bool AppInitializer::init()
{
    _setupApplicationInfo();
    _setupThreadPool();
    if (!_checkPrivileges())
        return false;
    if (!_lockInstance())
        return false;
    if (!_setupSessionLogs())
        return false;
    const QString settingsFilePath = _settingsFilePath();
    _writeRuntimeEnvironmentReport(settingsFilePath);
    if (!_setupTempDir())
        return false;
    if (!_setupDownloadDir())
        return false;
    _ensureMachineFlasherId();
    _registerMetaTypes();
    _registerCreatableTypes();
    return true;
}

void AppInitializer::_reportError(const QString& text)
{
    if (_errorCallback)
        _errorCallback(text);
}

void AppInitializer::_setupApplicationInfo()
{
    QCoreApplication::setOrganizationName(_organizationName);
    QCoreApplication::setApplicationName(_applicationName);
    QCoreApplication::setApplicationVersion(_applicationVersion);
}

void AppInitializer::_setupThreadPool()
{
    QThreadPool::globalInstance()->setMaxThreadCount(kMaxThreadCount);
}

bool AppInitializer::_checkPrivileges()
{
    if (!hasAdminPrivileges())
        return true;
    _reportError(QStringLiteral("Could not start %1 process. Run this program with admin privileges is unsafe.")
                     .arg(_applicationName));
    return false;
}

bool AppInitializer::_lockInstance()
{
    auto& owner = appLockOwner();
    owner = std::make_unique<AppLock>(appLockCategory());
    if (owner->lock())
        return true;
    _reportError(
        QStringLiteral("Could not start %1 process. Instance of this program already exists.").arg(_applicationName));
    owner.reset();
    return false;
}

bool AppInitializer::_setupSessionLogs()
{
    const QString base = logsBasePath();
    const QString dirPath = base + "/" + sessionLogsRelativeDir();
    const QString filePath = base + "/" + sessionLogRelativeFile();

    if (!_prepareLogsDir(dirPath))
        return false;
    std::unique_ptr<QFile> file = _openLogFile(filePath);
    if (!file)
        return false;

    setAppProperty(SessionLogsDirPath, dirPath);
    setAppProperty(LogsUiLogFileName, QString::fromLatin1(kSessionLogFileName));
    setLogDevice(std::move(file));
    qInstallMessageHandler(&forwardLogMessage);
    return true;
}

bool AppInitializer::_prepareLogsDir(const QString& path)
{
    const QFileInfo info(path);
    if (info.exists() && info.isDir()) {
        if (info.isWritable() && info.isReadable())
            return true;
        _reportError(QStringLiteral("Directory for application logs exists but is not accessable. "
                                    "Check the permissions of '%1' dir.")
                         .arg(path));
        return false;
    }
    if (QFileInfo(path).isDir() || !makePath(path)) {
        _reportError(QStringLiteral("Could not create directory for logs at %1. "
                                    "Try to check the permissions of the directory.")
                         .arg(path));
        return false;
    }
    return true;
}

std::unique_ptr<QFile> AppInitializer::_openLogFile(const QString& path)
{
    // Appending: two starts within one second share the directory, and the
    // second must not wipe the first one's log.
    auto file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::WriteOnly | QIODevice::Append))
        return file;
    _reportError(
        QStringLiteral("Could not open file with application logs. Check permissions for \"%1\" file.").arg(path));
    return nullptr;
}

QString AppInitializer::_settingsFilePath() const
{
    return QSettings().fileName();
}

void AppInitializer::_writeRuntimeEnvironmentReport(const QString& settingsFilePath)
{
    qInfo().noquote() << runtimeEnvironmentReport(settingsFilePath);
}

bool AppInitializer::_setupTempDir()
{
    // Per user and private: a shared temporary directory lets another account
    // plant the directory or a symlink in its place. Per run: another
    // instance of this user (its lock follows TMPDIR) has a directory of its own.
    const QString base = QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/temp");
    std::unique_ptr<RunTempDir> runDir = RunTempDir::create(base);
    if (!runDir) {
        _reportError(QStringLiteral("Could not setup temp directory path."));
        return false;
    }
    setAppProperty(QuaboTempDirPath, runDir->path());
    runTempDirOwner() = std::move(runDir);
    QObject::connect(&_app, &QCoreApplication::aboutToQuit, &removeTempDir);
    return true;
}

bool AppInitializer::_setupDownloadDir()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + "/" + _applicationName;
    if (!ensureDirExists(path)) {
        _reportError(QStringLiteral("Could not setup download directory path."));
        return false;
    }
    setAppProperty(DownloadDirPath, path);
    return true;
}

void AppInitializer::_ensureMachineFlasherId()
{
    ensureMachineFlasherId();
}

void AppInitializer::_registerMetaTypes()
{
    registerMetaTypes();
}

void AppInitializer::_registerCreatableTypes()
{
    registerCreatableTypes();
}

void removeTempDir()
{
    runTempDirOwner().reset();
}

void ensureMachineFlasherId()
{
    // Made once per machine and account; the log export names archives by it.
    AppSettings* settings = AppSettings::instance();
    if (!settings->currentMachineFlasherId.isEmpty())
        return;
    settings->currentMachineFlasherId = QUuid::createUuid().toString(QUuid::Id128);
    settings->saveMisc();
}

void registerMetaTypes()
{
    registerMetaTypeOnce<clients::ServiceClient::ClientState>("clients::ServiceClient::ClientState");
    registerMetaTypeOnce<clients::UsbDeviceLocation>("clients::UsbDeviceLocation");
    registerMetaTypeOnce<FlashingManager::ActionType>("core::FlashingManager::ActionType");
    registerMetaTypeOnce<FlashingManager::DeviceType>("core::FlashingManager::DeviceType");
    registerMetaTypeOnce<FlashingManager::DeviceGroup>("core::FlashingManager::DeviceGroup");
    registerMetaTypeOnce<FlashingSessionResult>("core::FlashingSessionResult");
}

void registerCreatableTypes()
{
    ObjectCreator::instance()->registerType<impl::LogsExporterImpl>(QStringLiteral("LogsExporter"));
}

} // namespace core
