#pragma once

#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <utility>

namespace clients::impl {

// Runs `functor` (which emits a signal of `owner`) on the owner's thread.
// From a worker it is posted to the owner, so it is dropped, not run, when
// the owner is destroyed first; a signal emitted on the worker and queued to
// its receivers would still reach them after the owner is gone.
template <typename Functor>
void emitOnOwnerThread(QObject* owner, Functor&& functor)
{
    if (QThread::currentThread() == owner->thread())
        functor();
    else
        QMetaObject::invokeMethod(owner, std::forward<Functor>(functor), Qt::QueuedConnection);
}

} // namespace clients::impl
