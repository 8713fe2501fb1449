#include "clients/FlashControllerClient.h"

#include "core/common/EnumKey.h"

#include <QMutexLocker>

namespace clients {

QString FlashControllerClient::Status::toString() const
{
    return QStringLiteral("clients::FlashControllerClient::Status{ currentTask: %1; taskStage: %2; "
                          "taskProgress: %3; currentState: %4; }")
        .arg(core::enumKey(currentTask), taskStage, QString::number(taskProgress), core::enumKey(currentState));
}

FlashControllerClient::FlashControllerClient(const FlashJobParams& jobParams, QObject* parent)
    : ServiceClient(parent)
    , _jobParams(std::make_unique<const FlashJobParams>(jobParams))
{
    qRegisterMetaType<JobState>("clients::FlashControllerClient::JobState");
    qRegisterMetaType<ResultInfo>("clients::FlashControllerClient::ResultInfo");
}

FlashControllerClient::~FlashControllerClient() = default;

FlashJobParams FlashControllerClient::jobParams() const
{
    return *_jobParams;
}

FlashControllerClient::Status FlashControllerClient::status() const
{
    QMutexLocker lock(&_dataMutex);
    return _status;
}

FlashControllerClient::ResultInfo FlashControllerClient::resultInfo() const
{
    QMutexLocker lock(&_dataMutex);
    return _resultInfo;
}

void FlashControllerClient::storeStatus(const Status& status)
{
    QMutexLocker lock(&_dataMutex);
    _status = status;
}

void FlashControllerClient::storeResult(const ResultInfo& resultInfo, const Status& endedStatus)
{
    QMutexLocker lock(&_dataMutex);
    _resultInfo = resultInfo;
    _status = endedStatus;
}

} // namespace clients
