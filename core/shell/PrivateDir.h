#pragma once

#include <QString>

namespace core {

// Makes `path` an empty directory that only this user can enter (mode 0700).
// Refuses a path that is a symlink, not a directory, or owned by someone else,
// so that nothing planted there is ever used, followed or deleted.
bool preparePrivateDir(const QString& path);

// The same without emptying it: what is inside stays.
bool ensurePrivateDir(const QString& path);

// Removes the directory with its content, unless it has become a symlink.
void removePrivateDir(const QString& path);

} // namespace core
