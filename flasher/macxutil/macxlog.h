#pragma once

#include <QLoggingCategory>

namespace macxutil {

// Category "macx_native", made on first use.
const QLoggingCategory& macxlog();

} // namespace macxutil
