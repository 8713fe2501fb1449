/*
 * Drives a FlashingManager for the session tests and records what it signals. Both constructors
 * end in _connect(), which turns signals into counters and a list of session records that tests
 * read afterwards; finish() shuts the manager down. The free functions below supply port paths and
 * condense monitor states and the stage's journal into values a test can compare.
 */
#include "ManagerDriver.h"

#include "core/sessions/FlashingManagerFactory.h"

#include <QJsonObject>

using core::FlasherMonitor;
using core::FlashingManager;

const QString kDeviceType = QStringLiteral("Tarn2_DravikZ5H3");

QString portPathOf(int device)
{
    // Devices count from 0 but ports from 1, so device 0 is "1-1.1".
    return QStringLiteral("1-1.%1").arg(device + 1);
}

QStringList portPaths(int devices)
{
    QStringList paths;
    for (int device = 0; device < devices; ++device)
        paths << portPathOf(device);
    return paths;
}

Driver::Driver(const Stage& stage, FlashingManager::ActionType action, bool flashWhenReady)
{
    core::FlashingManagerFactory factory;
    manager.reset(factory.makeFlashingManager(FlashingManager::DeviceType::OrvixTarn2, action, QString()));
    _connect(stage, flashWhenReady);
}

Driver::Driver(const Stage& stage, std::unique_ptr<FlashingManager> made, bool flashWhenReady)
    : manager(std::move(made))
{
    _connect(stage, flashWhenReady);
}

// The handlers keep this Driver's address and a reference to the stage, so both must stay in place
// while the manager can still signal. The manager is the context object, so the connections end
// with it.
void Driver::_connect(const Stage& stage, bool flashWhenReady)
{
    if (!manager)
        return;
    FlashingManager* m = manager.get();
    QObject::connect(m, &FlashingManager::sessionReadyToStart, m, [=, &stage] {
        ++ready;
        if (!flashWhenReady)
            return;
        // Set before the start signal, so the path is known when flashing begins.
        m->setFirmwareImagePath(stage.imagePath());
        emit m->startFlashing();
    });
    QObject::connect(m, &FlashingManager::sessionFinished, m,
                     [this](const core::FlashingSessionResult& record) { records << record; });
    // Stores how many records had arrived by then: 2 for two devices if both results came first.
    QObject::connect(m, &FlashingManager::allSessionsFinished, m, [this] { allFinishedAt << records.size(); });
    QObject::connect(m, &FlashingManager::deviceDisconnected, m, [this] { ++disconnected; });
    QObject::connect(m, &FlashingManager::newActiveSession, m, [this] { ++activeSessions; });
    QObject::connect(m, &FlashingManager::deviceControllerIsRunning, m, [this] { ++deviceControllerRunning; });
    QObject::connect(m, &FlashingManager::deviceControllerErrorOccurred, m, [this] { ++deviceControllerErrors; });
}

// Shutdown has to come before destruction. A second call does nothing, as the pointer is empty by
// then.
void Driver::finish()
{
    if (manager)
        manager->shutdown();
    manager.reset();
}

bool isRunningState(FlasherMonitor::State state)
{
    return state == FlasherMonitor::DeviceInitialization || state == FlasherMonitor::Flashing
        || state == FlasherMonitor::HardwareTesting;
}

bool allMonitorsRunning(const FlashingManager& manager, int devices)
{
    const QList<QObject*> monitors = manager.monitors();
    // A missing or surplus monitor counts as not running yet, which suits polling.
    if (monitors.size() != devices)
        return false;
    for (QObject* entry : monitors) {
        if (!isRunningState(qobject_cast<FlasherMonitor*>(entry)->state()))
            return false;
    }
    return true;
}

std::map<QString, bool> reportedFinishedDevices(const Stage& stage)
{
    std::map<QString, bool> reported;
    for (const QJsonObject& call : stage.journal("device_controller", "call", "HandleFinishedDevice")) {
        const QJsonObject request = call.value("request").toObject();
        // A later call for the same port replaces the earlier one, so the map holds the last
        // reported outcome.
        reported[request.value("device_location_info").toObject().value("port_path").toString()]
            = request.value("success").toBool();
    }
    return reported;
}
