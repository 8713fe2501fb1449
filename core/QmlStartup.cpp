#include "core/QmlStartup.h"

#include "core/PathUtils.h"

#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QUrl>

namespace core {

void registerQmlTypes()
{
    // The module's types arrive with the components they expose.
}

bool loadRootDocument(QQmlApplicationEngine& engine, const QString& applicationName,
                      const QString& applicationVersion)
{
    engine.addImportPath(QStringLiteral("qrc:/"));
    engine.rootContext()->setContextProperty(QStringLiteral("rctx_applicationName"), applicationName);
    engine.rootContext()->setContextProperty(QStringLiteral("rctx_applicationVersion"),
                                             extractVersion(applicationVersion));
    engine.load(QUrl(QStringLiteral("qrc:/qml/main.qml")));
    return !engine.rootObjects().isEmpty();
}

} // namespace core
