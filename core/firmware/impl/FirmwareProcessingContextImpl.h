#pragma once

#include "core/firmware/FirmwareInfo.h"
#include "core/firmware/FirmwareProcessingContext.h"
#include "core/firmware/impl/BasicDownloader.h"
#include "core/firmware/impl/DownloadedFirmwareChecker.h"

#include <QList>
#include <QUrl>

namespace core::impl {

// Fetches the index once per run of the program into the per-run temporary
// directory and reads it again for the device type of every init.
class FirmwareProcessingContextImpl : public FirmwareProcessingContext
{
    Q_OBJECT

public:
    static constexpr const char* kIndexPath = "/images/firmware.json";
    static constexpr const char* kIndexFileName = "firmware.json";

    explicit FirmwareProcessingContextImpl(QObject* parent = nullptr);

    bool firmwareAvailable() const override { return !_firmwareList.isEmpty(); }
    QStringList versionsList() const override;
    QList<FirmwareInfo> firmwareList() const { return _firmwareList; }

    // http://<file server host>/images/firmware.json
    static QUrl indexUrl();

public slots:
    void init(core::FlashingManager::DeviceType deviceType) override;
    QVariant getInfoByVersion(const QString& version) const override;
    void runDownloadedFirmwareCheck() override;

private:
    void _parseJsonConfig();
    void _onIndexDownloadFailed(const QString& errorString);
    void _onDownloadedFwChecked(const QString& version, const QString& filePath);

    BasicDownloader _downloader;
    QString _indexFilePath;
    QList<FirmwareInfo> _firmwareList;
    DownloadedFirmwareChecker _checker;
};

} // namespace core::impl

namespace core {

// The one context, made on first use and kept until the application object
// goes; QML gets it as a singleton but never owns it.
impl::FirmwareProcessingContextImpl* firmwareProcessingContext();

} // namespace core
