#include "core/shell/AppLock.h"

#include <QLoggingCategory>
#include <QSystemSemaphore>

namespace core {

AppLock::AppLock(std::shared_ptr<const QLoggingCategory> category)
    : _category(std::move(category))
{
}

bool AppLock::lock()
{
    if (_sharedMemory.isAttached()) {
        qCWarning((*_category)) << "Could not attach to shared memory. Memory is already attached.";
        return false;
    }

    // Without the guard (it cannot be opened) attach and create still decide.
    QSystemSemaphore guard(QString::fromLatin1(kSemaphoreKey), 1, QSystemSemaphore::Open);
    const bool guarded = guard.acquire();

    _clearStaleSegment();

    bool locked = false;
    _sharedMemory.setKey(QString::fromLatin1(kSegmentKey));
    if (_sharedMemory.attach(QSharedMemory::ReadWrite)) {
        qCWarning((*_category)) << "Lock is already in use by another instance of application.";
    } else if (_sharedMemory.create(1, QSharedMemory::ReadWrite)) {
        locked = true;
    } else {
        qCCritical((*_category)) << "Could not create an entry in shared memory. It seems like another instance of "
                                    "application is running with root privileges.";
    }

    if (guarded)
        guard.release();
    return locked;
}

void AppLock::_clearStaleSegment()
{
    // System V segments outlive a crashed holder; the last detach removes one
    // that nobody uses any more, while a live holder keeps its own attached.
    QSharedMemory stale(QString::fromLatin1(kSegmentKey));
    stale.attach(QSharedMemory::ReadWrite);
}

} // namespace core
