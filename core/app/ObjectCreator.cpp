#include "core/app/ObjectCreator.h"

#include <QGenericArgument>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>

#include <array>

namespace core {
namespace {

const QLoggingCategory& objectCreatorCategory()
{
    static const QLoggingCategory category("ObjectCreator");
    return category;
}

} // namespace

ObjectCreator* ObjectCreator::instance()
{
    static QPointer<ObjectCreator> creator;
    if (!creator)
        creator = new ObjectCreator();
    return creator;
}

ObjectCreator::ObjectCreator(QObject* parent)
    : QObject(parent)
{
}

QObject* ObjectCreator::createObject(const QString& typeName) const
{
    return createObject(typeName, {});
}

QObject* ObjectCreator::createObject(const QString& typeName, const QVariantList& arguments) const
{
    const auto found = _types.constFind(typeName);
    if (found == _types.constEnd()) {
        qCWarning(objectCreatorCategory) << "The type" << typeName << "is not registered."
                                         << "Use ObjectCreator::registerType() to register";
        return nullptr;
    }
    if (arguments.size() > kMaxArguments) {
        qCWarning(objectCreatorCategory) << QStringLiteral("Too many arguments (%1/%2) to create object of type")
                                                .arg(arguments.size())
                                                .arg(kMaxArguments)
                                         << typeName;
        return nullptr;
    }
    const QMetaObject* metaObject = found.value();
    if (metaObject->constructorCount() == 0) {
        qCWarning(objectCreatorCategory) << QStringLiteral("No constructors available for %1.").arg(typeName)
                                         << "Have you made any of them Q_INVOKABLE?";
        return nullptr;
    }

    // Each slot names the held value's type, so the meta-object picks the
    // constructor whose parameters match; the type names must outlive the call.
    std::array<QByteArray, kMaxArguments> typeNames;
    std::array<QGenericArgument, kMaxArguments> args;
    for (int i = 0; i < arguments.size(); ++i) {
        typeNames[i] = arguments[i].typeName();
        args[i] = QGenericArgument(typeNames[i].constData(), arguments[i].constData());
    }
    return metaObject->newInstance(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8],
                                   args[9]);
}

} // namespace core
