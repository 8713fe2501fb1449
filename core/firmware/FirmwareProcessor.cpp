/*
 * Keeps a processor's state, progress and error text and announces their changes. Subclasses
 * report through the protected setters; _reportError() too ends in _setState(), the one place that
 * emits finished(), while reset() clears everything without a signal.
 */
#include "core/firmware/FirmwareProcessor.h"

#include "core/common/EnumKey.h"

#include <QLoggingCategory>

namespace core {

namespace {
Q_LOGGING_CATEGORY(processorLog, "FirmwareProcessor")
}

FirmwareProcessor::FirmwareProcessor(Type type)
    : QObject(nullptr)
    , _type(type)
{
}

bool FirmwareProcessor::isEndState(State state)
{
    return state == State::Canceled || state == State::Succeeded || state == State::Failed;
}

void FirmwareProcessor::reset()
{
    _bytesProcessed = 0;
    _bytesTotal = 0;
    _errorString.clear();
    _fileBeingProcessed.clear();
    _state = State::Undefined;
}

void FirmwareProcessor::_setState(State state)
{
    if (state == _state)
        return;
    _state = state;
    emit stateChanged();
    // The argument is tested, not _state: finished() still follows when a stateChanged() handler
    // has called reset().
    if (isEndState(state))
        emit finished();
}

void FirmwareProcessor::_reportError(const QString& errorString)
{
    // Stored before the signal so that handlers can read it; during errorOccurred() the state is
    // still the old one.
    _errorString = errorString;
    emit errorOccurred();
    qCWarning(processorLog) << "[" << qUtf8Printable(enumKey(_type)) << "]" << errorString;
    _setState(State::Failed);
}

void FirmwareProcessor::_setFileBeingProcessed(const QString& path)
{
    _fileBeingProcessed = path;
    emit fileBeingProcessedChanged();
}

void FirmwareProcessor::_setBytesProcessed(qint64 bytes)
{
    _bytesProcessed = bytes;
    emit bytesProcessedChanged();
}

void FirmwareProcessor::_setBytesTotal(qint64 bytes)
{
    _bytesTotal = bytes;
    emit bytesTotalChanged();
}

} // namespace core
