#pragma once

#include "clients/DeviceControllerClient.h"
#include "clients/FlashControllerClient.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>

#include <functional>

namespace testsupport {

// A flash-controller client whose job is played by the test, on the
// calling thread: statuses, the ended status with its result, state moves.
class ScriptedFlashClient : public clients::FlashControllerClient
{
public:
    explicit ScriptedFlashClient(const clients::FlashJobParams& params)
        : FlashControllerClient(params)
    {
    }

    void report(const Status& status)
    {
        storeStatus(status);
        emit statusChanged();
    }

    void end(const ResultInfo& result, const Status& endedStatus)
    {
        storeResult(result, endedStatus);
        emit resultIsAvailable(result);
        emit statusChanged();
    }

    void moveTo(ClientState state, ClientError error = NoErrors, const QString& message = {})
    {
        setState(state, error, message, {});
    }

    const QLoggingCategory& loggingCategory() const override
    {
        static const QLoggingCategory category("test.ScriptedFlashClient");
        return category;
    }

protected:
    QString describe() const override { return QStringLiteral("[scripted]"); }
    bool doStart() override { return true; }
    bool doStop() override { return true; }
};

// A device-controller client that answers presence checks from a table.
// A check can be held at a gate, so that a test acts while a poll waits on
// the "remote" call.
class FakePresenceClient : public clients::DeviceControllerClient
{
public:
    FakePresenceClient() { moveTo(Running); }

    void moveTo(ClientState state) { setState(state, state == Errored ? ConnectionAborted : NoErrors, {}, {}); }

    void setPresence(const QString& portPath, bool device, bool testbed)
    {
        QMutexLocker lock(&_mutex);
        _answers[portPath] = {device, testbed};
    }

    // Checks of this port path wait until release().
    void holdChecksOf(const QString& portPath)
    {
        QMutexLocker lock(&_mutex);
        _heldPortPath = portPath;
        _released = false;
    }

    void release()
    {
        QMutexLocker lock(&_mutex);
        _released = true;
        _changed.wakeAll();
    }

    // Blocks (bounded) until a check of the port path has waited at the gate.
    bool waitUntilHeld(int boundMs = 10000)
    {
        QMutexLocker lock(&_mutex);
        while (!_holding) {
            if (!_changed.wait(&_mutex, boundMs))
                return false;
        }
        return true;
    }

    int checks(const QString& portPath) const
    {
        QMutexLocker lock(&_mutex);
        return _checks.value(portPath);
    }

    // Blocks (bounded) until the port path has been checked `times` times.
    bool waitForChecks(const QString& portPath, int times, int boundMs = 10000)
    {
        QMutexLocker lock(&_mutex);
        while (_checks.value(portPath) < times) {
            if (!_changed.wait(&_mutex, boundMs))
                return false;
        }
        return true;
    }

    QList<QThread*> checkThreads() const
    {
        QMutexLocker lock(&_mutex);
        return _threads;
    }

    clients::PresenceInfo checkDevicePresence(clients::UsbDeviceLocation location) override
    {
        QMutexLocker lock(&_mutex);
        if (!_threads.contains(QThread::currentThread()))
            _threads << QThread::currentThread();
        if (location.portPath == _heldPortPath && !_released) {
            _holding = true;
            _changed.wakeAll();
            while (!_released)
                _changed.wait(&_mutex, 10000);
            _holding = false;
        }
        ++_checks[location.portPath];
        _changed.wakeAll();
        return _answers.value(location.portPath, clients::PresenceInfo{true, false});
    }

    void handleFinishedDevice(clients::UsbDeviceLocation, bool) override { }

    // A held check is let go, as a cancelled call ends.
    void cancelPresenceChecks() override
    {
        {
            QMutexLocker lock(&_mutex);
            ++_cancels;
        }
        release();
    }

    int cancels() const
    {
        QMutexLocker lock(&_mutex);
        return _cancels;
    }

    const QLoggingCategory& loggingCategory() const override
    {
        static const QLoggingCategory category("test.FakePresenceClient");
        return category;
    }

protected:
    void doWatch() override { }
    QString describe() const override { return QStringLiteral("[presence]"); }
    bool doStart() override { return true; }
    bool doStop() override { return true; }

private:
    mutable QMutex _mutex;
    QWaitCondition _changed;
    QHash<QString, clients::PresenceInfo> _answers;
    QHash<QString, int> _checks;
    QList<QThread*> _threads;
    QString _heldPortPath;
    bool _released = true;
    bool _holding = false;
    int _cancels = 0;
};

} // namespace testsupport
