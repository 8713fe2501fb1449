#pragma once

// Shared by the firmware context, processor and pipe tests: the process-wide
// download directory, a per-test run directory and settings store, captured
// log records and small index documents. Header-only.

#include "core/common/AppProperty.h"
#include "core/firmware/FirmwareProcessingContext.h"
#include "core/shell/AppSettings.h"
#include "tests/support/LogCapture.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace fwtest {

constexpr int kWaitMs = 30000;

// Bounded wait on the event loop.
inline bool waitUntil(const std::function<bool()>& condition, int timeoutMs = kWaitMs)
{
    return QTest::qWaitFor(condition, timeoutMs);
}

// Delivers everything already queued (signals of pool tasks that have
// returned), without waiting for anything new.
inline void drainEvents()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

using LogCapture = ::LogCapture;

inline QString md5Hex(const QByteArray& data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

inline QString md5OfFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

inline QJsonObject versionItem(const QString& version, const QString& url, const QString& zipComplete,
                               const QString& imgPartial = QStringLiteral("0123456789abcdef0123456789abcdef"))
{
    return QJsonObject{{"version", version},
                       {"url", url},
                       {"checksums", QJsonObject{{"zip_complete", zipComplete}, {"img_partial", imgPartial}}}};
}

inline QByteArray indexDocument(const QStringList& deviceNames, const QJsonArray& stable)
{
    return QJsonDocument(
               QJsonArray{QJsonObject{{"device_names", QJsonArray::fromStringList(deviceNames)}, {"stable", stable}}})
        .toJson();
}

// The download directory is taken once per process, so one serves every
// test of an executable; each test starts with it empty.
inline QString processDownloadDir()
{
    static QTemporaryDir dir;
    static const bool set = [] {
        core::setAppProperty(core::AppProperty::DownloadDirPath, dir.path());
        return true;
    }();
    (void)set;
    return dir.path();
}

inline void emptyDirectory(const QString& path)
{
    QDir dir(path);
    for (const QString& entry : dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString full = dir.filePath(entry);
        if (QFileInfo(full).isDir())
            QDir(full).removeRecursively();
        else
            QFile::remove(full);
    }
}

// Per test: a fresh run directory (QuaboTempDirPath), a private settings
// store whose "Misc/fileServerHost" names the local file server, an empty
// download directory, and the context's options and version cleared.
class FirmwareEnvironment
{
public:
    FirmwareEnvironment()
    {
        downloadDir = processDownloadDir();
        emptyDirectory(downloadDir);
        core::setAppProperty(core::AppProperty::QuaboTempDirPath, runDir.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        setFileServerHost(QString());
        auto context = core::firmwareProcessingContext();
        context->setProcessingFlag(core::FirmwareProcessingContext::NoOptions);
        context->setCurrentFwVersion(QString());
    }
    ~FirmwareEnvironment()
    {
        // The settings object reads its store once; the next test gets its own.
        delete core::AppSettings::instance();
    }

    void setFileServerHost(const QString& host)
    {
        delete core::AppSettings::instance();
        {
            QSettings settings;
            settings.setValue(QStringLiteral("Misc/fileServerHost"), host);
        }
        core::AppSettings::instance();
    }

    // Writes the run's cached index, so that init reads it without a download.
    bool writeCachedIndex(const QByteArray& document) const
    {
        QFile file(runDir.filePath(QStringLiteral("firmware.json")));
        return file.open(QIODevice::WriteOnly) && file.write(document) == document.size();
    }
    QString cachedIndexPath() const { return runDir.filePath(QStringLiteral("firmware.json")); }

    QTemporaryDir runDir;
    QTemporaryDir settingsDir;
    QString downloadDir;
};

} // namespace fwtest
