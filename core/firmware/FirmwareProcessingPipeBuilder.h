#pragma once

#include "core/firmware/FirmwareProcessingPipe.h"
#include "core/firmware/FirmwareProcessor.h"

#include <QList>
#include <QObject>

namespace core {

// Makes processor chains; QML creates it. Every pipe it returns has no
// parent and belongs to the caller (from QML, to the engine).
class FirmwareProcessingPipeBuilder : public QObject
{
    Q_OBJECT

public:
    explicit FirmwareProcessingPipeBuilder(QObject* parent = nullptr);

    // Appends a type once; returns the builder, so that calls chain.
    Q_INVOKABLE core::FirmwareProcessingPipeBuilder* add(core::FirmwareProcessor::Type type);
    // A pipe of the added types; the builder's list is empty afterwards.
    Q_INVOKABLE core::FirmwareProcessingPipe* build();

    // Download, verify, extract.
    Q_INVOKABLE core::FirmwareProcessingPipe* buildDownloaderPipe();
    // Verify, extract.
    Q_INVOKABLE core::FirmwareProcessingPipe* buildExtractorPipe();
    Q_INVOKABLE core::FirmwareProcessingPipe* buildVerifierPipe();

    static FirmwareProcessingPipe* buildPipe(const QList<FirmwareProcessor::Type>& types);

private:
    QList<FirmwareProcessor::Type> _types;
};

} // namespace core
