/*
 * Turns a firmware archive into the path of the image to flash. run() first looks for a directory
 * that an earlier extraction of the same archive left behind, and otherwise starts a pool task
 * that lists and unpacks the archive. Both ways end in _onExtractionFinished() on the GUI thread,
 * which picks the image for the current device type. Completed extractions are kept in one list
 * shared by the extractors of the process. The GUI thread and the worker meet in a Task, whose
 * TaskCompletion lets cancel(), a new run() and the destructor stop the worker before they go on.
 */
#include "core/firmware/impl/FirmwareExtractor.h"

#include "core/common/AppProperty.h"
#include "core/common/DeviceTypeKeys.h"
#include "core/common/FileNames.h"
#include "core/common/FileUtils.h"
#include "core/common/impl/TaskCompletion.h"
#include "core/firmware/FirmwareProcessingContext.h"
#include "core/firmware/impl/ZipExtractor.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QVector>
#include <QtConcurrent>

#include <quazip.h>
#include <quazipfileinfo.h>

#include <optional>

namespace core::impl {

namespace {

// Entries with equal name, CRC and sizes are taken as the same content, so two archives can be
// compared without unpacking either. The vectors compare in order: the same files listed in
// another order count as a different archive.
struct EntryRecord {
    QString name;
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 uncompressedSize = 0;

