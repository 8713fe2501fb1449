#include "core/common/AppProperty.h"

#include "core/common/EnumKey.h"

#include <QCoreApplication>
#include <QDebug>
#include <QVariant>

namespace core {

QString appPropertyKey(AppProperty key)
{
    return enumKey(key);
}

QString appProperty(AppProperty key)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return {};
    const QVariant value = app->property(appPropertyKey(key).toLatin1().constData());
    if (value.isValid())
        return value.toString();
    qWarning().noquote() << appPropertyKey(key) << "property is invalid";
    return {};
}

void setAppProperty(AppProperty key, const QString& value)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(appPropertyKey(key).toLatin1().constData(), value);
}

} // namespace core
