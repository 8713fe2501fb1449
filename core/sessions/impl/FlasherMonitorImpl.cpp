#include "core/sessions/impl/FlasherMonitorImpl.h"

#include "core/common/TestResult.h"
#include "core/sessions/TestsResultFilter.h"
#include "core/sessions/impl/FlashingResultValidator.h"
#include "core/sessions/impl/ResultStringParser.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcFlasherMonitor, "FlasherMonitor")

namespace core::impl {

namespace {

using Client = clients::FlashControllerClient;

FlasherMonitor::State stateForTask(Client::Task task)
{
    switch (task) {
    case Client::TaskInit:
        return FlasherMonitor::DeviceInitialization;
    case Client::TaskFlash:
        return FlasherMonitor::Flashing;
    case Client::TaskTest:
        return FlasherMonitor::HardwareTesting;
    case Client::TaskUnspecified:
        break;
    }
    return FlasherMonitor::NotStarted;
}

bool sameStatus(const Client::Status& left, const Client::Status& right)
{
    return left.currentTask == right.currentTask && left.taskProgress == right.taskProgress
        && left.currentState == right.currentState && left.taskStage == right.taskStage;
}

QString quotedResultText(const QString& text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

} // namespace

FlasherMonitorImpl::FlasherMonitorImpl(quint32 usbPortNumber, const clients::UsbDeviceLocation& location,
                                       std::shared_ptr<TestsResultFilter> testsFilter,
                                       std::shared_ptr<FlashingResultValidator> validator)
    : FlasherMonitor(usbPortNumber)
    , _usbDeviceLocation(location)
    , _testsFilter(std::move(testsFilter))
    , _validator(std::move(validator))
{
    // Without a policy a result passes only when every test passed.
    if (!_validator)
        _validator = std::make_shared<AllTestsPassedValidator>();
}

FlasherMonitorImpl::~FlasherMonitorImpl()
{
    _shuttingDown = true;
    if (_client) {
        disconnect(_client.get(), nullptr, this, nullptr);
        _client.reset();
    }
}

void FlasherMonitorImpl::setClient(std::unique_ptr<clients::FlashControllerClient> client)
{
    std::unique_ptr<Client> previous = std::move(_client);
    if (previous)
        disconnect(previous.get(), nullptr, this, nullptr);

    _client = std::move(client);
    const quint64 generation = ++_clientGeneration;
    _resultReported = false;
    // A new job starts from scratch: its first status is never "unchanged".
    _lastStatus = Client::Status();
    _workMode = _client ? _client->jobParams().workMode : Client::ModeUnspecified;

    if (_client) {
        Client* const current = _client.get();
        // Both connections are made here, before the client starts: a job
        // that ends at its very first poll still has its status taken.
        connect(current, &Client::stateChanged, this,
                [this, current, generation](clients::ServiceClient::ClientState state) {
                    if (generation == _clientGeneration && _client.get() == current)
                        _onServiceClientStateChanged(state);
                });
        connect(current, &Client::statusChanged, this, [this, current, generation] {
            if (generation == _clientGeneration && _client.get() == current)
                _onFlashControllerStatusChanged();
        });
    }
    previous.reset();
}

clients::UsbDeviceLocation FlasherMonitorImpl::usbDeviceLocation() const
{
    return _usbDeviceLocation;
}

clients::FlashControllerClient* FlasherMonitorImpl::client() const
{
    return _client.get();
}

void FlasherMonitorImpl::prepareForShutdown()
{
    _shuttingDown = true;
}

bool FlasherMonitorImpl::reportFetchedResult()
{
    if (!_client || _resultReported)
        return false;
    const Client::Status status = _client->status();
    if (status.currentState != Client::JobStateSucceed && status.currentState != Client::JobStateFailed)
        return false;
    _takeStatus(status);
    // The receiver of finished may tear this monitor down.
    _notifyAboutFlashingResult(_client->resultInfo(), status.currentState);
    return true;
}

bool FlasherMonitorImpl::reportError(const QString& errorText)
{
    if (_client)
        return false;
    setErrorString(errorText);
    setState(ErrorOccurred);
    return true;
}

void FlasherMonitorImpl::_onServiceClientStateChanged(clients::ServiceClient::ClientState state)
{
    if (!_client)
        return;
    Client* const current = _client.get();
    // A receiver of finished may shut the owner down, which deletes this
    // monitor: nothing of it is touched after that.
    const QPointer<FlasherMonitorImpl> self(this);
    switch (state) {
    case clients::ServiceClient::Finished:
        // A final status stored just before the end still gets its result.
        _onFlashControllerStatusChanged();
        if (!self)
            return;
        _releaseClient(current);
        break;
    case clients::ServiceClient::Errored:
        _onFlashControllerStatusChanged();
        if (!self)
            return;
        if (_client.get() == current)
            _onClientFailed();
        if (!self)
            return;
        _releaseClient(current);
        break;
    case clients::ServiceClient::Pending:
    case clients::ServiceClient::Starting:
    case clients::ServiceClient::Running:
    case clients::ServiceClient::Stopping:
        break;
    }
}

void FlasherMonitorImpl::_onClientFailed()
{
    if (_shuttingDown)
        return;
    const QString message = _client->errorMessage();
    if (_resultReported) {
        // The device's outcome is known; a controller that then fails to shut
        // down does not make it a failed device.
        qCWarning(lcFlasherMonitor) << "[" << portPath() << "]"
                                    << "Flash controller failed after the result:" << message;
        return;
    }
    setErrorString(message);
    setState(ErrorOccurred);

    // Still reported as a session, so that it is logged, told to the device
    // controller and counted among the ended ones.
    FlashingResult result;
    result.type = FlashingResultType::ErrorOccurred;
    result.portNumber = usbPortNumber();
    result.usbDeviceLocation = _usbDeviceLocation;
    result.errorMessage = message;
    _resultReported = true;
    qDebug() << result.toString();
    emit finished(result);
}

void FlasherMonitorImpl::_releaseClient(clients::FlashControllerClient* expected)
{
    if (!_client || _client.get() != expected)
        return;
    std::unique_ptr<Client> released = std::move(_client);
    disconnect(released.get(), nullptr, this, nullptr);
    released.reset();
}

void FlasherMonitorImpl::_onFlashControllerStatusChanged()
{
    if (!_client || _shuttingDown)
        return;
    const Client::Status status = _client->status();
    if (!_takeStatus(status))
        return;
    switch (status.currentState) {
    case Client::JobStateRunning:
        setState(stateForTask(status.currentTask));
        setProgress(status.taskProgress);
        break;
    case Client::JobStateSucceed:
    case Client::JobStateFailed:
        if (!_resultReported)
            _notifyAboutFlashingResult(_client->resultInfo(), status.currentState);
        break;
    case Client::JobStateUndefined:
    case Client::JobStateStarting:
        break;
    }
}

bool FlasherMonitorImpl::_takeStatus(const Client::Status& status)
{
    if (sameStatus(status, _lastStatus))
        return false;
    _lastStatus = status;

    if (lcFlasherMonitor().isInfoEnabled())
        qCInfo(lcFlasherMonitor) << "[" << portPath() << "]" << status.toString();

    setStage(status.taskStage);
    return true;
}

void FlasherMonitorImpl::_notifyAboutFlashingResult(clients::FlashControllerClient::ResultInfo res,
                                                    clients::FlashControllerClient::JobState jobState)
{
    FlashingResult result;
    State newState = UnsuccessfullyFinished;
    if (jobState == Client::JobStateFailed) {
        result.type = FlashingResultType::ErrorOccurred;
        result.errorMessage = res.errorDescription;
    } else if (_workMode == Client::ModeFlash) {
        result.type = FlashingResultType::FlashingCompleted;
        result.errorMessage.clear();
        newState = SuccessfullyFinished;
    } else {
        result = _makeFlashingResult(res);
        if (result.type == FlashingResultType::AllTestsPassed)
            newState = SuccessfullyFinished;
    }
    result.portNumber = usbPortNumber();
    result.usbDeviceLocation = _usbDeviceLocation;

    _resultReported = true;
    qDebug() << result.toString();
    setState(newState);
    emit finished(result);
}

FlashingResult FlasherMonitorImpl::_makeFlashingResult(const clients::FlashControllerClient::ResultInfo& res) const
{
    static const QString testsParsingError = QStringLiteral("Tests parsing error: could not parse tests string %1");
    static const QString missingAttributesError = QStringLiteral("Missing attributes: %1");

    const ParsedResultString parsed = parseResultString(res.result);
    FlashingResult result;
    result.portNumber = usbPortNumber();
    result.usbDeviceLocation = _usbDeviceLocation;

    if (_validator->isValid(parsed)) {
        result.type = FlashingResultType::AllTestsPassed;
        result.errorMessage.clear();
        result.tests = _filterTests(parsed.tests);
        result.deviceAttributes = parsed.attributes;
        return result;
    }
    if (parsed.tests.isEmpty()) {
        result.type = FlashingResultType::ErrorOccurred;
        result.errorMessage = testsParsingError.arg(quotedResultText(res.result));
        return result;
    }
    const QStringList missing = _validator->missingAttributes(parsed);
    result.tests = _filterTests(parsed.tests);
    result.deviceAttributes = parsed.attributes;
    if (missing.isEmpty()) {
        // Readable, complete, and at least one test failed.
        result.type = FlashingResultType::TestsFailed;
        result.errorMessage.clear();
    } else {
        result.type = FlashingResultType::ErrorOccurred;
        result.errorMessage = missingAttributesError.arg(missing.join(QStringLiteral(", ")));
    }
    return result;
}

QVariantList FlasherMonitorImpl::_filterTests(const QVariantList& parsedTests) const
{
    if (!_testsFilter)
        return parsedTests;
    QVariantList kept;
    for (const QVariant& element : parsedTests) {
        const TestResult test
            = element.userType() == qMetaTypeId<TestResult>() ? element.value<TestResult>() : TestResult();
        if (!_testsFilter->isFilteredOut(test))
            kept.append(element);
    }
    return kept;
}

} // namespace core::impl
