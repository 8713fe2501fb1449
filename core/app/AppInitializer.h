#pragma once

#include "core/shell/SessionLog.h"

#include <QString>

#include <functional>
#include <memory>

class QCoreApplication;
class QFile;

namespace core {

struct AppConfigInfo {
    QString applicationName;
    QString applicationVersion;
    QString organizationName;
};

// Runs the start-up steps in a fixed order before any window exists. A step
// that fails reports its message through the error callback and ends init().
class AppInitializer
{
public:
    using ErrorCallback = std::function<void(const QString&)>;

    AppInitializer(QCoreApplication& app, AppConfigInfo&& config);
    ~AppInitializer();

    AppInitializer(const AppInitializer&) = delete;
    AppInitializer& operator=(const AppInitializer&) = delete;

    void setErrorCallback(ErrorCallback callback);
    void setMessageHandler(LogWriter writer);

    // Called once per process; true when every step succeeded.
    bool init();

private:
    void _reportError(const QString& text);

    void _setupApplicationInfo();
    void _setupThreadPool();
    bool _checkPrivileges();
    bool _lockInstance();
    bool _setupSessionLogs();
    bool _prepareLogsDir(const QString& path);
    std::unique_ptr<QFile> _openLogFile(const QString& path);
    QString _settingsFilePath() const;
    void _writeRuntimeEnvironmentReport(const QString& settingsFilePath);
    bool _setupTempDir();
    bool _setupDownloadDir();
    void _ensureMachineFlasherId();
    void _registerMetaTypes();
    void _registerCreatableTypes();

    QCoreApplication& _app;
    QString _applicationName;
    QString _applicationVersion;
    QString _organizationName;
    ErrorCallback _errorCallback;
};

// Connected to the application's aboutToQuit signal.
void removeTempDir();

// Steps 10 to 12 of init, callable alone for tests that run QML without the
// rest of the start-up.
void ensureMachineFlasherId();
void registerMetaTypes();
void registerCreatableTypes();

} // namespace core
