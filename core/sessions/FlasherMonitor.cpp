#include "core/sessions/FlasherMonitor.h"

namespace core {

FlasherMonitor::FlasherMonitor(quint32 usbPortNumber)
    : QObject(nullptr)
    , _usbPortNumber(usbPortNumber)
{
    qRegisterMetaType<core::FlashingResult>("core::FlashingResult");
}

FlasherMonitor::~FlasherMonitor() = default;

bool FlasherMonitor::isInStateWithProgress() const
{
    return _state == DeviceInitialization || _state == Flashing;
}

bool FlasherMonitor::isInIndeterminatedState() const
{
    return _state == NotStarted || _state == ErrorOccurred;
}

bool FlasherMonitor::isInFinishedState() const
{
    return _state == SuccessfullyFinished || _state == UnsuccessfullyFinished;
}

QString FlasherMonitor::portPath() const
{
    return usbDeviceLocation().portPath;
}

// The screen redraws on every report, so each setter signals even when the
// value stays the same.
void FlasherMonitor::setErrorString(const QString& errorString)
{
    _errorString = errorString;
    emit errorOccured();
}

void FlasherMonitor::setState(State state)
{
    _state = state;
    emit stateChanged();
}

void FlasherMonitor::setStage(const QString& stage)
{
    _stage = stage;
    emit stageChanged();
}

void FlasherMonitor::setProgress(int progress)
{
    _progress = progress;
    emit progressChanged();
}

} // namespace core
