/*
 * Maps a processor type to a new object of the matching class, as a plain pointer that the caller
 * must take over. A type without a class is logged and gives null, so callers have to test the
 * result.
 */
#include "core/firmware/FirmwareProcessorFactory.h"

#include "core/common/EnumKey.h"
#include "core/firmware/impl/FirmwareDownloader.h"
#include "core/firmware/impl/FirmwareExtractor.h"
#include "core/firmware/impl/FirmwareVerifier.h"

#include <QLoggingCategory>

namespace core {

namespace {
Q_LOGGING_CATEGORY(factoryLog, "FirmwareProcessorFactory")
}

FirmwareProcessorFactory::FirmwareProcessorFactory(QObject* parent)
    : QObject(parent)
{
}

FirmwareProcessor* FirmwareProcessorFactory::makeFirmwareProcessor(FirmwareProcessor::Type type)
{
    // No default label, so compilers can warn when a new Type value has no case.
    switch (type) {
    case FirmwareProcessor::Type::Downloader:
        return new impl::FirmwareDownloader();
    case FirmwareProcessor::Type::Extractor:
        return new impl::FirmwareExtractor();
    case FirmwareProcessor::Type::Verifier:
        return new impl::FirmwareVerifier();
    case FirmwareProcessor::Type::Unspecified:
        break;
    }
    qCWarning(factoryLog) << "FirmwareProcessor of type" << qUtf8Printable(enumKey(type)) << "is not implemented yet";
    return nullptr;
}

} // namespace core
