#pragma once

#include <QString>

#include <functional>

class QIODevice;

namespace core {

// Copies in blocks until the source is at its end. `proceed` is asked before
// every block and `afterBlock` after it; either returning false ends the copy
// with false and the error text untouched. Either may be empty.
bool copyDeviceData(QIODevice& source, QIODevice& destination, QString* error,
                    const std::function<bool()>& proceed = {},
                    const std::function<bool()>& afterBlock = {});

// `path` when nothing exists there, otherwise "<dir>/<base> (N).<suffix>"
// with the first free N; empty when every N is taken.
QString makeUniqueFilePath(const QString& path);
// The same, where a path also counts as taken when `isTaken` says so (names
// handed out that nothing has created yet).
QString makeUniqueFilePath(const QString& path, const std::function<bool(const QString&)>& isTaken);

} // namespace core
