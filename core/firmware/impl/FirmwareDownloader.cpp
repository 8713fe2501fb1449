#include "core/firmware/impl/FirmwareDownloader.h"

#include "core/common/AppProperty.h"

#include <QFile>
#include <QStandardPaths>
#include <QUrl>

namespace core::impl {

FirmwareDownloader::FirmwareDownloader()
    : FirmwareProcessor(Type::Downloader)
{
    connect(&_transfer, &BasicDownloader::errorOccurred, this, &FirmwareDownloader::_reportError);
    connect(&_transfer, &BasicDownloader::finished, this, &FirmwareDownloader::_onTransferFinished);
    connect(&_transfer, &BasicDownloader::downloadProgress, this,
            [this](qint64 bytesReceived, qint64) { _setBytesProcessed(bytesReceived); });
    connect(&_transfer, &BasicDownloader::contentLengthChanged, this, &FirmwareDownloader::_setBytesTotal);
}

FirmwareDownloader::~FirmwareDownloader()
{
    blockSignals(true);
    _canceling = true;
    _transfer.abort();
}

QString FirmwareDownloader::destinationDirectory()
{
    static QString directory;
    if (directory.isEmpty())
        directory = appProperty(AppProperty::DownloadDirPath);
    if (!directory.isEmpty())
        return directory;
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
}

void FirmwareDownloader::run(const QVariant& inputData)
{
    const QUrl url(inputData.toString(), QUrl::TolerantMode);
    // A refused start has been reported (and the state is Failed) by now.
    const QString path = _transfer.download(url, destinationDirectory());
    _setFileBeingProcessed(path);
    if (path.isEmpty())
        return;
    _transferPath = path;
    _setState(State::Running);
}

void FirmwareDownloader::cancel()
{
    // The transfer decides, not the state: a refused second run has made the
    // processor Failed while the first transfer still writes its file.
    if (_transfer.isBusy()) {
        _canceling = true;
        _transfer.abort();
        _canceling = false;
        _downloadedFilePath.clear();
        _setState(State::Canceled);
        return;
    }
    _setState(State::Undefined);
}

QVariant FirmwareDownloader::result() const
{
    return QString(_downloadedFilePath);
}

void FirmwareDownloader::_onTransferFinished(bool success)
{
    const QString path = _transferPath;
    _transferPath.clear();
    if (!success) {
        _downloadedFilePath.clear();
        return;
    }
    if (_canceling) {
        // Completed in the very moment of the cancel: the user asked for nothing.
        QFile::remove(path);
        _downloadedFilePath.clear();
        return;
    }
    // Only a run that follows this transfer ends with it; a processor failed
    // by a refused run, or reset by a pipe, is not made to succeed later.
    if (_state != State::Running)
        return;
    _downloadedFilePath = path;
    _setState(State::Succeeded);
}

} // namespace core::impl
