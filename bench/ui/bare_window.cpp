// The reference for the start-up benchmark: a bare engine loading an empty
// Material window, timed to its first frame like the program.
#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include <cstdio>

int main(int argc, char* argv[])
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QApplication app(argc, argv);
    QQmlApplicationEngine engine;
    engine.loadData("import QtQuick 2.9\nimport QtQuick.Controls 2.2\n"
                    "ApplicationWindow { width: 500; height: 750; visible: true }");
    if (engine.rootObjects().isEmpty())
        return 1;
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    QObject::connect(
        window, &QQuickWindow::frameSwapped, &app,
        [&sinceStart] {
            static bool reported = false;
            if (reported)
                return;
            reported = true;
            std::printf("bare first-frame-ms %lld\n", static_cast<long long>(sinceStart.elapsed()));
            std::fflush(stdout);
        },
        Qt::DirectConnection);
    return app.exec();
}
