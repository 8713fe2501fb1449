/*
 * Serves reads of a file from four cached windows of up to 64 KiB. readData() cuts a request at
 * the size noted by open(), sends long ones straight to _readFile() and copies the rest piecewise
 * out of _windowAt(), which loads a window on a miss. A start of -1 marks a window as empty.
 */
#include "core/firmware/impl/WindowedFileReader.h"

#include <algorithm>
#include <cstring>

namespace core::impl {

WindowedFileReader::WindowedFileReader(const QString& path)
    : _file(path)
{
}

WindowedFileReader::~WindowedFileReader()
{
    close();
}

bool WindowedFileReader::open(OpenMode mode)
{
    if ((mode & QIODevice::WriteOnly) || !_file.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        setErrorString(_file.errorString());
        return false;
    }
    // Taken once: bytes appended to the file later stay out of reach until the next open().
    _size = _file.size();
    for (Window& window : _windows)
        window.start = -1;
    return QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void WindowedFileReader::close()
{
    if (isOpen())
        QIODevice::close();
    _file.close();
    for (Window& window : _windows) {
        window.start = -1;
        window.bytes = QByteArray();
    }
}

qint64 WindowedFileReader::_readFile(qint64 position, char* data, qint64 length)
{
    if (!_file.seek(position)) {
        setErrorString(_file.errorString());
        return -1;
    }
    qint64 done = 0;
    // A read may return less than asked, so a short result here means the file's end.
    while (done < length) {
        const qint64 count = _file.read(data + done, length - done);
        if (count < 0) {
            setErrorString(_file.errorString());
            return -1;
        }
        if (count == 0)
            break;
        done += count;
    }
    return done;
}

const WindowedFileReader::Window* WindowedFileReader::_windowAt(qint64 position)
{
    for (Window& window : _windows) {
        if (window.start >= 0 && position >= window.start && position < window.start + window.bytes.size()) {
            window.lastUse = ++_uses;
            return &window;
        }
    }
    Window& victim = *std::min_element(_windows.begin(), _windows.end(),
                                       [](const Window& a, const Window& b) { return a.lastUse < b.lastUse; });
    // Emptied before loading, so a failed read can't leave old bytes posing as valid.
    victim.start = -1;
    // Needs position below _size, which readData() ensures. With 100000 bytes, a window at 65536
    // gets 34464.
    victim.bytes.resize(int(std::min(kWindowSize, _size - position)));
    const qint64 count = _readFile(position, victim.bytes.data(), victim.bytes.size());
    if (count <= 0)
        return nullptr;
    victim.bytes.resize(int(count));
    victim.start = position;
    victim.lastUse = ++_uses;
    return &victim;
}

qint64 WindowedFileReader::readData(char* data, qint64 maxSize)
{
    qint64 position = pos();
    const qint64 length = std::min(maxSize, _size - position);
    if (length <= 0)
        return 0;
    if (length >= kWindowSize)
        return _readFile(position, data, length);
    qint64 done = 0;
    while (done < length) {
        const Window* window = _windowAt(position);
        // Bytes already copied are still delivered; -1 is returned only when there are none.
        if (!window)
            return done > 0 ? done : -1;
        const qint64 offset = position - window->start;
        // A request may span windows: 100 bytes at 65500 take 36 from a full window at 0, then 64
        // from one at 65536.
        const qint64 count = std::min(length - done, qint64(window->bytes.size()) - offset);
        std::memcpy(data + done, window->bytes.constData() + offset, size_t(count));
        done += count;
        position += count;
    }
    return done;
}

qint64 WindowedFileReader::writeData(const char*, qint64)
{
    return -1;
}

} // namespace core::impl
