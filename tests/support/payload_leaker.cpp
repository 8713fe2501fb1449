// Leaks a byte array's payload the way Qt code of ours usually leaks: its
// holder goes away without the destructor, so the payload, allocated inside
// Qt, is never released. Only a whole stack shows a frame of ours above Qt's.
#include <QByteArray>

#include <cstdlib>
#include <new>

namespace {

__attribute__((noinline)) void keepAPayloadAlive()
{
    void* holder = std::malloc(sizeof(QByteArray));
    new (holder) QByteArray(4096, 'x');
    std::free(holder);
}

} // namespace

int main()
{
    keepAPayloadAlive();
    return 0;
}
