/*
 * Reads the firmware index for one device type and keeps the list of its versions, each with the
 * path of its archive once that is found on disk. init() stores the type, then reads the index
 * file already in the per-run directory or downloads it; either way _parseJsonConfig() fills the
 * list and starts the checks, which report to _onDownloadedFwChecked(). The JSON helpers are
 * nested visitors: false from one of them ends the reading and marks the index as broken.
 * Listeners get firmwareAvailableChanged after a parse, good or bad, and after a failed download.
 */
#include "core/firmware/impl/FirmwareProcessingContextImpl.h"

#include "core/common/AppProperty.h"
#include "core/common/DeviceTypeKeys.h"
#include "core/common/FileNames.h"
#include "core/shell/AppSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QQmlEngine>

#include <algorithm>
#include <functional>

namespace core {

namespace {

Q_LOGGING_CATEGORY(contextLog, "FirmwareProcessingContext")

using ObjectVisitor = std::function<bool(const QJsonObject&)>;

// An empty object also stands for any element that is not an object.
bool visitJsonArrayObjects(const QJsonArray& array, const ObjectVisitor& visit)
{
    // Stops at the first refusal, and what earlier elements added stays. In an array of an object,
    // the number 5 and another object, the first is visited, 5 converts to an empty object and
    // ends the loop, and the last is not reached. An empty array succeeds.
    for (const QJsonValue& element : array) {
        const QJsonObject object = element.toObject();
        if (object.isEmpty() || !visit(object))
            return false;
    }
    return true;
}

bool readJsonArray(const QByteArray& bytes, const ObjectVisitor& visit)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        return false;
    // A root that is not an array converts to an empty one, so it reads as an index without
    // entries and not as an error.
    return visitJsonArrayObjects(document.array(), visit);
}

// Returns the error text, which is empty on success.
QString readJsonArrayFile(const QString& path, const ObjectVisitor& visit)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (path.isEmpty() || !file.exists())
        return QStringLiteral("Couldn't find ") + name;
    if (!file.open(QIODevice::ReadOnly))
        return QStringLiteral("Couldn't read ") + name;
    if (!readJsonArray(file.readAll(), visit))
        return QStringLiteral("Error occurred when parsing ") + name;
    return {};
}

// False fails the whole index, not just this item. toString() gives an empty text for a value of
// another type, so a numeric version is refused like a missing one.
bool readVersionItem(const QJsonObject& item, QList<FirmwareInfo>& list)
{
    const QString url = item.value(QLatin1String("url")).toString();
    const QString version = item.value(QLatin1String("version")).toString();
    const QJsonObject checksums = item.value(QLatin1String("checksums")).toObject();
    const QString zipComplete = checksums.value(QLatin1String("zip_complete")).toString();
    const QJsonValue imgPartial = checksums.value(QLatin1String("img_partial"));

    if (version.isEmpty()) {
        qCWarning(contextLog) << "Version attribute of one of the items is empty";
        return false;
    }
    // The key must be there but may be empty: "" passes, while null or no key does not.
    // FirmwareVerifier leaves empty checksums out of its comparison.
    if (!imgPartial.isString()) {
        qCWarning(contextLog) << "img_partial of" << version << "is not present";
        return false;
    }
    if (url.isEmpty() || zipComplete.isEmpty()) {
        qCWarning(contextLog) << "url or zip_complete of" << version << "is empty";
        return false;
    }
    FirmwareInfo info;
    info.url = url;
    info.zipChecksum = zipComplete;
    info.imgPartialSum = imgPartial.toString();
    info.version = version;
    list.append(info);
    return true;
}

// Returns true also when the entry adds nothing, because it names other devices or has no "stable"
// branch. Several entries that name the type all add to the same list.
bool readDeviceEntry(const QJsonObject& entry, FlashingManager::DeviceType deviceType, QList<FirmwareInfo>& list)
{
    const QJsonArray names = entry.value(QLatin1String("device_names")).toArray();
    // Checked before the type is compared, so an entry without names fails the index whatever
    // device is chosen.
    if (names.isEmpty()) {
        qCWarning(contextLog) << "Devices names list is empty";
        return false;
    }
    // A text that is no key reads as NoDevice; it never names the chosen type.
    const bool named = deviceType != FlashingManager::DeviceType::NoDevice
        && std::any_of(names.begin(), names.end(), [deviceType](const QJsonValue& name) {
                           return deviceTypeFromKey(name.toString()) == deviceType;
                       });
    if (!named)
        return true;
    if (!entry.contains(QLatin1String("stable"))) {
        qCWarning(contextLog).noquote() << "There is no"
                                        << "stable"
                                        << "branch for" << deviceTypeToKey(deviceType);
        return true;
    }
    return visitJsonArrayObjects(entry.value(QLatin1String("stable")).toArray(),
                                 [&list](const QJsonObject& item) { return readVersionItem(item, list); });
}

} // namespace

