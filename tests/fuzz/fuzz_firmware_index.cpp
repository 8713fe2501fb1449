// The firmware index ("firmware.json") as the run's cached copy, read by the
// context's init for a device type, then looked up version by version.
// Rejecting: no firmware is listed for the device type.
#include "core/common/AppProperty.h"
#include "core/common/DeviceTypeKeys.h"
#include "core/common/FileNames.h"
#include "core/firmware/FirmwareInfo.h"
#include "core/firmware/impl/FirmwareProcessingContextImpl.h"
#include "core/shell/AppSettings.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUrl>

using DeviceType = core::FlashingManager::DeviceType;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString runDir = [] {
        fuzz::ensureApplication();
        fuzz::silenceQtMessages();
        const QString settings = fuzz::freshPath();
        const QString run = fuzz::freshPath();
        const QString downloads = fuzz::freshPath();
        QDir().mkpath(run);
        QDir().mkpath(downloads);
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings);
        // Should an index ever be fetched, it is fetched from nowhere.
        QSettings().setValue(QStringLiteral("Misc/fileServerHost"), QStringLiteral("127.0.0.1:9"));
        core::setAppProperty(core::AppProperty::QuaboTempDirPath, run);
        core::setAppProperty(core::AppProperty::DownloadDirPath, downloads);
        core::AppSettings::instance();
        return run;
    }();
    if (size == 0)
        return 0;

    // The first byte picks the device type the index is read for.
    const DeviceType type = DeviceType(data[0] % 18);
    const QByteArray index(reinterpret_cast<const char*>(data + 1), int(size - 1));
    const QString indexPath = runDir + QStringLiteral("/firmware.json");
    fuzz::writeFile(indexPath, index);

    auto* context = core::firmwareProcessingContext();
    context->init(type);
    QCoreApplication::processEvents();

    const QList<core::FirmwareInfo> list = context->firmwareList();
    fuzz::checkAccepted(!list.isEmpty(), "no firmware listed", core::deviceTypeToKey(type));
    fuzz::check(context->firmwareAvailable() == !list.isEmpty(), "availability differs from the list");
    fuzz::check(context->versionsList().size() == list.size(), "versions differ from the list");
    for (const core::FirmwareInfo& info : list) {
        fuzz::check(!info.version.isEmpty() && !info.url.isEmpty() && !info.zipChecksum.isEmpty(),
                    "an entry without version, url or checksum", info.version);
        const auto found = context->getInfoByVersion(info.version).value<core::FirmwareInfo>();
        fuzz::check(found.version == info.version, "a listed version that is not found", info.version);
        fuzz::check(core::isPlainFileName(core::downloadFileName(QUrl(info.url))), "a download name that is not plain",
                    info.url);
    }
    // A broken index is dropped, but the entries read before the fault stay
    // listed: nothing to check about the file here.
    // Read again, the cached index (dropped when broken) names nothing for no
    // device; an empty one keeps init from fetching the index.
    fuzz::writeFile(indexPath, QFile::exists(indexPath) ? index : QByteArray("[]"));
    context->init(DeviceType::NoDevice);
    QCoreApplication::processEvents();
    fuzz::check(context->firmwareList().isEmpty(), "firmware listed for no device");
    QFile::remove(indexPath);
    return 0;
}
