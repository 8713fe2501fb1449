#pragma once

#include "core/common/FlashingResultType.h"
#include "core/common/TestResult.h"
#include "core/common/UsbDeviceLocation.h"

#include <QMap>
#include <QMetaType>
#include <QString>
#include <QVariantList>

#include <limits>

namespace core {

// One device's outcome as the monitor of its port reports it.
struct FlashingResult {
    Q_GADGET
    Q_PROPERTY(core::FlashingResultType::ResType type READ resultType CONSTANT)
    Q_PROPERTY(bool valid READ isValid CONSTANT)
    Q_PROPERTY(uint portNumber MEMBER portNumber CONSTANT)
    Q_PROPERTY(QString serial READ serial CONSTANT)
    Q_PROPERTY(QString yearweek READ yearweek CONSTANT)
    Q_PROPERTY(QVariantList tests MEMBER tests CONSTANT)
    Q_PROPERTY(QString errorMessage MEMBER errorMessage CONSTANT)
    Q_PROPERTY(QString codeText READ codeText CONSTANT)
    Q_PROPERTY(QString imei READ imei CONSTANT)

public:
    FlashingResultType::ResType type = FlashingResultType::Invalid;
    quint32 portNumber = std::numeric_limits<quint32>::max();
    clients::UsbDeviceLocation usbDeviceLocation;
    QString errorMessage = QStringLiteral("Invalid result");
    QVariantList tests;
    QMap<QString, QString> deviceAttributes;

    FlashingResultType::ResType resultType() const { return type; }
    bool isValid() const { return type != FlashingResultType::Invalid; }
    QString serial() const { return deviceAttributes.value(QStringLiteral("serial-number")); }
    QString yearweek() const { return deviceAttributes.value(QStringLiteral("year-week")); }
    QString codeText() const { return deviceAttributes.value(QStringLiteral("qr-code-text")); }
    QString imei() const { return deviceAttributes.value(QStringLiteral("imei")); }

    // "core::FlashingResult{ type: 0; portNumber: ...; deviceAttributes: { ... }}"
    QString toString() const;
};

} // namespace core

Q_DECLARE_METATYPE(core::FlashingResult)
