#pragma once

#include "core/firmware/FirmwareProcessor.h"

#include <QObject>

namespace core {

// Makes the concrete firmware processors. GUI thread only.
class FirmwareProcessorFactory : public QObject
{
    Q_OBJECT

public:
    explicit FirmwareProcessorFactory(QObject* parent = nullptr);

    // A new processor without a parent, owned by the caller (from QML, by the
    // engine); null for a type without a processor kind.
    Q_INVOKABLE core::FirmwareProcessor* makeFirmwareProcessor(core::FirmwareProcessor::Type type);
};

} // namespace core
