#include "clients/ServiceClient.h"

#include "core/common/UsbDeviceLocation.h"

#include <QDebug>
#include <QMutexLocker>

#include <algorithm>

namespace clients {

ServiceClient::ServiceClient(QObject* parent)
    : QObject(parent)
{
    // Both travel in signals emitted on the clients' worker threads.
    qRegisterMetaType<ClientState>("clients::ServiceClient::ClientState");
    registerUsbDeviceLocationMetaType();
}

ServiceClient::~ServiceClient() = default;

ServiceClient::ClientError ServiceClient::error() const
{
    QMutexLocker lock(&_mutex);
    return _error;
}

ServiceClient::ClientState ServiceClient::state() const
{
    QMutexLocker lock(&_mutex);
    return _state;
}

QString ServiceClient::errorMessage() const
{
    QMutexLocker lock(&_mutex);
    return _errorMessage;
}

QString ServiceClient::errorDetails() const
{
    QMutexLocker lock(&_mutex);
    return _errorDetails;
}

qint64 ServiceClient::connectTimeoutMs() const
{
    QMutexLocker lock(&_mutex);
    return _connectTimeoutMs;
}

void ServiceClient::setConnectTimeoutMs(qint64 timeoutMs)
{
    QMutexLocker lock(&_mutex);
    _connectTimeoutMs = timeoutMs;
}

bool ServiceClient::start()
{
    // Check and change in one step: a worker must not slip in between.
    if (!_applyState(Starting, NoErrors, {}, {}, {Pending}))
        return false;
    emitStateChange(Starting);
    return doStart();
}

bool ServiceClient::stop()
{
    if (!_applyState(Stopping, NoErrors, {}, {}, {Pending, Starting, Running}))
        return false;
    emitStateChange(Stopping);
    return doStop();
}

bool ServiceClient::requestStop()
{
    if (!_applyState(Stopping, NoErrors, {}, {}, {Pending, Starting, Running}))
        return false;
    emitStateChange(Stopping);
    doRequestStop();
    return true;
}

void ServiceClient::waitForStop()
{
    doWaitForStop();
}

void ServiceClient::setState(ClientState state, const QString& message, const QString& details)
{
    setState(state, NoErrors, message, details);
}

void ServiceClient::setState(ClientState state, ClientError error, const QString& message, const QString& details)
{
    if (_applyState(state, error, message, details, {}))
        emitStateChange(state);
}

bool ServiceClient::setStateFrom(std::initializer_list<ClientState> from, ClientState state, ClientError error,
                                 const QString& message, const QString& details)
{
    if (!_applyState(state, error, message, details, from))
        return false;
    emitStateChange(state);
    return true;
}

bool ServiceClient::_applyState(ClientState state, ClientError error, const QString& message, const QString& details,
                                std::initializer_list<ClientState> from)
{
    QMutexLocker lock(&_mutex);
    if (from.size() != 0 && std::find(from.begin(), from.end(), _state) == from.end())
        return false;
    if (state == _state)
        return false;

    _state = state;
    _errorMessage.clear();
    if (error == NoErrors)
        qCInfo(loggingCategory()) << describe() << "|" << message;
    if (state == Errored) {
        _error = error;
        _errorMessage = message;
        _errorDetails = details;
        qCWarning(loggingCategory()) << describe() << "|" << _errorMessage << "|" << _errorDetails;
    }
    return true;
}

void ServiceClient::emitStateChange(ClientState state)
{
    // Outside the lock: a receiver may well read the client back.
    switch (state) {
    case Running:
        emit started();
        break;
    case Finished:
        emit finished();
        break;
    default:
        break;
    }
    emit stateChanged(state);
}

} // namespace clients
