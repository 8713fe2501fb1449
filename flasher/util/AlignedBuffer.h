#pragma once

#include <cstdlib>
#include <cstring>
#include <new>

namespace util {

// A heap buffer aligned for uncached (O_DIRECT) transfers, which reject
// buffers that are not aligned to the device's block size.
class AlignedBuffer
{
public:
    static constexpr std::size_t kAlignment = 4096;

    AlignedBuffer() = default;
    explicit AlignedBuffer(std::size_t size) { resize(size); }
    ~AlignedBuffer() { std::free(_data); }
    AlignedBuffer(const AlignedBuffer&) = delete;
    AlignedBuffer& operator=(const AlignedBuffer&) = delete;

    // Grows only; the content is not kept.
    void resize(std::size_t size)
    {
        if (size <= _size)
            return;
        std::free(_data);
        _data = nullptr;
        _size = 0;
        const std::size_t rounded = (size + kAlignment - 1) / kAlignment * kAlignment;
        void* memory = nullptr;
        if (posix_memalign(&memory, kAlignment, rounded) != 0)
            throw std::bad_alloc();
        _data = static_cast<char*>(memory);
        _size = rounded;
    }

    char* data() { return _data; }
    const char* data() const { return _data; }
    std::size_t size() const { return _size; }

private:
    char* _data = nullptr;
    std::size_t _size = 0;
};

} // namespace util
