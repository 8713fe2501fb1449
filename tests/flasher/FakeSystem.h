#pragma once

// A fake sysfs tree, /dev directory and mountinfo file in a temporary
// directory, for the test build of the device layer (DISKPOUR_TEST_ROOTS).

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class FakeSystem
{
public:
    struct UsbDisk {
        QString name = QStringLiteral("sdz");
        int vid = DISKPOUR_VENDOR_ID;
        int pid = 0x1234;
        QString busnum = QStringLiteral("1");    // empty: no busnum attribute
        QString devpath = QStringLiteral("2.4"); // empty: no devpath attribute
        QString dev = QStringLiteral("259:901"); // major:minor
        qint64 size = 8 << 20;                   // bytes of the regular-file disk
        qint64 listedSize = -2;                  // the sysfs size in bytes: -2 the disk's, -1 none
        char fill = char(0xAA);                  // its content before a test
        QString linkTarget;                      // when set, /dev/<name> is a symlink to it instead
    };

    FakeSystem();

    bool isValid() const { return _root.isValid(); }
    QString root() const { return _root.path(); }
    QString sysfs() const { return root() + QStringLiteral("/sys"); }
    QString dev() const { return root() + QStringLiteral("/dev"); }
    QString mountinfo() const { return root() + QStringLiteral("/mountinfo"); }
    QString diskPath(const QString& name) const { return dev() + QLatin1Char('/') + name; }

    void addUsbDisk(const UsbDisk& disk);
    void addPartition(const QString& disk, const QString& name, int number, const QString& deviceNumber,
                      const QString& label = QString());
    // A disk that is not on USB (a virtio disk, say).
    void addPlainDisk(const QString& name, const QString& deviceNumber);
    void writeMountinfo(const QStringList& lines);
    // One mountinfo line for a mount of major:minor at the directory.
    static QString mountLine(int id, const QString& deviceNumber, const QString& directory, const QString& source);

    // "NAME=value" for a child process, and the same set in this process.
    QStringList environment() const;
    void exportToThisProcess() const;

private:
    QTemporaryDir _root;
};
