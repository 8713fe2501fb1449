/*
 * Turns lists of processor types into pipes. Types collected one by one with add() and the fixed
 * chains all end in buildPipe(), which asks one shared factory for a processor per type and
 * appends it, so list order is run order. The collected list is touched by add() and build()
 * alone; the fixed chains leave it as it is.
 */
#include "core/firmware/FirmwareProcessingPipeBuilder.h"

#include "core/firmware/FirmwareProcessorFactory.h"

#include <QQmlEngine>

#include <utility>

namespace core {

namespace {

FirmwareProcessorFactory& pipeFactory()
{
    static FirmwareProcessorFactory factory;
    return factory;
}

} // namespace

FirmwareProcessingPipeBuilder::FirmwareProcessingPipeBuilder(QObject* parent)
    : QObject(parent)
{
}

FirmwareProcessingPipeBuilder* FirmwareProcessingPipeBuilder::add(FirmwareProcessor::Type type)
{
    // Returned to QML as the builder that QML already holds, not as a new
    // object for the engine to collect.
    if (QQmlEngine::objectOwnership(this) == QQmlEngine::CppOwnership)
        QQmlEngine::setObjectOwnership(this, QQmlEngine::CppOwnership);
    // A repeated type keeps its first place: Verifier, Extractor, Verifier builds Verifier, then
    // Extractor.
    if (!_types.contains(type))
        _types.append(type);
    return this;
}

FirmwareProcessingPipe* FirmwareProcessingPipeBuilder::build()
{
    const QList<FirmwareProcessor::Type> types = std::exchange(_types, {});
    return buildPipe(types);
}

FirmwareProcessingPipe* FirmwareProcessingPipeBuilder::buildDownloaderPipe()
{
    return buildPipe(
        {FirmwareProcessor::Type::Downloader, FirmwareProcessor::Type::Verifier, FirmwareProcessor::Type::Extractor});
}

FirmwareProcessingPipe* FirmwareProcessingPipeBuilder::buildExtractorPipe()
{
    return buildPipe({FirmwareProcessor::Type::Verifier, FirmwareProcessor::Type::Extractor});
}

FirmwareProcessingPipe* FirmwareProcessingPipeBuilder::buildVerifierPipe()
{
    return buildPipe({FirmwareProcessor::Type::Verifier});
}

FirmwareProcessingPipe* FirmwareProcessingPipeBuilder::buildPipe(const QList<FirmwareProcessor::Type>& types)
{
    auto pipe = new FirmwareProcessingPipe();
    for (const FirmwareProcessor::Type type : types) {
        // Skipped here because the factory would log a warning for it and return null; a list of
        // nothing else gives an empty pipe.
        if (type == FirmwareProcessor::Type::Unspecified)
            continue;
        std::shared_ptr<FirmwareProcessor> processor(pipeFactory().makeFirmwareProcessor(type));
        if (processor)
            pipe->appendProcessor(std::move(processor));
    }
    return pipe;
}

} // namespace core
