/*
 * Turns a path into an open, read-only QFile by way of a POSIX descriptor, and answers null for
 * every failure.
 */
#include "ImageFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::unique_ptr<QFile> openImageFile(const QString& path)
{
    if (path.isEmpty())
        return nullptr;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat status = {};
    // The non-blocking flag served the open alone; it is cleared so that later reads are ordinary
    // blocking ones.
    const int flags = ::fcntl(fd, F_GETFL);
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || flags < 0
        || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        return nullptr;
    }
    // The QFile takes over the descriptor once its open succeeds; until then a failure must close
    // it here.
    auto file = std::make_unique<QFile>();
    // Unbuffered: the copy reads whole chunks, a second buffer would only copy them.
    if (!file->open(fd, QIODevice::ReadOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return nullptr;
    }
    return file;
}
