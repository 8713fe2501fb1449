#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

namespace fwtest {

// Deterministic pseudo-random bytes (not compressible, same in every run).
QByteArray patternBytes(qint64 size, quint32 seed = 1);
bool writeFile(const QString& path, const QByteArray& data);
QByteArray readFile(const QString& path);

// Runs /usr/bin/python3 with `script` (and arguments); its standard output,
// trimmed. `ok` false when it did not end with status 0 within the bound.
QByteArray runPython(const QString& script, const QStringList& arguments = {}, bool* ok = nullptr,
                     int timeoutMs = 120000);
// Runs a program; standard output; `exitCode` -1 when it did not finish.
QByteArray runProgram(const QString& program, const QStringList& arguments, int* exitCode = nullptr,
                      int timeoutMs = 120000);

// Every file and directory below `root`, relative, sorted (directories end in "/").
QStringList listTree(const QString& root);

struct ZipEntry {
    QString name;
    QByteArray content;
    bool stored = false;
    bool symlink = false;
    // When not negative, the uncompressed size the headers declare instead of
    // the real one: an entry whose data ends before its declared size.
    qint64 declaredSize = -1;
    // Bits set in the general purpose flags of both headers.
    int flags = 0;
    // When not negative, the compression method both headers name instead of
    // the one the data was written with.
    int method = -1;
    bool bzip2 = false;
};

// Builds a zip with Python's zipfile, which writes any entry name it is given.
// zipfile cuts names at a NUL, so "#NUL" in a name becomes NUL + "NUL" by
// patching the written bytes.
bool makeZip(const QString& path, const std::vector<ZipEntry>& entries);

// The bytes of one entry as unzip prints them; a failing unzip fails the test.
QByteArray unzipEntry(const QString& archivePath, const QString& name);
// Entry names in archive order, as `unzip -Z1` prints them.
QStringList zipEntries(const QString& archivePath);
// `unzip -t` finds every entry intact.
bool zipTestPasses(const QString& archivePath);

} // namespace fwtest
