#pragma once

#include "core/firmware/FirmwareProcessor.h"

#include <QObject>
#include <QVariant>

#include <memory>
#include <vector>

namespace core {

// Runs processors one after another, each on the previous one's result.
// Made by the builder; GUI thread only. The pipe alone owns its processors.
class FirmwareProcessingPipe : public QObject
{
    Q_OBJECT
    Q_PROPERTY(core::FirmwareProcessor* currentElem READ currentElem NOTIFY currentElemChanged)

public:
    explicit FirmwareProcessingPipe(QObject* parent = nullptr);
    // Stops a running processor; the pipe sends nothing while it goes.
    ~FirmwareProcessingPipe() override;

    FirmwareProcessor* currentElem() const;
    int size() const { return static_cast<int>(_processors.size()); }
    FirmwareProcessor* processorAt(int index) const;

    // For the builder: the first appended processor becomes current.
    void appendProcessor(std::shared_ptr<FirmwareProcessor> processor);

    Q_INVOKABLE void run(const QVariant& inputData);
    Q_INVOKABLE void rerun();
    Q_INVOKABLE void cancel();
    Q_INVOKABLE QVariant result() const;

signals:
    void currentElemChanged();
    void errorOccurred();
    void finished();

private slots:
    void _runNextProcessorIfSuccess();

private:
    void _end();

    std::vector<std::shared_ptr<FirmwareProcessor>> _processors;
    int _current = -1;
    QVariant _input;
};

} // namespace core
