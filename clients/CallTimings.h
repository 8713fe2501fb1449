#pragma once

#include <QtGlobal>

#include <algorithm>

namespace clients {

// How long the clients wait on a controller. A controller that hangs must
// not hold the program for ever, so every unary call carries a deadline;
// the connection wait runs in slices so that a stop can cut it short.
// Tests shorten these; the program keeps the defaults.
//
// A stop runs in phases, each with its own bound: the presence check in
// flight is cancelled at once; the flash jobs get the grace to end (polls,
// result, Shutdown); the finished-device reports and the device controller
// get the grace once more; then the processes are ended (terminate wait,
// then kill wait). Each grace keeps a reserve at its end for the Shutdown
// call: the calls in flight are cut off before it, so that a controller
// that is slow or hung is still told to stop.
struct CallTimings {
    // Generous: a real receiver can keep its controller busy for a while.
    static constexpr qint64 kDefaultCallDeadlineMs = 60000;
    // A controller answers its status from memory; one that is silent this
    // long is counted as lost much sooner than the other calls.
    static constexpr qint64 kDefaultStatusDeadlineMs = 10000;
    // A slow answer must not read as an unplug.
    static constexpr qint64 kDefaultPresenceDeadlineMs = 60000;
    // How long a stop lets the calls of one phase go on.
    static constexpr qint64 kDefaultStopGraceMs = 3000;
    // The part of a grace that only the Shutdown call may use.
    static constexpr qint64 kDefaultStopReserveMs = 500;
    static constexpr qint64 kDefaultConnectSliceMs = 100;
    // The pause before a failed status poll is tried again.
    static constexpr qint64 kDefaultStatusRetryPauseMs = 20;

    qint64 callDeadlineMs = kDefaultCallDeadlineMs;
    qint64 statusDeadlineMs = kDefaultStatusDeadlineMs;
    qint64 presenceDeadlineMs = kDefaultPresenceDeadlineMs;
    qint64 stopGraceMs = kDefaultStopGraceMs;
    qint64 stopReserveMs = kDefaultStopReserveMs;
    qint64 connectSliceMs = kDefaultConnectSliceMs;
    qint64 statusRetryPauseMs = kDefaultStatusRetryPauseMs;

    // Never more than half the grace: the calls keep the other half.
    qint64 stopReserve() const { return std::max<qint64>(0, std::min(stopReserveMs, stopGraceMs / 2)); }
};

} // namespace clients
