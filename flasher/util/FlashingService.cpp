/*
 * Copies a source device to a destination while a second thread reads ahead, so reading and
 * writing overlap. Two buffers alternate: one is written while the other is filled. A mutex and
 * one condition variable guard the flags that pass a buffer between the threads. The copy loop
 * takes a chunk, writes it and stops at the chunk marked as last, and leaving the function joins
 * the reading thread.
 */
#include "util/FlashingService.h"

#include "util/AlignedBuffer.h"

#include <QIODevice>

#include <condition_variable>
#include <mutex>
#include <thread>

namespace util {

namespace {

// Reads the source one chunk ahead on its own thread. The source is touched
// only by that thread while the copy runs.
class ReadAhead
{
public:
    struct Chunk {
        const char* data = nullptr;
        qint64 size = 0;      // <= 0: the read gave no data
        bool lastOne = false; // the source was at its end after this chunk
    };

    ReadAhead(QIODevice* source, int chunkSize)
        : _source(source)
        , _chunkSize(chunkSize)
    {
        _buffers[0].resize(std::size_t(chunkSize));
        _buffers[1].resize(std::size_t(chunkSize));
        // The thread starts after both buffers have their size and waits until the first request
        // arrives.
        _thread = std::thread([this] { _run(); });
        _request(0);
    }

    ~ReadAhead()
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _stopping = true;
        }
        // A read already in progress is not interrupted, so the join lasts until it returns. After
        // that the source is no longer touched.
        _wake.notify_all();
        _thread.join();
    }

    // Waits for the chunk being read, then starts reading the next one into
    // the other buffer unless the source has ended. The chunk stays valid
    // until the next take().
    Chunk take()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        _wake.wait(lock, [this] { return _ready; });
        _ready = false;
        // Copied under the lock, because the next request changes the buffer index and the next
        // read overwrites the size and end flag.
        Chunk chunk{_buffers[_filling].data(), _readSize, _atEnd};
        const int current = _filling;
        lock.unlock();
        // After the last chunk or a failed read nothing more is requested, so a further take()
        // would wait forever. The caller must stop there.
        if (chunk.size > 0 && !chunk.lastOne)
            _request(1 - current);
        return chunk;
    }

private:
    void _request(int buffer)
    {
        {
            std::lock_guard<std::mutex> lock(_mutex);
            _filling = buffer;
            _pending = true;
        }
        // Both threads wait on the same condition variable with different predicates, so all
        // waiters are woken and recheck their own.
        _wake.notify_all();
    }

    void _run()
    {
        std::unique_lock<std::mutex> lock(_mutex);
        for (;;) {
            _wake.wait(lock, [this] { return _pending || _stopping; });
            // Tested before the request is served, so stopping wins over a read that has been
            // asked for but not begun.
            if (_stopping)
                return;
            _pending = false;
            char* target = _buffers[_filling].data();
            // The lock is dropped for the slow read. The buffer index can't change meanwhile,
            // because take() asks for another buffer only after this one is marked ready.
            lock.unlock();
            const qint64 size = _source->read(target, _chunkSize);
            const bool atEnd = size > 0 && _source->atEnd();
            lock.lock();
            _readSize = size;
            _atEnd = atEnd;
            _ready = true;
            _wake.notify_all();
        }
    }

    QIODevice* const _source;
    const int _chunkSize;
    AlignedBuffer _buffers[2];
    std::mutex _mutex;
    std::condition_variable _wake;
    int _filling = 0;
    bool _pending = false;
    bool _ready = false;
    bool _stopping = false;
    qint64 _readSize = 0;
    bool _atEnd = false;
    std::thread _thread;
};

} // namespace

IOService::RetStatus FlashingServiceImpl::flash_core(QIODevice* source, QIODevice* destination,
                                                     const CancelCheck& isCancelled, const ProgressCallback& progress,
                                                     int chunkSize)
{
    const qint64 total = source->size();
    // An empty source is a success with nothing written, decided before any thread is started.
    if (source->atEnd())
        return Success;
    // Must come before the reader is built, since the size is converted to an unsigned type for
    // its buffers.
    if (chunkSize <= 0)
        return ReadError;

    ReadAhead reader(source, chunkSize);
    qint64 written = 0;
    int lastPercent = 0;
    for (bool sourceEnded = false; !sourceEnded;) {
        // Polled once per chunk, so a cancelled copy stops between writes and leaves what was
        // already written on the destination.
        if (isCancelled && isCancelled())
            return Cancelled;
        const ReadAhead::Chunk chunk = reader.take();
        if (chunk.size <= 0)
            return ReadError;
        // A partial write is a failure too; the rest of the chunk is not retried.
        if (destination->write(chunk.data, chunk.size) != chunk.size)
            return WriteError;
        sourceEnded = chunk.lastOne;

        written += chunk.size;
        // A source that reports no size is still copied, but without progress. With 10 bytes in
        // chunks of 4 the reports come at 4, 8 and 10 bytes, for 40, 80 and 100 percent.
        if (total > 0) {
            const int percent = int(written * 100 / total);
            if (percent != lastPercent) {
                if (progress)
                    progress(written, total);
                lastPercent = percent;
            }
        }
    }
    return Success;
}

std::unique_ptr<IFlashingService> makeFlashingService()
{
    return std::make_unique<FlashingServiceImpl>();
}

} // namespace util
