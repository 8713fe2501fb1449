#pragma once

#include "core/firmware/FirmwareProcessor.h"

#include <QByteArray>
#include <QFile>
#include <QFutureWatcher>
#include <QSet>

#include <memory>

namespace core::impl {

class ChecksumCalculator;
class TaskCompletion;

// Decides whether a local file is one the index lists: an MD5 digest of it,
// made on the global pool, looked up among the index's checksums. Archives
// and files below 2^29 + 256 bytes are hashed whole ("zip_complete"); larger
// images by sampling ("img_partial").
class FirmwareVerifier : public FirmwareProcessor
{
    Q_OBJECT

public:
    FirmwareVerifier();
    // Stops and waits for a running calculation, without signals.
    ~FirmwareVerifier() override;

    void run(const QVariant& inputData) override;
    void cancel() override;
    QVariant result() const override;
    void reset() override;

    // The downloaded-firmware check never skips hashing.
    void setIgnoreVerificationHonoured(bool honoured) { _ignoreVerificationHonoured = honoured; }
    // When set, only this version's own checksum counts as a match.
    void setExpectedVersion(const QString& version) { _expectedVersion = version; }

    // The current or last calculation is the sampled one.
    bool isPartial() const { return _partial; }

private:
    void _onChecksumCalculated();
    QSet<QString> _knownChecksums() const;
    void _updateCurrentFwVersion(const QString& digest);
    QString _checksumOf(const QVariant& info) const;
    // Stops the task, waits until it has returned and forgets it, so nothing
    // it queued reaches this object any more.
    void _abandonTask();

    std::unique_ptr<ChecksumCalculator> _calculator;
    QFutureWatcher<QByteArray> _watcher;
    std::shared_ptr<TaskCompletion> _gate;
    // Tells the queued signals of an abandoned calculator from current ones.
    quint64 _generation = 0;
    // A task runs or has returned without its outcome handled yet.
    bool _taskPending = false;
    bool _partial = false;
    bool _matched = false;
    bool _ignoreVerificationHonoured = true;
    QString _expectedVersion;
    QFile _file;
};

} // namespace core::impl