    bool operator==(const EntryRecord& other) const
    {
        return name == other.name && crc == other.crc && compressedSize == other.compressedSize
            && uncompressedSize == other.uncompressedSize;
    }
};
using ArchiveEntries = QVector<EntryRecord>;

// The central directory only; no entry data is read.
std::optional<ArchiveEntries> readArchiveEntries(const QString& archivePath)
{
    QuaZip archive(archivePath);
    if (!archive.open(QuaZip::mdUnzip))
        return std::nullopt;
    const QList<QuaZipFileInfo64> infos = archive.getFileInfoList64();
    // Read before close(), which overwrites the error code. The list alone would not tell an empty
    // archive from one that could not be read.
    const bool ok = archive.getZipError() == 0;
    archive.close();
    if (!ok)
        return std::nullopt;
    ArchiveEntries entries;
    entries.reserve(infos.size());
    for (const QuaZipFileInfo64& info : infos)
        entries.push_back({info.name, info.crc, info.compressedSize, info.uncompressedSize});
    return entries;
}

// A directory some extractor of this program run has completed. Only these
// are ever reused: a directory that merely carries a similar name may hold
// another firmware, or a half-finished one.
struct CompletedExtraction {
    QString name;
    QString directory;
    ArchiveEntries entries;
};

// GUI thread only.
QVector<CompletedExtraction>& completedExtractions()
{
    static QVector<CompletedExtraction> extractions;
    return extractions;
}

// Every file of the archive is still there with its size.
bool isIntact(const CompletedExtraction& extraction)
{
    if (!QFileInfo(extraction.directory).isDir())
        return false;
    // Only presence and size are compared; the contents are not read. A name ending in a slash is
    // a directory entry and has no file to measure.
    for (const EntryRecord& entry : extraction.entries) {
        if (entry.name.endsWith(QLatin1Char('/')))
            continue;
        const QFileInfo file(
            ZipExtractor::entryTargetPath(extraction.directory, entry.name, ZipExtractor::nativePathSyntax()));
        if (!file.isFile() || static_cast<quint64>(file.size()) != entry.uncompressedSize)
            return false;
    }
    return true;
}

// For these types the image is the unpacked directory as a whole, for the others a single item
// inside it.
bool isDirectoryFirmware(FlashingManager::DeviceType deviceType)
{
    return deviceType == FlashingManager::DeviceType::Module_Edison
        || deviceType == FlashingManager::DeviceType::Tarn_Edison;
}

} // namespace

// Held by the GUI side and, for an extraction, by the worker too, so the worker can still use it
// after _task has been reset.
struct FirmwareExtractor::Task {
    std::shared_ptr<TaskCompletion> done = TaskCompletion::make();
    bool reuse = false;
    QString name;
    // Written by an extracting task before it is done.
    std::optional<ArchiveEntries> entries;
    // The worker's error texts, reported once it has returned: a processor
    // that reads Failed no longer has a worker removing its files.
    QStringList errors;
};

FirmwareExtractor::FirmwareExtractor()
    : FirmwareProcessor(Type::Extractor)
    , _archiveExtractor(std::make_unique<ZipExtractor>())
{
}

FirmwareExtractor::~FirmwareExtractor()
{
    _abandonTask(false);
}

QString FirmwareExtractor::extractionRoot()
{
    static const QString root = [] {
        const QString temp = appProperty(AppProperty::QuaboTempDirPath);
        return temp.isEmpty() ? QDir::tempPath() : temp;
    }();
    return root;
}

QString FirmwareExtractor::reuseName(const QString& archivePath)
{
    // Each mark goes, wherever it stands: "fw-1.2 (1).zip" leaves "fw-1.2", and so does "fw-1.2(3)
    // (1).zip". Only the last suffix is cut off, so the dots of a version number survive.
    static const QRegularExpression copyMark(QStringLiteral("([ ]*)\\(\\d+\\)"));
    return plainFileName(QFileInfo(archivePath).completeBaseName().remove(copyMark));
}

void FirmwareExtractor::run(const QVariant& inputData)
{
    // One archive extractor serves one task at a time.
    _abandonTask(false);
    // Must follow the line above, since abandoning a task raises the flag, as cancel() does. Left
    // up, it would make the new worker skip the entry list and _onExtractionFinished() ignore the
    // result.
    _archiveExtractor->setStopRequested(false);
    _resultPath.clear();
    const QString root = extractionRoot();

    const QFileInfo archive(inputData.toString());
    _setFileBeingProcessed(archive.filePath());

    auto task = std::make_shared<Task>();
    task->name = reuseName(archive.filePath());
    const QString reusable = _reusableDirectory(archive.filePath(), task->name);
    if (!reusable.isEmpty()) {
        // Even with nothing to unpack the path goes through a future: success is then announced
        // from the event loop, after run() has returned, and the image is chosen afresh for the
        // current device type.
        task->reuse = true;
        _startTask(task);
        _watcher->setFuture(QtConcurrent::run([done = task->done, reusable] {
            done->markDone();
            return reusable;
        }));
        return;
    }

    // Copy marks stay in this name, unlike in reuseName().
    const QString destination = makeUniqueFilePath(root + QLatin1Char('/') + plainFileName(archive.completeBaseName()));
    if (destination.isEmpty()) {
        _reportError(QStringLiteral("Couldn't create extraction directory ") + root);
        return;
    }
    _startTask(task);
    // The raw extractor pointer stays valid because the destructor waits for the task before the
    // member is destroyed.
    _watcher->setFuture(
        QtConcurrent::run([extractor = _archiveExtractor.get(), task, archivePath = archive.filePath(), destination] {
            if (!task->done->begin())
                return QString();
            // The entries are written before markDone() and read after wait(), so the two threads
            // do not meet on them. If they cannot be read they stay unset, and the extraction is
            // not recorded for reuse.
            if (!extractor->isStopRequested())
                task->entries = readArchiveEntries(archivePath);
            const QString directory = extractor->extract(archivePath, destination);
            task->done->markDone();
            return directory;
        }));
    _setBytesTotal(archive.size());
    // The end of the future reaches the watcher as a posted event, so Running is set before that
    // end can be handled.
    _setState(State::Running);
}

// Called before setFuture(), so that the connections exist when the first signal comes. Worker
// errors and the finish notice are both posted to the watcher and arrive in that order, hence the
// error list is complete when _onExtractionFinished() reads it.
void FirmwareExtractor::_startTask(std::shared_ptr<Task> task)
{
    _task = std::move(task);
    _watcher = new QFutureWatcher<QString>(this);
    // The watcher is the context of the worker's queued signals: dropping it
    // drops whatever a stopped task left in the queue.
    connect(_archiveExtractor.get(), &ArchiveExtractor::errorOccurred, _watcher, [this](const QString& errorString) {
        if (_task)
            _task->errors << errorString;
    });
    connect(_archiveExtractor.get(), &ArchiveExtractor::extractionProgress, _watcher,
            [this](qint64 bytesExtracted, qint64) { _setBytesProcessed(bytesExtracted); });
    connect(_watcher, &QFutureWatcher<QString>::finished, this, &FirmwareExtractor::_onExtractionFinished);
}

// The name is only a cheap filter; the entry lists decide. Directories deleted since are forgotten
// first. An unreadable archive gives no match, which sends run() on to a normal extraction.
QString FirmwareExtractor::_reusableDirectory(const QString& archivePath, const QString& name) const
{
    QVector<CompletedExtraction>& extractions = completedExtractions();
    extractions.erase(std::remove_if(extractions.begin(), extractions.end(),
                                     [](const CompletedExtraction& e) { return !QFileInfo(e.directory).isDir(); }),
                      extractions.end());
    std::optional<ArchiveEntries> entries;
    for (const CompletedExtraction& extraction : extractions) {
        if (extraction.name.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        // Read only once a name matches: a first extraction costs nothing extra.
        if (!entries)
            entries = readArchiveEntries(archivePath);
        if (!entries)
            return {};
        if (extraction.entries == *entries && isIntact(extraction))
            return extraction.directory;
    }
    return {};
}

void FirmwareExtractor::cancel()
{
    if (!_task) {
        _setState(State::Undefined);
        return;
    }
    // The flag goes up before stop(), or the wait would last until the whole archive is unpacked.
    _archiveExtractor->setStopRequested(true);
    _task->done->stop();
    _setState(State::Canceled);
    // A failed removal of the stopped extraction still has its say.
    _abandonTask(true);
}

void FirmwareExtractor::_abandonTask(bool deliver)
{
    // After a normal finish _task is empty while its watcher is still held; then only the watcher
    // is left to drop.
    if (_task) {
        _archiveExtractor->setStopRequested(true);
        _task->done->stop();
    }
    if (!_watcher) {
        _task.reset();
        return;
    }
    QFutureWatcher<QString>* watcher = _watcher;
    // Queued progress and errors are MetaCall events. The watcher's own notice of the finished
    // future has another event type, so it is not delivered here but removed below.
    if (deliver)
        QCoreApplication::sendPostedEvents(watcher, QEvent::MetaCall);
    const QStringList errors = _task ? _task->errors : QStringList();
    _task.reset();
    _watcher = nullptr;
    disconnect(_archiveExtractor.get(), nullptr, watcher, nullptr);
    watcher->disconnect();
    // Has to come before deleteLater(), whose own event it would remove as well.
    QCoreApplication::removePostedEvents(watcher);
    // May be inside the watcher's own finished(): not deleted on the spot.
    watcher->deleteLater();
    // Done last, with _task and _watcher already cleared: a handler that calls run() from here
    // finds no old task.
    if (deliver) {
        for (const QString& error : errors)
            _reportError(error);
    }
}

void FirmwareExtractor::_onExtractionFinished()
{
    if (!_task || _archiveExtractor->isStopRequested())
        return;
    // The copy keeps the task alive while _task is cleared, so a cancel() from an error handler
    // finds nothing running.
    const std::shared_ptr<Task> task = _task;
    task->done->wait();
    _task.reset();
    for (const QString& error : task->errors)
        _reportError(error);
    const QString directory = _watcher->result();
    if (directory.isEmpty())
        return;
    // Recorded before the contents are judged: an archive that does not fit this device type can
    // still be reused once another type is chosen.
    if (!task->reuse && task->entries)
        completedExtractions().push_back({task->name, directory, *task->entries});

    const QStringList entries
        = QDir(directory).entryList(QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot, QDir::NoSort);
    // A directory type needs at least two top-level items: three items in /t/fw give /t/fw. Any
    // other type needs exactly one: /t/fw holding just a.img gives /t/fw/a.img, while two items
    // are an error. Hidden files are not counted, as the filter does not ask for them.
    const FlashingManager::DeviceType deviceType = firmwareProcessingContext()->deviceType();
    QString image;
    if (isDirectoryFirmware(deviceType)) {
        if (entries.size() > 1)
            image = directory;
    } else if (entries.size() == 1) {
        image = directory + QLatin1Char('/') + entries.constFirst();
    }
    _resultPath = image;
    if (!image.isEmpty())
        _setState(State::Succeeded);
    else
        _reportError(QStringLiteral("Unexpected firmware format for the %1").arg(deviceTypeToKey(deviceType)));
}

QVariant FirmwareExtractor::result() const
{
    return QVariant(_resultPath.isEmpty() ? QString() : _resultPath);
}

void FirmwareExtractor::reset()
{
    FirmwareProcessor::reset();
    _resultPath.clear();
}

} // namespace core::impl
