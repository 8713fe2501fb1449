#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>

#include <initializer_list>

namespace clients {

// The life cycle shared by the controller clients: created idle, started
// once, connected and run on a worker thread, ended finished or in error.
// Every change goes through setState, which logs and signals it.
class ServiceClient : public QObject
{
    Q_OBJECT
public:
    enum ClientState {
        Pending = 0,
        Starting = 1,
        Running = 2,
        Stopping = 3,
        Finished = 4,
        Errored = 5,
    };
    Q_ENUM(ClientState)

    enum ClientError {
        NoErrors = 0,
        FailedToStart = 1,
        ConnectionAborted = 2,
        FailedToStop = 3,
    };
    Q_ENUM(ClientError)

    explicit ServiceClient(QObject* parent = nullptr);
    ~ServiceClient() override;

    ClientError error() const;
    ClientState state() const;
    QString errorMessage() const;
    QString errorDetails() const;

    qint64 connectTimeoutMs() const;
    void setConnectTimeoutMs(qint64 timeoutMs);

    // Owners write records about a client in the client's own category.
    virtual const QLoggingCategory& loggingCategory() const = 0;

    // A stop in two halves, so that many clients stop together: the request
    // returns at once (false, changing nothing, where stop would refuse),
    // the wait returns once the client's work has ended.
    bool requestStop();
    void waitForStop();

    // The service's process has ended: a wait for the connection ends now,
    // as one that timed out. Nothing happens once connected.
    virtual void endConnectionWait() { }

signals:
    void started();
    void finished();
    void stateChanged(clients::ServiceClient::ClientState state);

public slots:
    bool start();
    bool stop();

protected:
    virtual void setState(ClientState state, const QString& message, const QString& details);
    virtual void setState(ClientState state, ClientError error, const QString& message, const QString& details);

    // The change only when the current state is one of `from`; false otherwise.
    // For workers whose move would race a stop (Starting -> Running).
    bool setStateFrom(std::initializer_list<ClientState> from, ClientState state, ClientError error,
                      const QString& message, const QString& details);
    // Emits the signals of an applied change; a client may move them to its
    // own thread.
    virtual void emitStateChange(ClientState state);

    // Channel and current state, put in front of every state-change record.
    virtual QString describe() const = 0;
    virtual bool doStart() = 0;
    virtual bool doStop() = 0;
    // A client that cannot split its stop does it all in the request.
    virtual void doRequestStop() { doStop(); }
    virtual void doWaitForStop() { }

private:
    // Applies the change when the current state is one of `from` (any state
    // when `from` is empty) and differs from the new one; writes the records.
    bool _applyState(ClientState state, ClientError error, const QString& message, const QString& details,
                     std::initializer_list<ClientState> from);

    // Recursive: describe() reads the state while a change holds the lock.
    mutable QRecursiveMutex _mutex;
    ClientError _error = NoErrors;
    ClientState _state = Pending;
    QString _errorMessage;
    QString _errorDetails;
    qint64 _connectTimeoutMs = 60000;
};

} // namespace clients

Q_DECLARE_METATYPE(clients::ServiceClient::ClientState)
