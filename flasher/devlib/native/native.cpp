/*
 * Holds the parts of the platform layer that Qt can do: mounting a FAT volume through the mount
 * program and listing mounted volumes. On macOS it also supplies the two calls that work from a
 * disk record.
 */
#include "devlib/native/native.h"

#include <QProcess>
#include <QStorageInfo>

namespace devlib::native {

bool mount(const QString& partition, const QString& directory)
{
    // The FAT driver goes by another name on macOS.
#ifdef Q_OS_MACOS
    const QString type = QStringLiteral("msdos");
#else
    const QString type = QStringLiteral("vfat");
#endif
    QProcess process;
    // The arguments go to the program as a list without a shell, so blanks in a path need no
    // quoting.
    process.start(QStringLiteral("mount"), {QStringLiteral("-t"), type, partition, directory}, QIODevice::ReadOnly);
    if (!process.waitForStarted(30000))
        return false;
    if (!process.waitForFinished(30000)) {
        // After 30 seconds without an end the program is killed, and the short wait lets the
        // process be collected before QProcess is destroyed.
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

std::vector<QString> mntptsList()
{
    std::vector<QString> paths;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        paths.push_back(volume.rootPath());
    return paths;
}

#ifdef Q_OS_MACOS
// The macOS layer knows its volumes by the disk's name only.
std::vector<MountpointEntry> mntptsForDisk(const UsbStorageDeviceEntry& disk)
{
    return mntptsForPartition(disk.fsPath);
}

bool isRecordedDisk(const UsbStorageDeviceEntry&)
{
    return true;
}
#endif

} // namespace devlib::native
