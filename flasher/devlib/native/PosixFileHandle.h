#pragma once

#include "devlib/native/PaddedIo.h"
#include "devlib/native/native.h"

#include <QLoggingCategory>

#include <sys/stat.h>

namespace devlib::native {

// A raw disk opened through a POSIX descriptor, which it owns: destroying it
// flushes and closes the descriptor. Reads, writes, seeks and flushes are the
// same on every POSIX system; opening and telling which disk it is are not.
// Transfers log to the category of the platform layer that opened the disk.
class PosixFileHandle : public io::FileHandle
{
public:
    PosixFileHandle(int descriptor, int blockSize, const struct stat& openedStatus, const QLoggingCategory& category);
    ~PosixFileHandle() override;
    PosixFileHandle(const PosixFileHandle&) = delete;
    PosixFileHandle& operator=(const PosixFileHandle&) = delete;

    static PosixFileHandle* of(io::FileHandle* handle) { return static_cast<PosixFileHandle*>(handle); }
    static const PosixFileHandle* of(const io::FileHandle* handle)
    {
        return static_cast<const PosixFileHandle*>(handle);
    }

    int fd() const { return _fd; }
    // The descriptor's status when it was opened.
    const struct stat& status() const { return _status; }
    PaddedIo& io() { return _io; }

private:
    const int _fd;
    PaddedIo _io;
    const struct stat _status;
};

} // namespace devlib::native
