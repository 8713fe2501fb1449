#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>

namespace fuzz {

// The application object, made once with the program's names, so that
// QSettings, QStandardPaths and the logging categories work as in the program.
void ensureApplication();

// ensureApplication() and silenceQtMessages(), on the first input only.
void prepareProcess();

// A directory of this process for the files of the inputs, on tmpfs when there
// is one; removed at exit.
QString scratchDir();

// A path inside scratchDir() that no earlier input used.
QString freshPath(const QString& suffix = QString());

bool writeFile(const QString& path, const QByteArray& bytes);
QByteArray readFile(const QString& path, bool* ok = nullptr);

// Drops everything below `path`, links included (never followed).
void removeTree(const QString& path);

// Qt's messages are dropped unless VANTREL_FUZZ_VERBOSE is set: parsers warn
// on every bad input.
void silenceQtMessages();

// Aborts with the message when `condition` is false, so that libFuzzer keeps
// the input as a crash.
void check(bool condition, const char* what, const QString& detail = QString());

// Whether the input is one that the parser must take: the replay runs the
// seeds named valid-* with VANTREL_FUZZ_EXPECT_VALID=1.
bool expectValid();

// With expectValid(), aborts when the parser rejected the input (what
// rejecting means is the harness's to say), so that a harness that no longer
// reaches its parser fails the replay instead of passing on nothing.
void checkAccepted(bool accepted, const char* what, const QString& detail = QString());

// Reads the fuzzer's bytes as a sequence of typed fields.
class Input
{
public:
    Input(const uint8_t* data, size_t size)
        : _data(data)
        , _size(size)
    {
    }
    bool empty() const { return _size == 0; }
    uint8_t byte();
    uint32_t number(uint32_t max); // 0..max
    // Up to `max` bytes, ending at the next 0xff byte or the end.
    QByteArray chunk(int max = 256);
    QByteArray rest();

private:
    const uint8_t* _data;
    size_t _size;
};

} // namespace fuzz
