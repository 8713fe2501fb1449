#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>

#include <memory>

namespace core {

class UpdateChecks;

// Finds out whether a newer package of the program is published and starts
// the update. The check runs on the global thread pool; its outcome becomes
// `state` on the GUI thread.
class AppUpdater : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
public:
    // "Succeded" is the key QML and stored texts know.
    enum State {
        Undefined = 0,
        Running = 1,
        Failed = 2,
        Succeded = 3,
    };
    Q_ENUM(State)

    static constexpr const char* kVersionFilePath = "/flash-tools/repo/public/linux/apt/version";
    static constexpr const char* kMakerWord = "quabo";
    static constexpr const char* kUpdateScript = "update.sh";
    static constexpr int kCheckTimeoutMs = 30000;

    explicit AppUpdater(QObject* parent = nullptr);
    // Stops every check still running (its whole process group) and waits for it.
    ~AppUpdater() override;

    QString packageName() const { return _packageName; }
    void setPackageName(const QString& name) { _packageName = name; }
    QString version() const { return _version; }
    void setVersion(const QString& version) { _version = version; }
    // Where the version file is fetched from; defaults to the file server's.
    QString versionFileUrl() const;
    void setVersionFileUrl(const QString& url) { _versionFileUrl = url; }
    // For tests: how long one check may take.
    void setCheckTimeoutMs(int timeoutMs) { _checkTimeoutMs = timeoutMs; }

    State state() const { return _state; }

    Q_INVOKABLE void checkForUpdates();
    Q_INVOKABLE bool startUpdate();

signals:
    void newUpdates();
    void stateChanged();

private:
    void _onUpdateCheckFinished();
    void _setState(State state);

    QString _packageName;
    QString _version;
    QString _versionFileUrl;
    int _checkTimeoutMs = kCheckTimeoutMs;
    State _state = Undefined;
    std::unique_ptr<QFutureWatcher<bool>> _watcher;
    std::shared_ptr<UpdateChecks> _checks;
};

} // namespace core
