#pragma once

#include "core/common/FlashingResult.h"
#include "core/common/UsbDeviceLocation.h"

#include <QObject>
#include <QString>

#include <memory>

namespace clients {
class FlashControllerClient;
}

namespace core {

// Follows the flash job that currently runs on one USB port and reports its
// outcome. Outlives its clients: every new job on the port brings a new one.
// GUI thread only.
class FlasherMonitor : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString errorString READ errorString NOTIFY errorOccured)
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString stage READ stage NOTIFY stageChanged)
    Q_PROPERTY(int progress READ progress NOTIFY progressChanged)
    Q_PROPERTY(uint usbPortNumber READ usbPortNumber CONSTANT)

public:
    enum State {
        NotStarted = 0,
        WaitingForTargetDevice = 1,
        DeviceInitialization = 2,
        Flashing = 3,
        HardwareTesting = 4,
        ErrorOccurred = 5,
        SuccessfullyFinished = 6,
        UnsuccessfullyFinished = 7,
    };
    Q_ENUM(State)

    explicit FlasherMonitor(quint32 usbPortNumber);
    ~FlasherMonitor() override;

    QString errorString() const { return _errorString; }
    State state() const { return _state; }
    QString stage() const { return _stage; }
    int progress() const { return _progress; }
    quint32 usbPortNumber() const { return _usbPortNumber; }

    Q_INVOKABLE virtual bool isInStateWithProgress() const;
    Q_INVOKABLE virtual bool isInIndeterminatedState() const;
    Q_INVOKABLE virtual bool isInFinishedState() const;
    Q_INVOKABLE QString portPath() const;

    // Takes the client of a new job over; the caller starts it afterwards.
    virtual void setClient(std::unique_ptr<clients::FlashControllerClient> client) = 0;
    virtual clients::UsbDeviceLocation usbDeviceLocation() const = 0;
    // The current client, owned by the monitor; null between jobs.
    virtual clients::FlashControllerClient* client() const = 0;

    // Says that the owner is tearing the sessions down: a client that fails
    // from now on (stopped or killed with its service) is not a failed
    // device, so it changes nothing and reports nothing.
    virtual void prepareForShutdown() = 0;
    // A job that could not even be launched for this port (its service did
    // not boot). Applied only while no client runs here, so that a job in
    // progress is never overwritten; answers whether it was applied.
    virtual bool reportError(const QString& errorText) = 0;
    // During a shutdown, after the client has been stopped: a result that
    // the client fetched and this monitor has not reported yet is reported
    // now (finished is emitted). Answers whether one was.
    virtual bool reportFetchedResult() = 0;

signals:
    void errorOccured();
    void stateChanged();
    void stageChanged();
    void progressChanged();
    void finished(core::FlashingResult result);

protected:
    void setErrorString(const QString& errorString);
    void setState(State state);
    void setStage(const QString& stage);
    void setProgress(int progress);

private:
    QString _errorString;
    QString _stage;
    State _state = NotStarted;
    int _progress = 0;
    const quint32 _usbPortNumber;
};

} // namespace core
