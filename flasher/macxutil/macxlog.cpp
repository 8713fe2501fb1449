/*
 * Holds the log category in a function-local static, initialised once even when threads race.
 */
#include "macxutil/macxlog.h"

namespace macxutil {

const QLoggingCategory& macxlog()
{
    static const QLoggingCategory category("macx_native");
    return category;
}

} // namespace macxutil
