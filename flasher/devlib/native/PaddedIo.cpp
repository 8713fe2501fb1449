/*
 * Moves bytes between a caller's buffer and a raw descriptor in whole blocks. A transfer that
 * already fits goes through the retry loops as it is, and its result may be a short count or -1.
 * Any other goes through the bounce buffer and answers with the full requested length or 0. The
 * bounce buffer is reused between calls, so calls on one object must not overlap.
 */
#include "devlib/native/PaddedIo.h"

#include <QDebug>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <unistd.h>

namespace devlib::native {

namespace {

// Whole transfers: a raw disk may take or give less than asked, and a signal
// may interrupt it.
qint64 readFully(int fd, char* buffer, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t count = ::read(fd, buffer + done, std::size_t(length - done));
        if (count < 0 && errno == EINTR)
            continue;
        // An error after some progress reports the bytes already moved; only an error before the
        // first byte gives -1.
        if (count < 0)
            return done > 0 ? done : -1;
        // End of file or device: the short count goes back to the caller, which compares it with
        // what it asked for.
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

qint64 writeFully(int fd, const char* data, qint64 length)
{
    qint64 done = 0;
    while (done < length) {
        const ssize_t count = ::write(fd, data + done, std::size_t(length - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return done > 0 ? done : -1;
        done += count;
    }
    return done;
}

} // namespace

// A block size below 512 is raised to 512, which also keeps the divisions and remainders below
// from meeting a zero.
PaddedIo::PaddedIo(int fd, int blockSize, const QLoggingCategory& category)
    : _fd(fd)
    , _blockSize(blockSize < 512 ? 512 : blockSize)
    , _category(category)
{
}

bool PaddedIo::_isDirect(const char* address, qint64 length) const
{
    // A length of 0 passes the first test, so write() can ask about the address alone.
    return length % _blockSize == 0 && reinterpret_cast<std::uintptr_t>(address) % std::uintptr_t(_blockSize) == 0;
}

qint64 PaddedIo::_roundUp(qint64 length) const
{
    // With 512-byte blocks 700 becomes 1211 / 512 * 512 = 1024, while 1024 stays 1024.
    return (length + _blockSize - 1) / _blockSize * _blockSize;
}

qint64 PaddedIo::read(char* buffer, qint64 length)
{
    if (length < 0)
        return -1;
    if (_isDirect(buffer, length))
        return readFully(_fd, buffer, length);

    const qint64 padded = _roundUp(length);
    _bounce.resize(std::size_t(padded));
    std::memset(_bounce.data(), 0, std::size_t(padded));
    // The descriptor moves on by the padded length, not by the requested one, so a sequential
    // caller should pad only its last transfer.
    const qint64 count = readFully(_fd, _bounce.data(), padded);
    if (count < 0) {
        qCCritical(_category) << "Can not read from file:" << std::strerror(errno);
        return 0;
    }
    if (count != padded)
        return 0;
    std::memcpy(buffer, _bounce.data(), std::size_t(length));
    return length;
}

qint64 PaddedIo::write(const char* data, qint64 length)
{
    if (length < 0)
        return -1;
    if (_isDirect(data, length))
        return writeFully(_fd, data, length);

    // From an aligned buffer the whole blocks go straight out and only the
    // last, partial one is bounced, so a large last chunk is not copied.
    qint64 head = 0;
    // With 512-byte blocks, 1300 bytes from an aligned buffer give a head of 1024 and a tail of
    // 276, which is padded to 512. From an unaligned buffer the head stays 0 and everything is
    // bounced.
    if (_isDirect(data, 0))
        head = length / _blockSize * _blockSize;
    if (head > 0) {
        const qint64 count = writeFully(_fd, data, head);
        if (count != head) {
            if (count < 0)
                qCWarning(_category) << "Can not write to file: " << std::strerror(errno);
            return 0;
        }
    }
    const qint64 tail = length - head;
    const qint64 padded = _roundUp(tail);
    _bounce.resize(std::size_t(padded));
    std::memcpy(_bounce.data(), data + head, std::size_t(tail));
    std::memset(_bounce.data() + tail, 0, std::size_t(padded - tail));
    const qint64 count = writeFully(_fd, _bounce.data(), padded);
    if (count < 0) {
        qCWarning(_category) << "Can not write to file: " << std::strerror(errno);
        return 0;
    }
    return count == padded ? length : 0;
}

} // namespace devlib::native
