#pragma once

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantList>

namespace core {

// Lets QML make instances of native classes that are not QML types, by name
// and with arguments. One registry for the program; GUI thread only.
class ObjectCreator : public QObject
{
    Q_OBJECT
public:
    static constexpr int kMaxArguments = 10;

    // The program's registry, made on first use without a parent. Whoever
    // owns it may delete it; the next call then makes a new, empty one.
    static ObjectCreator* instance();

    explicit ObjectCreator(QObject* parent = nullptr);

    // The first registration of a name wins.
    template <typename T>
    void registerType(const QString& name)
    {
        if (!_types.contains(name))
            _types.insert(name, &T::staticMetaObject);
    }

    // A new object without a parent, or null with a warning. Handed to QML,
    // it belongs to the engine.
    Q_INVOKABLE QObject* createObject(const QString& typeName, const QVariantList& arguments) const;
    Q_INVOKABLE QObject* createObject(const QString& typeName) const;

private:
    QMap<QString, const QMetaObject*> _types;
};

} // namespace core
