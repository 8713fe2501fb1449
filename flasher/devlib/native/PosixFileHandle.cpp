/*
 * Ties a descriptor to the block-wise transfer object and carries out the read, write, seek and
 * sync calls of the native interface on it. A null handle is answered with -1 or false.
 */
#include "devlib/native/PosixFileHandle.h"

#include <unistd.h>

namespace devlib::native {

// The transfer object only borrows the descriptor; closing it is left to the destructor here.
PosixFileHandle::PosixFileHandle(int descriptor, int blockSize, const struct stat& openedStatus,
                                 const QLoggingCategory& category)
    : _fd(descriptor)
    , _io(descriptor, blockSize, category)
    , _status(openedStatus)
{
}

PosixFileHandle::~PosixFileHandle()
{
    ::fsync(_fd);
    ::close(_fd);
}

namespace io {

qint64 read(FileHandle* handle, char* buffer, long long length)
{
    return handle ? PosixFileHandle::of(handle)->io().read(buffer, length) : -1;
}

qint64 write(FileHandle* handle, const char* data, long long length)
{
    return handle ? PosixFileHandle::of(handle)->io().write(data, length) : -1;
}

bool seek(FileHandle* handle, qint64 position)
{
    // The seek counts as done only when lseek lands exactly on the requested offset.
    return handle && position >= 0 && ::lseek(PosixFileHandle::of(handle)->fd(), position, SEEK_SET) == position;
}

bool sync(FileHandle* handle)
{
    return handle && ::fsync(PosixFileHandle::of(handle)->fd()) == 0;
}

} // namespace io

} // namespace devlib::native
