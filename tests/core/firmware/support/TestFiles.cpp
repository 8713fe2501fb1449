/*
 * Makes test data, runs helper programs and inspects the files a test leaves behind. External
 * programs go through runProgram, which bounds their run time and folds a hang or crash into exit
 * code -1; unzipEntry starts unzip itself because it needs the output untrimmed. Archives are
 * written by a Python script that makeZip feeds through a JSON file, and are read back with unzip,
 * so the code under test is compared with independent tools.
 */
#include "support/TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <gtest/gtest.h>

namespace fwtest {

QByteArray patternBytes(qint64 size, quint32 seed)
{
    QByteArray data(static_cast<int>(size), Qt::Uninitialized);
    // The + 1 keeps seed 0 from starting at state 0, which the shifts and XORs below can never
    // leave. With seed 0 the state starts at 1, becomes 8193 after the first step, stays so after
    // the second and is 270369 after the third, so the first byte is 0x21.
    quint32 state = seed * 2654435761u + 1;
    for (qint64 i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        data[static_cast<int>(i)] = static_cast<char>(state & 0xff);
    }
    return data;
}

bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    // write() may only fill QFile's buffer; flush() brings a failure to reach the file into the
    // result.
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size() && file.flush();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QByteArray runProgram(const QString& program, const QStringList& arguments, int* exitCode, int timeoutMs)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(program, arguments);
    const bool done = process.waitForFinished(timeoutMs);
    if (!done) {
        process.kill();
        process.waitForFinished(5000);
    }
    // A program that could not start, ran out of time or crashed gives -1, so it cannot be
    // mistaken for an exit status of 0.
    if (exitCode)
        *exitCode = done && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput().trimmed();
}

QByteArray runPython(const QString& script, const QStringList& arguments, bool* ok, int timeoutMs)
{
    int exitCode = -1;
    const QByteArray out = runProgram(QStringLiteral("/usr/bin/python3"),
                                      QStringList{QStringLiteral("-c"), script} + arguments, &exitCode, timeoutMs);
    if (ok)
        *ok = exitCode == 0;
    return out;
}

QStringList listTree(const QString& root)
{
    QStringList entries;
    // System makes dangling links show up as well. A link to a directory is listed with "/" but
    // not entered, as FollowSymlinks is not set.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(root);
    while (it.hasNext()) {
        it.next();
        entries << base.relativeFilePath(it.filePath()) + (it.fileInfo().isDir() ? QStringLiteral("/") : QString());
    }
    // The iterator promises no order. Sorting puts "fw (1).zip" before "fw.zip", since a space
    // sorts before a dot.
    entries.sort();
    return entries;
}

bool makeZip(const QString& path, const std::vector<ZipEntry>& entries)
{
    QJsonArray list;
    for (const ZipEntry& entry : entries) {
        list.append(QJsonObject{{"name", entry.name},
                                {"data", QString::fromLatin1(entry.content.toBase64())},
                                {"stored", entry.stored},
                                {"symlink", entry.symlink},
                                {"declared", entry.declaredSize},
                                {"flags", entry.flags},
                                {"method", entry.method},
                                {"bzip2", entry.bzip2}});
    }
    // zipfile writes a consistent archive first; the script then patches the headers in place,
    // pairing entries with records by position so that duplicate names work. Each central record
    // is left by its 46 fixed bytes plus its name, extra and comment lengths: a 5-byte name with
    // neither of the others moves on by 51. The "#NUL" swap keeps the length, so no offset shifts.
    const char* script = R"(
import base64, json, struct, sys, zipfile
path, entries = sys.argv[1], json.load(open(sys.argv[2]))
with zipfile.ZipFile(path, 'w') as archive:
    for e in entries:
        info = zipfile.ZipInfo(e['name'], (2024, 1, 2, 3, 4, 6))
        info.compress_type = zipfile.ZIP_STORED if e['stored'] else zipfile.ZIP_DEFLATED
        if e['bzip2']:
            info.compress_type = zipfile.ZIP_BZIP2
        info.external_attr = (0o120777 if e['symlink'] else 0o100644) << 16
        if e['name'].endswith('/'):
            info.external_attr = (0o40755 << 16) | 0x10
        archive.writestr(info, base64.b64decode(e['data']))
data = bytearray(open(path, 'rb').read())
with zipfile.ZipFile(path) as archive:
    infos = archive.infolist()
    central = archive.start_dir
for e, info in zip(entries, infos):
    if e['declared'] >= 0:
        size = struct.pack('<I', e['declared'])
        data[info.header_offset + 22:info.header_offset + 26] = size
        data[central + 24:central + 28] = size
    for at in (info.header_offset + 6, central + 8):
        flags, method = struct.unpack('<HH', data[at:at + 4])
        if e['method'] >= 0:
            method = e['method']
        data[at:at + 4] = struct.pack('<HH', flags | e['flags'], method)
    name_length, extra_length, comment_length = struct.unpack('<HHH', data[central + 28:central + 34])
    central += 46 + name_length + extra_length + comment_length
open(path, 'wb').write(bytes(data).replace(b'#NUL', b'\x00NUL'))
)";
    const QString listPath = path + ".json";
    if (!writeFile(listPath, QJsonDocument(list).toJson(QJsonDocument::Compact)))
        return false;
    bool ok = false;
    runPython(script, {path, listPath}, &ok);
    QFile::remove(listPath);
    return ok;
}

QByteArray unzipEntry(const QString& archivePath, const QString& name)
{
    QProcess unzip;
    // Not runProgram, whose trimming would eat whitespace at either end of the entry's content.
    unzip.start("unzip", {"-p", archivePath, name});
    EXPECT_TRUE(unzip.waitForFinished(60000));
    EXPECT_EQ(unzip.exitCode(), 0);
    return unzip.readAllStandardOutput();
}

QStringList zipEntries(const QString& archivePath)
{
    int exitCode = -1;
    const QByteArray out = runProgram("unzip", {"-Z1", archivePath}, &exitCode);
    EXPECT_EQ(exitCode, 0);
    return QString::fromUtf8(out).split('\n', Qt::SkipEmptyParts);
}

// Reports through its result alone, so a test can also expect a damaged archive.
bool zipTestPasses(const QString& archivePath)
{
    int exitCode = -1;
    runProgram("unzip", {"-tq", archivePath}, &exitCode);
    return exitCode == 0;
}

} // namespace fwtest
