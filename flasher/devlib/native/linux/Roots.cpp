/*
 * Supplies the paths the Linux layer starts from and says whether a regular file may act as a
 * disk. The choice between fixed and environment paths is made at compile time by one macro, so
 * both sets must offer the same functions.
 */
#include "devlib/native/linux/Roots.h"

namespace devlib::native::roots {

#ifdef DISKPOUR_TEST_ROOTS

namespace {
// Unset means nowhere: a test build never falls back to the real devices.
QString fromEnvironment(const char* name)
{
    // An empty variable is treated like an unset one.
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? QStringLiteral("/nonexistent-diskpour-test-root") : value;
}
} // namespace

QString sysfs()
{
    return fromEnvironment("DISKPOUR_TEST_SYSFS");
}
QString dev()
{
    return fromEnvironment("DISKPOUR_TEST_DEV");
}
QString mountinfo()
{
    return fromEnvironment("DISKPOUR_TEST_MOUNTINFO");
}
bool allowsRegularFileDisks()
{
    return true;
}

#else

QString sysfs()
{
    return QStringLiteral("/sys");
}
QString dev()
{
    return QStringLiteral("/dev");
}
QString mountinfo()
{
    return QStringLiteral("/proc/self/mountinfo");
}
bool allowsRegularFileDisks()
{
    return false;
}

#endif

} // namespace devlib::native::roots
