#include "core/firmware/impl/LogsExporterImpl.h"

#include "core/common/FileNames.h"
#include "core/common/PathUtils.h"
#include "core/common/impl/TaskCompletion.h"
#include "core/firmware/impl/ZipCompressor.h"
#include "core/shell/AppSettings.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QtConcurrent>

namespace core::impl {

namespace {

Q_LOGGING_CATEGORY(exporterLog, "LogsExporter")

} // namespace

LogsExporterImpl::LogsExporterImpl()
    : _compressor(std::make_unique<ZipCompressor>())
{
    connect(
        _compressor.get(), &ArchiveCompressor::errorOccurred, this,
        [](const QString& errorString) { qCWarning(exporterLog) << "Compression failed:" << errorString; },
        Qt::DirectConnection);
    connect(
        _compressor.get(), &ArchiveCompressor::fileSkipped, this,
        [](const QString& path) {
            qCWarning(exporterLog) << QStringLiteral("Skipped %1: not a regular file").arg(path);
        },
        Qt::DirectConnection);
    connect(&_watcher, &QFutureWatcher<QString>::finished, this, &LogsExporterImpl::_onExportFinished);
}

LogsExporterImpl::~LogsExporterImpl()
{
    if (_taskDone) {
        _compressor->setStopRequested(true);
        _taskDone->stop();
        _taskDone.reset();
    }
}

void LogsExporterImpl::_waitForTask()
{
    if (!_taskDone)
        return;
    _taskDone->wait();
    _taskDone.reset();
}

void LogsExporterImpl::exportTo(const QString& destFile)
{
    if (_taskDone) {
        // One compressor serves one task at a time.
        qCWarning(exporterLog) << "An export is already running; ignored export to" << destFile;
        return;
    }
    _compressor->setStopRequested(false);
    const QString source = logsBasePath() + QStringLiteral("/logs");
    _taskDone = TaskCompletion::make();
    // The compressor writes under a hidden name beside destFile and renames
    // it when complete, so a stop or a failure leaves no partial archive.
    _watcher.setFuture(QtConcurrent::run([compressor = _compressor.get(), done = _taskDone, source, destFile] {
        if (!done->begin())
            return QString();
        const QString path = compressor->compress(source, destFile);
        done->markDone();
        return path;
    }));
}

void LogsExporterImpl::_onExportFinished()
{
    _waitForTask();
    const QString path = _watcher.result();
    emit finished(path);
    if (path.isEmpty())
        qCWarning(exporterLog) << "Failed to export logs";
    else
        qCInfo(exporterLog) << "Logs are exported to" << path;
}

QString LogsExporterImpl::fileNameToExportTo()
{
    return makeExportFileName(AppSettings::instance()->currentMachineFlasherId, QDateTime::currentDateTime())
        + QLatin1Char('.') + _compressor->extension();
}

QString LogsExporterImpl::makeExportFileName(const QString& machineId, const QDateTime& time)
{
    const QString application = QCoreApplication::applicationName().split(QLatin1Char(' ')).constFirst().toLower();
    const QString system = QStringLiteral("%1-%2").arg(QSysInfo::productType(), QSysInfo::productVersion());
    // The machine identifier comes from the settings file and the product
    // from the system: neither may bring a separator or a device name into
    // the path. One pass: a value holding "%1" is not filled again.
    return QStringLiteral("%1-flasher_%2_%3_%4")
        .arg(application, portableFileNamePart(machineId), portableFileNamePart(system),
             time.toString(QStringLiteral("dd.MM.yyyy_hh-mm-ss")));
}

} // namespace core::impl
