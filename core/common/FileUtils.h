#pragma once

#include <QString>

#include <functional>

class QIODevice;

namespace core {

// Copies in blocks until the source is at its end. `proceed` is asked before
// every block and `afterBlock` after it; either returning false ends the copy
// with false and the error text untouched. Either may be empty. A read of
// nothing while the source is not at its end fails with "unexpected end of
// data": such a source would never reach its end. With a `limit` of 0 or
// more, at most that many bytes are copied, and a source that ends sooner (a
// file cut shorter since it was opened) ends the copy with true.
bool copyDeviceData(QIODevice& source, QIODevice& destination, QString* error,
                    const std::function<bool()>& proceed = {}, const std::function<bool()>& afterBlock = {},
                    qint64 limit = -1);

// `path` when nothing exists there, otherwise "<dir>/<base> (N).<suffix>"
// with the first free N; empty when every N is taken. Every directory entry
// counts as taken, a dangling link too.
QString makeUniqueFilePath(const QString& path);
// The same, where a path also counts as taken when `isTaken` says so (names
// handed out that nothing has created yet).
QString makeUniqueFilePath(const QString& path, const std::function<bool(const QString&)>& isTaken);

// True when the directory holds an entry at `path`, whatever it is (a link is
// not followed, so a dangling one counts).
bool pathEntryExists(const QString& path);

// Gives the file at `from` the name `to` without ever replacing or following
// an entry already at `to`. False, with the system's reason, when it could
// not; `from` is then left as it was.
bool moveWithoutReplacing(const QString& from, const QString& to, QString* reason = nullptr);

// `name` for a message: a character below 0x20 as \n, \r, \t or \xHH and a
// backslash as \\, so a hostile name can neither break a line nor hide.
QString printableName(const QString& name);

} // namespace core
