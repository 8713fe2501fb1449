#include "TestTools.h"

#include <QTest>

namespace testsupport {

bool waitUntil(const std::function<bool()>& done, int boundMs)
{
    return QTest::qWaitFor(done, boundMs);
}

void drainEvents(int forMs)
{
    QTest::qWait(forMs);
}

} // namespace testsupport
