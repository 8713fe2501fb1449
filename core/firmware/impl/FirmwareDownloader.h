#pragma once

#include "core/firmware/FirmwareProcessor.h"
#include "core/firmware/impl/BasicDownloader.h"

namespace core::impl {

// First step of the downloader chain: the archive's URL in, the path of the
// downloaded file out. The file lands in the program's download directory.
class FirmwareDownloader : public FirmwareProcessor
{
    Q_OBJECT

public:
    FirmwareDownloader();
    // Aborts a running transfer (its partial file goes), without signals.
    ~FirmwareDownloader() override;

    void run(const QVariant& inputData) override;
    void cancel() override;
    QVariant result() const override;

    // DownloadDirPath, or the user's download location when that is unset.
    static QString destinationDirectory();

private:
    void _onTransferFinished(bool success);

    BasicDownloader _transfer;
    QString _downloadedFilePath;
    // The file the running transfer writes; unlike fileBeingProcessed it is
    // not cleared by a run that the busy transfer refused.
    QString _transferPath;
    bool _canceling = false;
};

} // namespace core::impl
