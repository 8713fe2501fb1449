/*
 * Gives the harnesses their process setup, scratch files, property checks and input decoding. The
 * scratch directory is created on first use and shared by every path from freshPath(). A failed
 * check aborts, which skips the exit handlers and so leaves that directory on disk. Input consumes
 * its bytes from the front, so the order of the reads defines the input format.
 */
#include "tests/fuzz/FuzzSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {

namespace {

void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) { }

std::unique_ptr<QTemporaryDir>& scratch()
{
    static std::unique_ptr<QTemporaryDir> dir;
    return dir;
}

} // namespace

void ensureApplication()
{
    if (QCoreApplication::instance())
        return;
    // Static because QCoreApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "vantrel";
    static char* argv[] = {name, nullptr};
    // Never destroyed: libFuzzer leaves through exit().
    new QCoreApplication(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quabo"));
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
}

QString scratchDir()
{
    auto& dir = scratch();
    if (!dir) {
        const QString base
            = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm") : QDir::tempPath();
        dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vantrel-fuzz-XXXXXX"));
        if (!dir->isValid()) {
            std::fprintf(stderr, "no scratch directory under %s\n", qPrintable(base));
            std::abort();
        }
        // Registered after the static pointer was constructed, so it runs before that pointer's
        // destructor, which then finds nothing to delete.
        std::atexit([] { scratch().reset(); });
    }
    return dir->path();
}

QString freshPath(const QString& suffix)
{
    static quint64 counter = 0;
    // Only the name is new; nothing is created. The first call gives "/in-1" plus the suffix.
    return scratchDir() + QStringLiteral("/in-%1").arg(++counter) + suffix;
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    // A partial write counts as a failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path, bool* ok)
{
    QFile file(path);
    const bool opened = file.open(QIODevice::ReadOnly);
    // Lets the caller tell an unreadable file from an empty one, since both return no bytes.
    if (ok)
        *ok = opened;
    return opened ? file.readAll() : QByteArray();
}

void removeTree(const QString& path)
{
    const QFileInfo info(path);
    // isDir() follows links, so the link test is needed to remove the link itself instead of
    // emptying its target.
    if (info.isSymLink() || !info.isDir()) {
        QFile::remove(path);
        return;
    }
    QDir dir(path);
    // Entries with any permissions: an archive may have made them unreadable.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QFileInfoList entries
        = dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries)
        removeTree(entry.filePath());
    // rmdir() takes only an empty directory, so the children go first.
    dir.rmdir(path);
}

void silenceQtMessages()
{
    if (qEnvironmentVariableIsEmpty("VANTREL_FUZZ_VERBOSE"))
        qInstallMessageHandler(dropMessage);
}

void prepareProcess()
{
    static const bool prepared = [] {
        ensureApplication();
        silenceQtMessages();
        return true;
    }();
    (void)prepared;
}

void check(bool condition, const char* what, const QString& detail)
{
    if (condition)
        return;
    std::fprintf(stderr, "property broken: %s\n%s\n", what, qPrintable(detail));
    std::abort();
}

bool expectValid()
{
    // Read once; later changes to the environment have no effect.
    static const bool expected = qEnvironmentVariableIntValue("VANTREL_FUZZ_EXPECT_VALID") == 1;
    return expected;
}

void checkAccepted(bool accepted, const char* what, const QString& detail)
{
    if (accepted || !expectValid())
        return;
    std::fprintf(stderr, "a valid seed was rejected: %s\n%s\n", what, qPrintable(detail));
    std::abort();
}

uint8_t Input::byte()
{
    // An exhausted input yields zeros, so decoding can always run to its end.
    if (_size == 0)
        return 0;
    --_size;
    return *_data++;
}

uint32_t Input::number(uint32_t max)
{
    uint32_t value = 0;
    for (int i = 0; i < 4 && _size > 0; ++i)
        value = (value << 8) | byte();
    // With UINT32_MAX, max + 1 would wrap to 0 and divide by zero. Otherwise bytes 01 02 with max
    // 9 give 258 % 10 = 8.
    return max == UINT32_MAX ? value : value % (max + 1);
}

QByteArray Input::chunk(int max)
{
    QByteArray out;
    while (_size > 0 && out.size() < max) {
        const uint8_t b = byte();
        // The 0xff is consumed but not returned: 41 42 ff 43 gives "AB" and leaves 43. A chunk
        // that stops at `max` leaves a following 0xff unread.
        if (b == 0xff)
            break;
        out.append(char(b));
    }
    return out;
}

QByteArray Input::rest()
{
    QByteArray out(reinterpret_cast<const char*>(_data), int(_size));
    _data += _size;
    _size = 0;
    return out;
}

} // namespace fuzz
