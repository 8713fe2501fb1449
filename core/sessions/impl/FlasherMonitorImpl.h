#pragma once

#include "clients/FlashControllerClient.h"
#include "core/sessions/FlasherMonitor.h"

#include <memory>

namespace core {
class TestsResultFilter;
}

namespace core::impl {

class FlashingResultValidator;

// The monitor of one port. Owns the client of the current job and drops it
// as soon as the client has ended; GUI thread only.
class FlasherMonitorImpl : public FlasherMonitor
{
    Q_OBJECT
public:
    FlasherMonitorImpl(quint32 usbPortNumber, const clients::UsbDeviceLocation& location,
                       std::shared_ptr<TestsResultFilter> testsFilter,
                       std::shared_ptr<FlashingResultValidator> validator);
    ~FlasherMonitorImpl() override;

    void setClient(std::unique_ptr<clients::FlashControllerClient> client) override;
    clients::UsbDeviceLocation usbDeviceLocation() const override;
    clients::FlashControllerClient* client() const override;

    void prepareForShutdown() override;
    bool reportError(const QString& errorText) override;
    bool reportFetchedResult() override;

private slots:
    void _notifyAboutFlashingResult(clients::FlashControllerClient::ResultInfo res,
                                    clients::FlashControllerClient::JobState jobState);
    void _onFlashControllerStatusChanged();
    void _onServiceClientStateChanged(clients::ServiceClient::ClientState state);

private:
    FlashingResult _makeFlashingResult(const clients::FlashControllerClient::ResultInfo& res) const;
    QVariantList _filterTests(const QVariantList& parsedTests) const;
    // Takes a changed status over; false when it is the same as the last.
    bool _takeStatus(const clients::FlashControllerClient::Status& status);
    void _onClientFailed();
    // Drops the client, unless a receiver of our own signals has already
    // put another one in its place.
    void _releaseClient(clients::FlashControllerClient* expected);

    std::unique_ptr<clients::FlashControllerClient> _client;
    clients::FlashControllerClient::WorkMode _workMode = clients::FlashControllerClient::ModeUnspecified;
    const clients::UsbDeviceLocation _usbDeviceLocation;
    clients::FlashControllerClient::Status _lastStatus;
    std::shared_ptr<TestsResultFilter> _testsFilter;
    std::shared_ptr<FlashingResultValidator> _validator;
    // Counts clients, so that a report queued by an earlier client is
    // recognised as stale even when a new client sits at the same address.
    quint64 _clientGeneration = 0;
    // One result per job: the end of a job is reported once, whether by its
    // final status or by its client's failure.
    bool _resultReported = false;
    bool _shuttingDown = false;
};

} // namespace core::impl
