#pragma once

#include "core/common/FlashingManager.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace core {

// What the firmware screen and the processors share: the versions the index
// offers for the chosen device type, the verifier's options and the version
// the verifier recognised last. There is one, see firmwareProcessingContext().
// GUI thread only.
class FirmwareProcessingContext : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool firmwareAvailable READ firmwareAvailable NOTIFY firmwareAvailableChanged)
    Q_PROPERTY(QStringList versionsList READ versionsList NOTIFY firmwareAvailableChanged)
    Q_PROPERTY(QString currentFwVersion READ currentFwVersion WRITE setCurrentFwVersion NOTIFY currentFwVersionChanged)

public:
    // Bits of the options word.
    enum Option {
        NoOptions = 0,
        ForceFullVerification = 1,
        IgnoreVerification = 2,
    };
    Q_ENUM(Option)

    explicit FirmwareProcessingContext(QObject* parent = nullptr);

    int processingOptions() const { return _options; }
    bool hasProcessingFlag(Option flag) const { return (_options & flag) != 0; }
    // NoOptions with `on` clears every bit; otherwise `on` sets or clears one.
    Q_INVOKABLE void setProcessingFlag(core::FirmwareProcessingContext::Option flag, bool on = true);

    FlashingManager::DeviceType deviceType() const { return _deviceType; }

    QString currentFwVersion() const { return _currentFwVersion; }
    void setCurrentFwVersion(const QString& version);

    virtual bool firmwareAvailable() const = 0;
    virtual QStringList versionsList() const = 0;

public slots:
    virtual void init(core::FlashingManager::DeviceType deviceType);
    // A copy of the first entry of that version; an empty entry when none.
    virtual QVariant getInfoByVersion(const QString& version) const = 0;
    virtual void runDownloadedFirmwareCheck() = 0;

signals:
    void firmwareAvailableChanged();
    void currentFwVersionChanged();
    void downloadedFwCheckFinished();

private:
    int _options = NoOptions;
    FlashingManager::DeviceType _deviceType = FlashingManager::DeviceType::NoDevice;
    QString _currentFwVersion;
};

} // namespace core

// The accessor and the implementation, for whoever includes only this header.
#include "core/firmware/impl/FirmwareProcessingContextImpl.h"
