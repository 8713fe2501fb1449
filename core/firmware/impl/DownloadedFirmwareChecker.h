#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>

namespace core {
class FirmwareProcessor;
}

namespace core::impl {

// Finds, per version, the archive already in the download directory and
// verifies it against that version's own checksum, several versions at once.
// GUI thread only; the verifiers hash on the global pool.
class DownloadedFirmwareChecker : public QObject
{
    Q_OBJECT

public:
    explicit DownloadedFirmwareChecker(QObject* parent = nullptr);
    ~DownloadedFirmwareChecker() override;

    // False when a check of `version` is running already.
    bool check(const QString& version, const QString& fileName);
    // Drops every running check without a report.
    void clear();
    bool isChecking(const QString& version) const { return _checks.count(version) != 0; }

    // The file of `directory` called `fileName`, letter case ignored (an
    // exact-case match wins); never a wildcard match. Empty when none.
    static QString findFile(const QString& directory, const QString& fileName);

signals:
    // `filePath` is empty when there is no file or it did not verify.
    void finished(const QString& version, const QString& filePath);

private slots:
    void _onVerificationFinished();

private:
    std::map<QString, std::unique_ptr<FirmwareProcessor>> _checks;
};

} // namespace core::impl
