#pragma once

#include "core/firmware/LogsExporter.h"

#include <QDateTime>
#include <QFutureWatcher>

#include <memory>

namespace core::impl {

class TaskCompletion;
class ZipCompressor;

// Compresses the whole logs directory on the global pool, one export at a
// time. Made by QML through the object creator; lives on the GUI thread.
class LogsExporterImpl : public LogsExporter
{
    Q_OBJECT

public:
    Q_INVOKABLE LogsExporterImpl();
    // Stops a running export and waits for it; no finished() follows.
    ~LogsExporterImpl() override;

    // An empty destFile gives logs.zip beside the logs directory. Ignored,
    // with a warning, while an export is running.
    void exportTo(const QString& destFile) override;
    QString fileNameToExportTo() override;

    bool isExporting() const { return _taskDone != nullptr; }

    // "<app>-flasher_<machine>_<product>-<version>_<dd.MM.yyyy_hh-mm-ss>",
    // machine and system parts limited to [A-Za-z0-9._-].
    static QString makeExportFileName(const QString& machineId, const QDateTime& time);

private:
    void _onExportFinished();
    void _waitForTask();

    std::unique_ptr<ZipCompressor> _compressor;
    QFutureWatcher<QString> _watcher;
    std::shared_ptr<TaskCompletion> _taskDone;
};

} // namespace core::impl
