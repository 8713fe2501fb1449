#pragma once

#include <QLockFile>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace core {

// One run's private temporary directory, made inside a per-user base
// directory and held by a lock file inside it. Instances of one user share
// the base but never a run directory; a directory whose holder has died is
// told apart from a live one by its lock.
class RunTempDir
{
public:
    // Makes the base (private, its content kept), removes the run
    // directories that a dead run left behind, and makes this run's one.
    // Empty when any step fails.
    static std::unique_ptr<RunTempDir> create(const QString& basePath);

    // Removes the directory, and the base when no other run uses it.
    ~RunTempDir();

    RunTempDir(const RunTempDir&) = delete;
    RunTempDir& operator=(const RunTempDir&) = delete;

    QString path() const { return _dir.path(); }

private:
    explicit RunTempDir(const QString& basePath);

    QString _basePath;
    QTemporaryDir _dir;
    QLockFile _lock;
};

// Removes every run directory of the base whose lock file exists and no
// living process holds. A directory without a lock file is left alone: its
// run may be creating it right now.
void removeStaleRunDirs(const QString& basePath);

} // namespace core
