#include "core/shell/Privileges.h"

#include <QtGlobal>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

namespace core {

bool hasAdminPrivileges()
{
#ifdef Q_OS_WIN
    return false;
#else
    return ::geteuid() == 0;
#endif
}

} // namespace core