namespace impl {

FirmwareProcessingContextImpl::FirmwareProcessingContextImpl(QObject* parent)
    : FirmwareProcessingContext(parent)
{
    // Made once for the one context, before the first init needs them.
    connect(&_downloader, &BasicDownloader::finished, this, [this](bool success) {
        // An unsuccessful end needs nothing here; failures are handled through errorOccurred.
        if (success)
            _parseJsonConfig();
    });
    connect(&_downloader, &BasicDownloader::errorOccurred, this,
            &FirmwareProcessingContextImpl::_onIndexDownloadFailed);
    connect(&_checker, &DownloadedFirmwareChecker::finished, this,
            &FirmwareProcessingContextImpl::_onDownloadedFwChecked);
}

QUrl FirmwareProcessingContextImpl::indexUrl()
{
    return QUrl(QStringLiteral("http://") + AppSettings::instance()->fileServerHost() + QLatin1String(kIndexPath));
}

// Keeps the order of the index. FirmwareVerifier takes the first version whose checksum matches,
// so this order decides between versions with equal checksums.
QStringList FirmwareProcessingContextImpl::versionsList() const
{
    QStringList versions;
    versions.reserve(_firmwareList.size());
    for (const FirmwareInfo& info : _firmwareList)
        versions << info.version;
    return versions;
}

void FirmwareProcessingContextImpl::init(FlashingManager::DeviceType deviceType)
{
    // Comes first because _parseJsonConfig() takes the type from deviceType() and may run before
    // init() returns.
    FirmwareProcessingContext::init(deviceType);
    // Running checks belong to the previous list. Dropped here, they cannot report into the new
    // one, where the same version names may occur again.
    _checker.clear();
    _firmwareList.clear();

    // The index of this run is still on its way: its completion reads it for
    // the device type stored above.
    if (_downloader.isRunning())
        return;

    const QString tempDir = appProperty(AppProperty::QuaboTempDirPath);
    // Handled like a failed download, so listeners still get their signal, in this case before
    // init() returns.
    if (tempDir.isEmpty()) {
        _onIndexDownloadFailed(QStringLiteral("There is no directory to keep it in"));
        return;
    }
    const QDir dir(tempDir);
    // A copy already in this directory takes the place of a download. Parsing, and the signals it
    // leads to, then happen inside init().
    if (dir.exists() && !dir.entryList({QLatin1String(kIndexFileName)}, QDir::Files).isEmpty()) {
        _indexFilePath = dir.filePath(QLatin1String(kIndexFileName));
        _parseJsonConfig();
        return;
    }
    // Kept in a member because the handler of finished() gets no path and reads the file through
    // it.
    _indexFilePath = _downloader.download(indexUrl(), tempDir);
}

QVariant FirmwareProcessingContextImpl::getInfoByVersion(const QString& version) const
{
    for (const FirmwareInfo& info : _firmwareList) {
        if (info.version == version)
            return QVariant::fromValue(info);
    }
    // An unknown version gives a default FirmwareInfo, not an invalid QVariant, so callers have to
    // look at the fields to notice it.
    return QVariant::fromValue(FirmwareInfo());
}

void FirmwareProcessingContextImpl::runDownloadedFirmwareCheck()
{
    // A copy: a check may end at once and its handler touches the list.
    const QList<FirmwareInfo> list = _firmwareList;
    // The file name to look for is derived from the version's url. check() refuses a version that
    // is still being checked; the return value can be ignored, as the running check will report.
    for (const FirmwareInfo& info : list)
        _checker.check(info.version, downloadFileName(QUrl(info.url)));
}

void FirmwareProcessingContextImpl::_parseJsonConfig()
{
    _firmwareList.clear();
    const FlashingManager::DeviceType type = deviceType();
    const QString error = readJsonArrayFile(
        _indexFilePath, [this, type](const QJsonObject& entry) { return readDeviceEntry(entry, type, _firmwareList); });
    if (error.isEmpty()) {
        // Runs before the emit below, so a check that ends at once reports before
        // firmwareAvailableChanged goes out.
        runDownloadedFirmwareCheck();
    } else {
        qCWarning(contextLog) << "Failed to parse" << _indexFilePath << "|" << error;
        // A broken index must not stand for the whole run: the next init
        // fetches it again.
        if (!_indexFilePath.isEmpty() && QFileInfo(_indexFilePath).isFile())
            QFile::remove(_indexFilePath);
    }
    emit firmwareAvailableChanged();
}

void FirmwareProcessingContextImpl::_onIndexDownloadFailed(const QString& errorString)
{
    qCWarning(contextLog) << "Failed to download" << QString::fromLatin1(kIndexFileName) << "|" << errorString;
    emit firmwareAvailableChanged();
}

void FirmwareProcessingContextImpl::_onDownloadedFwChecked(const QString& version, const QString& filePath)
{
    for (FirmwareInfo& info : _firmwareList) {
        if (info.version == version) {
            // An empty filePath replaces an earlier path too, so an archive deleted since its last
            // check no longer counts as downloaded.
            info.downloadedFwPath = filePath;
            break;
        }
    }
    if (!_firmwareList.isEmpty() && _firmwareList.last().version == version)
        emit downloadedFwCheckFinished();
}

} // namespace impl

impl::FirmwareProcessingContextImpl* firmwareProcessingContext()
{
    // The QPointer turns null when the application object deletes its child, so a call under a
    // later application object makes a new context and does not return a dangling pointer.
    static QPointer<impl::FirmwareProcessingContextImpl> context;
    if (!context) {
        // A child of the application object: it outlives the QML engine and
        // every pipe, which end before the application object goes.
        context = new impl::FirmwareProcessingContextImpl(QCoreApplication::instance());
        QQmlEngine::setObjectOwnership(context, QQmlEngine::CppOwnership);
    }
    return context;
}

} // namespace core
