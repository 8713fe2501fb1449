#include "core/AppInitializer.h"
#include "core/QmlStartup.h"
#include "core/QuitOnSignal.h"
#include "core/SessionLog.h"

#include <QApplication>
#include <QDebug>
#include <QMessageBox>
#include <QQmlApplicationEngine>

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

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    core::AppInitializer initializer(
        app, core::AppConfigInfo{kDisplayName, kVersionText, kOrganisation});
    initializer.setErrorCallback(&showErrorBox);
    initializer.setMessageHandler(&core::logMessageHandler);
    if (!initializer.init())
        return 1;
    core::quitOnTerminationSignals();

    // Declared before the engine: the singletons outlive it and go before the
    // application object.
    core::QmlSingletons singletons;
    core::setApplicationWindowIcon();
    core::registerQmlTypes();
    QQmlApplicationEngine engine;
    if (!core::loadRootDocument(engine, kDisplayName, kVersionText))
        return 1;
    return app.exec();
}
