#pragma once

#include "clients/ServiceClient.h"
#include "core/common/UsbDeviceLocation.h"

#include <QMetaType>
#include <QMutex>
#include <QString>

#include <memory>

namespace clients {

struct FlashJobParams;

// One flash controller driving one job for one device: connect, send the
// job, poll its status, fetch its result, shut the controller down.
class FlashControllerClient : public ServiceClient
{
    Q_OBJECT
public:
    // Numbered like core::FlashingManager::ActionType.
    enum WorkMode {
        ModeUnspecified = 0,
        ModeFlash = 1,
        ModeTest = 2,
        ModeFlashAndTest = 3,
    };
    Q_ENUM(WorkMode)

    // Numbered like the controller's Task. A fixed type: a controller may
    // send a value outside the list, which must still be a valid value.
    enum Task : int {
        TaskUnspecified = 0,
        TaskInit = 1,
        TaskFlash = 2,
        TaskTest = 3,
    };
    Q_ENUM(Task)

    // Numbered like the controller's job state.
    enum JobState : int {
        JobStateUndefined = 0,
        JobStateStarting = 1,
        JobStateRunning = 2,
        JobStateSucceed = 3,
        JobStateFailed = 4,
    };
    Q_ENUM(JobState)

    struct Status {
        Task currentTask = TaskUnspecified;
        int taskProgress = 0;
        JobState currentState = JobStateUndefined;
        QString taskStage;

        QString toString() const;
    };

    struct ResultInfo {
        Task task = TaskUnspecified;
        QString result;
        QString errorDescription;
    };

    explicit FlashControllerClient(const FlashJobParams& jobParams, QObject* parent = nullptr);
    ~FlashControllerClient() override;

    FlashJobParams jobParams() const;
    // Copies; an ended status is only ever stored together with its result.
    Status status() const;
    ResultInfo resultInfo() const;

signals:
    void statusChanged();
    void resultIsAvailable(clients::FlashControllerClient::ResultInfo result);

protected:
    void storeStatus(const Status& status);
    void storeResult(const ResultInfo& resultInfo, const Status& endedStatus);

private:
    // Held by pointer: the parameters name this class's WorkMode.
    const std::unique_ptr<const FlashJobParams> _jobParams;
    mutable QMutex _dataMutex;
    Status _status;
    ResultInfo _resultInfo;
};

// What a flash-controller client is made with.
struct FlashJobParams {
    FlashControllerClient::WorkMode workMode = FlashControllerClient::ModeUnspecified;
    // The device type key text sent to the controller.
    QString deviceType;
    QString imageFile;
    UsbDeviceLocation location;
    // Milliseconds between two status polls.
    qint64 pollInterval = 0;
};

} // namespace clients

Q_DECLARE_METATYPE(clients::FlashControllerClient::JobState)
Q_DECLARE_METATYPE(clients::FlashControllerClient::ResultInfo)
