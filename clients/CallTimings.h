#pragma once

#include <QtGlobal>

namespace clients {

// How long the clients wait on a controller. A controller that hangs must
// not hold the program for ever, so every unary call carries a deadline;
// the connection wait runs in slices so that a stop can cut it short.
// Tests shorten these; the program keeps the defaults.
struct CallTimings {
    // Generous: a real receiver can keep its controller busy for a while.
    static constexpr qint64 kDefaultCallDeadlineMs = 60000;
    static constexpr qint64 kDefaultConnectSliceMs = 100;

    qint64 callDeadlineMs = kDefaultCallDeadlineMs;
    qint64 connectSliceMs = kDefaultConnectSliceMs;
};

} // namespace clients
