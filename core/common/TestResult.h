#pragma once

#include <QMetaType>
#include <QObject>
#include <QString>

namespace core {

// One hardware test as the device reported it. Travels inside QVariantList
// values, so it is a registered meta-type.
struct TestResult {
    Q_GADGET
    Q_PROPERTY(QString name MEMBER name)
    Q_PROPERTY(bool success MEMBER success)

public:
    QString name;
    bool success = false;
};

inline bool operator==(const TestResult& left, const TestResult& right)
{
    return left.name == right.name && left.success == right.success;
}

} // namespace core

Q_DECLARE_METATYPE(core::TestResult)
