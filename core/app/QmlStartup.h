#pragma once

#include <QIcon>
#include <QString>

#include <functional>

class QApplication;
class QQmlApplicationEngine;

namespace core {

class AppUpdater;
class DeviceTypeHelper;

constexpr const char* kApplicationIconPath = ":/images/orvix-flasher.ico";

// The icon with all the sizes of the resource file. A QIcon takes a file
// path: the "qrc:" URL form would give an empty icon.
QIcon applicationIcon();

// Linux only; on Windows the executable's own icon serves.
void setApplicationWindowIcon();

// Registers the native types of the QML module "Core" 1.0.
void registerQmlTypes();

// The process-wide instances handed to QML as singletons; made on first use.
AppUpdater* appUpdaterInstance();
DeviceTypeHelper* deviceTypeHelperInstance();

// Deletes the singleton instances. Run after the last engine is gone and
// before the application object: the settings save themselves and a running
// update check is stopped and waited for. A later use makes new ones.
void destroyQmlSingletons();

// Owns the singletons for the life of main.
class QmlSingletons
{
public:
    QmlSingletons() = default;
    ~QmlSingletons() { destroyQmlSingletons(); }
    QmlSingletons(const QmlSingletons&) = delete;
    QmlSingletons& operator=(const QmlSingletons&) = delete;
};

// Import path, context properties and the root document; false when the
// document yields no root object.
bool loadRootDocument(QQmlApplicationEngine& engine, const QString& applicationName, const QString& applicationVersion);

// The whole program on an application object: checks and logging, the QML
// types, the main window, the event loop. `loaded` runs once the window is
// there; false from it ends the program. Returns the exit code.
int runProgram(QApplication& app, const std::function<bool(QQmlApplicationEngine&)>& loaded = {});

} // namespace core
