/*
 * Looks in the download directory for the archive of a version and has it verified before
 * reporting its path. check() finds the file, starts a verifier and keeps it in _checks under the
 * version; _onVerificationFinished() takes it out again and emits finished(), with an empty path
 * when the verifier has no result. clear(), also run by the destructor, drops running checks
 * without that signal.
 */
#include "core/firmware/impl/DownloadedFirmwareChecker.h"

#include "core/common/AppProperty.h"
#include "core/common/FileNames.h"
#include "core/firmware/FirmwareProcessorFactory.h"
#include "core/firmware/impl/FirmwareVerifier.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

namespace core::impl {

namespace {

Q_LOGGING_CATEGORY(checkerLog, "DownloadedFirmwareChecker")

const char* const kVersionProperty = "fwVersion";

QString downloadDirectory()
{
    // Fixed for the process once known; start-up sets it before any check.
    static QString directory;
    if (directory.isEmpty())
        directory = appProperty(AppProperty::DownloadDirPath);
    return directory;
}

FirmwareProcessorFactory& checkerFactory()
{
    static FirmwareProcessorFactory factory;
    return factory;
}

} // namespace

DownloadedFirmwareChecker::DownloadedFirmwareChecker(QObject* parent)
    : QObject(parent)
{
}

DownloadedFirmwareChecker::~DownloadedFirmwareChecker()
{
    clear();
}

QString DownloadedFirmwareChecker::findFile(const QString& directory, const QString& fileName)
{
    if (directory.isEmpty() || !isPlainFileName(fileName))
        return {};
    const QDir dir(directory);
    // Hidden entries are left out: downloads in progress live in hidden part files.
    const QStringList entries = dir.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    QString found;
    // An exact name wins wherever it stands; otherwise the first match ignoring case is kept.
    // Asked for fw.zip, a directory with FW.zip and fw.zip gives fw.zip, one with FW.zip and
    // Fw.zip gives FW.zip.
    for (const QString& entry : entries) {
        if (entry == fileName)
            return dir.filePath(entry);
        if (found.isEmpty() && entry.compare(fileName, Qt::CaseInsensitive) == 0)
            found = dir.filePath(entry);
    }
    return found;
}

bool DownloadedFirmwareChecker::check(const QString& version, const QString& fileName)
{
    if (isChecking(version)) {
        qCWarning(checkerLog) << fileName << "is already being searched";
        return false;
    }
    const QString path = findFile(downloadDirectory(), fileName);
    if (path.isEmpty()) {
        // Sent before check() returns, so the caller must be ready for the answer by then.
        emit finished(version, QString());
        return true;
    }

    std::unique_ptr<FirmwareProcessor> processor(
        checkerFactory().makeFirmwareProcessor(FirmwareProcessor::Type::Verifier));
    if (auto verifier = qobject_cast<FirmwareVerifier*>(processor.get())) {
        // Offered only after its digest matched, and only as its own version:
        // an older archive under the same name is never the latest.
        verifier->setIgnoreVerificationHonoured(false);
        verifier->setExpectedVersion(version);
    }
    FirmwareProcessor* raw = processor.get();
    connect(raw, &FirmwareProcessor::finished, this, &DownloadedFirmwareChecker::_onVerificationFinished);
    connect(raw, &FirmwareProcessor::errorOccurred, this, &DownloadedFirmwareChecker::_onVerificationFinished);
    // The signals carry no arguments; the slot reads the version back from the sender.
    raw->setProperty(kVersionProperty, version);
    // Stored before run(), so that a verifier ending inside run() is already found by the slot.
    // After run() raw may be due for deletion and is not used again.
    _checks[version] = std::move(processor);
    raw->run(path);
    return true;
}

void DownloadedFirmwareChecker::clear()
{
    // Moved out first, so _checks is empty while the verifiers are destroyed; each is disconnected
    // before that, so no late signal reaches the slot.
    auto checks = std::move(_checks);
    _checks.clear();
    for (auto& [version, verifier] : checks) {
        verifier->disconnect(this);
        verifier.reset();
    }
}

void DownloadedFirmwareChecker::_onVerificationFinished()
{
    auto processor = qobject_cast<FirmwareProcessor*>(sender());
    if (!processor) {
        qCCritical(checkerLog) << "Failed to cast the sender to FirmwareProcessor";
        return;
    }
    const QString version = processor->property(kVersionProperty).toString();
    const QString path = processor->result().toString();
    if (!path.isEmpty())
        qCInfo(checkerLog) << QFileInfo(path).fileName() << "appears to be already downloaded";

    const auto it = _checks.find(version);
    // A failure through _reportError() comes here twice, by errorOccurred() and then by
    // finished(); the second call finds no entry. Comparing the pointers keeps it from ending a
    // new check of the same version that a finished() handler started in between.
    if (it == _checks.end() || it->second.get() != processor) {
        qCWarning(checkerLog) << "Couldn't find a verifier checking" << version;
        return;
    }
    // Still emitting: deleted once control is back in the event loop.
    it->second.release()->deleteLater();
    _checks.erase(it);
    emit finished(version, path);
}

} // namespace core::impl
