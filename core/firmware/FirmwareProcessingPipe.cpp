#include "core/firmware/FirmwareProcessingPipe.h"

#include "core/firmware/FirmwareProcessingContext.h"

#include <QQmlEngine>

namespace core {

FirmwareProcessingPipe::FirmwareProcessingPipe(QObject* parent)
    : QObject(parent)
{
}

FirmwareProcessingPipe::~FirmwareProcessingPipe()
{
    for (const auto& processor : _processors)
        processor->disconnect(this);
    if (FirmwareProcessor* current = currentElem(); current && current->state() == FirmwareProcessor::State::Running)
        current->cancel();
}

FirmwareProcessor* FirmwareProcessingPipe::currentElem() const
{
    return processorAt(_current);
}

FirmwareProcessor* FirmwareProcessingPipe::processorAt(int index) const
{
    if (index < 0 || index >= size())
        return nullptr;
    return _processors[static_cast<size_t>(index)].get();
}

void FirmwareProcessingPipe::appendProcessor(std::shared_ptr<FirmwareProcessor> processor)
{
    if (!processor)
        return;
    // QML reads the processors through currentElem but never owns them.
    QQmlEngine::setObjectOwnership(processor.get(), QQmlEngine::CppOwnership);
    connect(processor.get(), &FirmwareProcessor::finished, this, &FirmwareProcessingPipe::_runNextProcessorIfSuccess);
    _processors.push_back(std::move(processor));
    _current = 0;
}

void FirmwareProcessingPipe::run(const QVariant& inputData)
{
    if (_processors.empty())
        return;
    for (const auto& processor : _processors)
        processor->reset();
    _input = inputData;
    _current = 0;
    _processors.front()->run(inputData);
    emit currentElemChanged();
}

void FirmwareProcessingPipe::rerun()
{
    run(_input);
}

void FirmwareProcessingPipe::cancel()
{
    FirmwareProcessor* current = currentElem();
    if (current && current->state() == FirmwareProcessor::State::Running)
        current->cancel();
}

QVariant FirmwareProcessingPipe::result() const
{
    FirmwareProcessor* current = currentElem();
    return current ? current->result() : QVariant();
}

void FirmwareProcessingPipe::_runNextProcessorIfSuccess()
{
    FirmwareProcessor* current = currentElem();
    // Only the current processor moves the chain on.
    if (!current || sender() != current)
        return;
    if (current->state() == FirmwareProcessor::State::Succeeded) {
        if (_current + 1 < size()) {
            const QVariant product = current->result();
            ++_current;
            currentElem()->run(product);
            emit currentElemChanged();
            return;
        }
        emit finished();
    } else {
        emit errorOccurred();
    }
    _end();
}

void FirmwareProcessingPipe::_end()
{
    firmwareProcessingContext()->setProcessingFlag(FirmwareProcessingContext::NoOptions);
}

} // namespace core
