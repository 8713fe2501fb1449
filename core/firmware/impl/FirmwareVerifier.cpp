#include "core/firmware/impl/FirmwareVerifier.h"

#include "core/common/impl/TaskCompletion.h"
#include "core/firmware/FirmwareInfo.h"
#include "core/firmware/FirmwareProcessingContext.h"
#include "core/firmware/impl/ChecksumCalculator.h"
#include "core/firmware/impl/PartialChecksumCalculator.h"

#include <QtConcurrent>

namespace core::impl {

namespace {
constexpr qint64 kSampledBytesTotal = 268435456;
}

FirmwareVerifier::FirmwareVerifier()
    : FirmwareProcessor(Type::Verifier)
{
    connect(&_watcher, &QFutureWatcher<QByteArray>::finished, this, &FirmwareVerifier::_onChecksumCalculated);
}

FirmwareVerifier::~FirmwareVerifier()
{
    if (_taskPending)
        _abandonTask();
}

void FirmwareVerifier::run(const QVariant& inputData)
{
    // One calculator serves one task: a running one is stopped first, and
    // silently. A Canceled here would end the pipe that runs this verifier
    // anew, clearing the options this very run is about to read.
    if (_taskPending)
        _abandonTask();
    _matched = false;
    const QString path = inputData.toString();
    _setFileBeingProcessed(path);

    FirmwareProcessingContext* context = firmwareProcessingContext();
    if (_ignoreVerificationHonoured && context->hasProcessingFlag(FirmwareProcessingContext::IgnoreVerification)) {
        _matched = true;
        _setState(State::Succeeded);
        return;
    }
    if (!context->firmwareAvailable()) {
        _reportError(QStringLiteral("Firmware info is unavailable"));
        return;
    }
    _file.setFileName(path);
    if (!_file.exists()) {
        _reportError(path + QStringLiteral(" doesn't exist"));
        return;
    }

    const qint64 size = _file.size();
    // "img_partial" describes unpacked images: an archive is always compared
    // whole with "zip_complete", or a correct large archive never verifies.
    const SamplingPattern pattern = firmwareSamplingPattern(size);
    _partial = pattern.isSampled() && !context->hasProcessingFlag(FirmwareProcessingContext::ForceFullVerification)
        && !looksLikeZipArchive(path);
    if (_partial)
        _calculator = std::make_unique<PartialChecksumCalculator>(QCryptographicHash::Md5, pattern.readLength,
                                                                  pattern.skipRatio);
    else
        _calculator = std::make_unique<ChecksumCalculator>(QCryptographicHash::Md5);

    const quint64 generation = ++_generation;
    connect(_calculator.get(), &ChecksumCalculator::errorOccurred, this, [this, generation](const QString& error) {
        if (generation == _generation)
            _reportError(error);
    });
    connect(_calculator.get(), &ChecksumCalculator::calculationProgress, this,
            [this, generation](qint64 bytesRead, qint64) {
                if (generation == _generation)
                    _setBytesProcessed(bytesRead);
            });

    auto gate = TaskCompletion::make();
    _gate = gate;
    ChecksumCalculator* calculator = _calculator.get();
    QFile* file = &_file;
    _taskPending = true;
    _watcher.setFuture(QtConcurrent::run([calculator, file, gate] {
        if (!gate->begin())
            return QByteArray();
        const QByteArray digest = calculator->calculate(*file);
        gate->markDone();
        return digest;
    }));

    _setBytesTotal(_partial ? kSampledBytesTotal : size);
    _setState(State::Running);
}

void FirmwareVerifier::cancel()
{
    // A task that has returned but whose outcome is still queued is stopped
    // too: a cancelled verifier never succeeds afterwards.
    if (_taskPending) {
        _abandonTask();
        _setState(State::Canceled);
        return;
    }
    _setState(State::Undefined);
}

QVariant FirmwareVerifier::result() const
{
    return _matched ? _fileBeingProcessed : QString();
}

void FirmwareVerifier::reset()
{
    FirmwareProcessor::reset();
    _matched = false;
}

void FirmwareVerifier::_abandonTask()
{
    _calculator->requestStop();
    // Never QFuture::waitForFinished: on a task that has not started it runs
    // the task here, on this thread. A queued task is told to do nothing.
    _gate->stop();
    _gate.reset();
    _taskPending = false;
    ++_generation;
    _file.close();
    _calculator.reset();
}

void FirmwareVerifier::_onChecksumCalculated()
{
    // The watcher may still deliver the end of a task abandoned since.
    const QFuture<QByteArray> future = _watcher.future();
    if (!_taskPending || !future.isFinished())
        return;
    _taskPending = false;
    _gate.reset();
    const QByteArray digest = future.result();
    _file.close();
    _calculator.reset();

    if (!digest.isEmpty()) {
        const QString text = QString::fromLatin1(digest);
        _matched = _knownChecksums().contains(text);
        if (_matched)
            _updateCurrentFwVersion(text);
    }
    // After a calculator failure the state is Failed already and stays silent.
    _setState(_matched ? State::Succeeded : State::Failed);
}

QString FirmwareVerifier::_checksumOf(const QVariant& info) const
{
    const FirmwareInfo firmware = info.value<FirmwareInfo>();
    return _partial ? firmware.imgPartialSum : firmware.zipChecksum;
}

QSet<QString> FirmwareVerifier::_knownChecksums() const
{
    FirmwareProcessingContext* context = firmwareProcessingContext();
    QSet<QString> checksums;
    if (!_expectedVersion.isNull()) {
        checksums.insert(_checksumOf(context->getInfoByVersion(_expectedVersion)));
    } else {
        for (const QString& version : context->versionsList())
            checksums.insert(_checksumOf(context->getInfoByVersion(version)));
    }
    // An empty "img_partial" never stands for a digest.
    checksums.remove(QString());
    return checksums;
}

void FirmwareVerifier::_updateCurrentFwVersion(const QString& digest)
{
    FirmwareProcessingContext* context = firmwareProcessingContext();
    for (const QString& version : context->versionsList()) {
        if (_checksumOf(context->getInfoByVersion(version)) == digest) {
            context->setCurrentFwVersion(version);
            return;
        }
    }
}

} // namespace core::impl
