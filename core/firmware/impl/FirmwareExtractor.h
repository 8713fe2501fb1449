#pragma once

#include "core/firmware/FirmwareProcessor.h"

#include <QFutureWatcher>
#include <QString>

#include <memory>

namespace core::impl {

class TaskCompletion;
class ZipExtractor;

// Unpacks a firmware archive into the per-run temporary directory and decides
// which path is the image. The unpacking runs on the global pool; state,
// counters and signals stay on the GUI thread. Within one program run an
// archive whose entries match an earlier completed extraction reuses it.
class FirmwareExtractor : public FirmwareProcessor
{
    Q_OBJECT

public:
    FirmwareExtractor();
    // Stops and waits for a running task, without signals.
    ~FirmwareExtractor() override;

    // A task still running is stopped and waited for first, silently.
    void run(const QVariant& inputData) override;
    void cancel() override;
    QVariant result() const override;
    void reset() override;

    // Where every extractor unpacks: fixed at the first run in the process.
    static QString extractionRoot();
    // The name by which an archive finds an earlier extraction: its complete
    // base name without " (n)" copy marks, as a plain file name.
    static QString reuseName(const QString& archivePath);

private:
    struct Task;

    void _startTask(std::shared_ptr<Task> task);
    void _onExtractionFinished();
    // Stops the task, waits until it has returned and forgets it. With
    // `deliver`, its queued progress and errors are still reported.
    void _abandonTask(bool deliver);
    QString _reusableDirectory(const QString& archivePath, const QString& name) const;

    std::unique_ptr<ZipExtractor> _archiveExtractor;
    // One per task, so that nothing a stopped task queued reaches a later one.
    QFutureWatcher<QString>* _watcher = nullptr;
    std::shared_ptr<Task> _task;
    QString _resultPath;
};

} // namespace core::impl
