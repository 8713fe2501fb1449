#include "core/common/AppProperty.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMetaEnum>
#include <QVariant>

namespace core {

QString appPropertyKey(AppProperty key)
{
    const char* name = QMetaEnum::fromType<AppProperty>().valueToKey(key);
    return name ? QString::fromLatin1(name) : QString();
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
