#pragma once

#include "util/AlignedBuffer.h"

#include <QLoggingCategory>
#include <QtGlobal>

namespace devlib::native {

// Block-sized reads and writes on a raw disk descriptor. Transfers that are
// whole blocks from an aligned buffer go straight to the descriptor; others go
// through a zero-filled bounce buffer rounded up to the next block, so an
// uncached descriptor never sees an odd length, offset or address.
class PaddedIo
{
public:
    PaddedIo(int fd, int blockSize, const QLoggingCategory& category);

    qint64 read(char* buffer, qint64 length);
    qint64 write(const char* data, qint64 length);
    int blockSize() const { return _blockSize; }

private:
    bool _isDirect(const char* address, qint64 length) const;
    qint64 _roundUp(qint64 length) const;

    int _fd;
    int _blockSize;
    const QLoggingCategory& _category;
    util::AlignedBuffer _bounce;
};

} // namespace devlib::native
