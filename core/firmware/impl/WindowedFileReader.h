#pragma once

#include <QByteArray>
#include <QFile>
#include <QIODevice>

#include <array>

namespace core::impl {

// Read-only random access to a file through a few cached windows. The zip
// library reads an archive's directory and its entries' headers in many small
// pieces, seeking back and forth between them: a QFile drops its buffer at
// every seek backwards and refills it, several times per entry, which made
// archives of many small entries slow. Each window stays valid until it is
// the least recently used of them; large reads bypass the windows.
class WindowedFileReader : public QIODevice
{
public:
    explicit WindowedFileReader(const QString& path);
    ~WindowedFileReader() override;

    // Read-only; the file is opened unbuffered beneath the windows.
    bool open(OpenMode mode) override;
    void close() override;
    bool isSequential() const override { return false; }
    qint64 size() const override { return _size; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    struct Window {
        qint64 start = -1;
        QByteArray bytes;
        quint64 lastUse = 0;
    };
    static constexpr qint64 kWindowSize = 64 * 1024;

    qint64 _readFile(qint64 position, char* data, qint64 length);
    const Window* _windowAt(qint64 position);

    QFile _file;
    qint64 _size = 0;
    std::array<Window, 4> _windows;
    quint64 _uses = 0;
};

} // namespace core::impl
