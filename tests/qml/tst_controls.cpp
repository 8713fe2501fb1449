#include "core/app/AppInitializer.h"
#include "core/app/QmlStartup.h"

#include <QQmlEngine>
#include <QtQuickTest>

// The controls' tests run in the program's module set-up: "Core" registered
// and the compiled modules under "qrc:/".
class Setup : public QObject
{
    Q_OBJECT
public slots:
    void applicationAvailable()
    {
        core::registerMetaTypes();
        core::registerQmlTypes();
    }
    void qmlEngineAvailable(QQmlEngine* engine) { engine->addImportPath(QStringLiteral("qrc:/")); }
    void cleanupTestCase() { core::destroyQmlSingletons(); }
};

QUICK_TEST_MAIN_WITH_SETUP(controls, Setup)

#include "tst_controls.moc"
