// Takes the single-instance lock, says "locked" (or "refused") on stdout and
// then waits until it is killed.
#include "core/shell/AppLock.h"

#include <QCoreApplication>
#include <QLoggingCategory>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    core::AppLock lock(std::make_shared<const QLoggingCategory>("core.applock"));
    const bool locked = lock.lock();
    std::printf("%s\n", locked ? "locked" : "refused");
    std::fflush(stdout);
    if (!locked)
        return 1;
    for (;;)
        ::pause();
}
