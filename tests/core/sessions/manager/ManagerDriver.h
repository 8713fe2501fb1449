#pragma once

#include "ManagerHarness.h"

#include "core/common/FlashingManager.h"
#include "core/common/FlashingSessionResult.h"
#include "core/sessions/FlasherMonitor.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

extern const QString kDeviceType;

QString portPathOf(int device);
QStringList portPaths(int devices);

// One manager, driven as the connection and flashing screens drive it:
// every device reported ready gets the image and a session.
class Driver
{
public:
    // Made by the real factory from the runtime.json beside the program.
    Driver(const Stage& stage, core::FlashingManager::ActionType action, bool flashWhenReady = true);
    // Drives a manager made by the test.
    Driver(const Stage& stage, std::unique_ptr<core::FlashingManager> made, bool flashWhenReady = true);

    core::FlashingManager* operator->() const { return manager.get(); }

    // The screens shut the manager down before they let it go.
    void finish();

    std::unique_ptr<core::FlashingManager> manager;
    int ready = 0;
    int disconnected = 0;
    int activeSessions = 0;
    int deviceControllerRunning = 0;
    int deviceControllerErrors = 0;
    QList<core::FlashingSessionResult> records;
    QList<int> allFinishedAt;

private:
    void _connect(const Stage& stage, bool flashWhenReady);
};

bool isRunningState(core::FlasherMonitor::State state);
bool allMonitorsRunning(const core::FlashingManager& manager, int devices);

// The success flag each port was reported with, from the simulator's journal.
std::map<QString, bool> reportedFinishedDevices(const Stage& stage);
