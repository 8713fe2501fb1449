#pragma once

#include "core/common/FlashingManager.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <functional>
#include <vector>

namespace core {
class FlasherMonitor;
}

// Everything one test runs in: the simulators' scenario and journal, the
// session log directory, fresh settings. The simulators find the scenario
// through VANTREL_SIM_SCENARIO, which the launched services inherit.
class Stage
{
public:
    Stage();
    ~Stage();

    QString scenarioDir() const { return _dir.filePath(QStringLiteral("sim")); }
    QString sessionLogsDir() const { return _dir.filePath(QStringLiteral("logs")); }
    QString imagePath() const { return _dir.filePath(QStringLiteral("firmware.img")); }

    // Replaced atomically: the simulators read it on every call.
    void writeScenario(const QJsonObject& scenario) const;
    // Runs the control command on this scenario; its exit code.
    int simctl(const QStringList& arguments) const;

    std::vector<QJsonObject> journal() const;
    std::vector<QJsonObject> journal(const QString& service, const QString& event,
                                     const QString& method = QString()) const;
    // Process ids of every simulator launched on this stage.
    QList<qint64> launchedPids() const;

private:
    QTemporaryDir _dir;
};

// Runs the event loop until the condition holds; false on time-out.
bool waitUntil(const std::function<bool()>& condition, int timeoutMs);
// Runs the event loop for a while.
void spinFor(int ms);
// True when no process of the list is alive (zombies count as gone).
bool allProcessesGone(const QList<qint64>& pids);
bool waitForProcessesGone(const QList<qint64>& pids, int timeoutMs);

// A scripted job for the flash-controller simulator, in polls.
QJsonObject job(const QString& phases, const QString& state = QStringLiteral("SUCCEED"),
                const QString& result = QString(), const QString& errorDescription = QString(),
                const QString& resultTask = QString());
// A bus with a valid device of the type on each port.
QJsonObject bus(const QStringList& portPaths, const QString& deviceType);
QJsonObject scenario(const QJsonObject& bus, const QJsonObject& jobs, const QJsonArray& faults = {});

// The session records of a JSON log file.
QJsonArray readSessionLog(const QString& path);
core::FlasherMonitor* monitorAt(const core::FlashingManager& manager, const QString& portPath);

// Sets up what every test process shares: a private HOME and XDG tree (so
// settings never touch the user's), application names and properties.
void prepareTestProcess();
// What the program's start-up sets on the application object before a
// manager is made: names, the pool's size, the version and log file name.
void prepareApplication(const QString& version);
// Forgets the settings: the stored ones and the loaded object.
void resetSettings();
