/*
 * Runs LogsExporterImpl on a directory tree in a temporary home and checks the archive it leaves,
 * the path it reports through finished and the lines it logs. SetUp first points the environment
 * and the settings there, then installs a message handler that copies log lines into a list shared
 * by all the tests, which takeRecords drains. Tests of the contents call writeLogs, export through
 * exportAndWait and compare the zip's entries with expectedEntries. The others look at overlapping
 * exports, a missing logs directory, destruction during an export and the proposed file name.
 */
#include "core/firmware/impl/LogsExporterImpl.h"

#include "core/common/PathUtils.h"
#include "core/shell/AppSettings.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

#include <sys/stat.h>

using core::impl::LogsExporterImpl;

namespace {

// Guards records, which the handler appends to on whichever thread logs while the test thread
// drains it.
QMutex recordsMutex;
QStringList records;
// Set by SetUp, called by recordMessage to pass each line on, and put back by TearDown.
QtMessageHandler previousHandler = nullptr;

// Compression errors are logged on the worker thread.
void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        // The inner block releases the mutex before the line is forwarded, so the previous handler
        // never runs with it held.
        const QMutexLocker lock(&recordsMutex);
        records << QString::fromLatin1(context.category) + ": " + text;
    }
    if (previousHandler)
        previousHandler(type, context, text);
}

// Returns the lines so far and empties the list in one step under the lock, so a line logged
// meanwhile lands in this result or in the next one, but is not lost.
QStringList takeRecords()
{
    const QMutexLocker lock(&recordsMutex);
    return std::exchange(records, {});
}

QStringList sortedZipEntries(const QString& archivePath)
{
    QStringList entries = fwtest::zipEntries(archivePath);
    entries.sort();
    return entries;
}

using fwtest::unzipEntry;
using fwtest::zipTestPasses;

// Every test has its own home, settings and logs; the user's are never touched.
class LogsExporterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // These must be set before logsBasePath is asked for, as the check below requires its
        // answer to lie in the temporary home.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString path = home.filePath(QString::fromLatin1(name));
            ASSERT_TRUE(QDir().mkpath(path));
            qputenv(name, path.toLocal8Bit());
        }
        // Applies only to QSettings objects created later, so it has to come before anything that
        // opens the settings.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath("settings"));
        // A failed assertion in SetUp keeps the test body from running, so nothing is written or
        // exported outside the temporary home.
        ASSERT_TRUE(core::logsBasePath().startsWith(home.path())) << core::logsBasePath().toStdString();
        logs = core::logsBasePath() + "/logs";
        previousHandler = qInstallMessageHandler(recordMessage);
        // The list outlives the fixture; lines left by an earlier test are dropped here.
        takeRecords();
    }

    void TearDown() override { qInstallMessageHandler(previousHandler); }

    void writeLogs()
    {
        files = {
            {"run1/gui-session.log", fwtest::patternBytes(80000, 5)},
            {"run1/results.json", "[]"},
            {"run2/Flasher 3.log", QByteArray(50000, 'f')},
        };
        for (const auto& [name, content] : files) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(logs + "/" + name).path()));
            ASSERT_TRUE(fwtest::writeFile(logs + "/" + name, content));
        }
        // Not added to files, so if it were exported it would show up as an extra entry in the
        // comparison with expectedEntries.
        ASSERT_TRUE(fwtest::writeFile(logs + "/.hidden", "not exported"));
    }

    // Directories have entries of their own, ending in a slash. The three files of writeLogs
    // therefore give five entries: run1/, its two files, run2/ and its one file.
    QStringList expectedEntries() const
    {
        QStringList entries{"run1/", "run2/"};
        for (const auto& file : files)
            entries << file.first;
        entries.sort();
        return entries;
    }

    static QString exportAndWait(LogsExporterImpl& exporter, const QString& destination)
    {
        QSignalSpy finished(&exporter, &core::LogsExporter::finished);
        exporter.exportTo(destination);
        EXPECT_TRUE(finished.wait(60000));
        EXPECT_EQ(finished.count(), 1);
        return finished.isEmpty() ? QString("<none>") : finished.constFirst().constFirst().toString();
    }

    // Hidden work files of the compressor in `directory`.
    static QStringList partFiles(const QString& directory)
    {
        // The names begin with a dot, so without QDir::Hidden the list would be empty whatever was
        // left behind.
        return QDir(directory).entryList({".*.part"}, QDir::Files | QDir::Hidden);
    }

    QTemporaryDir home;
    // Has no trailing slash, and SetUp does not create the directory: a test that skips writeLogs
    // has no logs.
    QString logs;
    std::vector<std::pair<QString, QByteArray>> files;
};

TEST_F(LogsExporterTest, ArchiveHoldsEveryRunAndPassesUnzip)
{
    writeLogs();
    const QString outside = home.filePath("Desktop");
    ASSERT_TRUE(QDir().mkpath(outside));
    struct Case {
        const char* name;
        QString destination;
        QString expectedPath;
    } cases[] = {
        {"chosen file", outside + "/export.zip", outside + "/export.zip"},
        {"no file chosen", "", core::logsBasePath() + "/logs.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogsExporterImpl exporter;
        const QString path = exportAndWait(exporter, c.destination);
        EXPECT_EQ(path, c.expectedPath);
        EXPECT_TRUE(zipTestPasses(path));
        EXPECT_EQ(sortedZipEntries(path), expectedEntries());
        for (const auto& [name, content] : files)
            EXPECT_EQ(unzipEntry(path, name), content) << name.toStdString();
        EXPECT_EQ(partFiles(QFileInfo(path).path()), QStringList{});
        EXPECT_TRUE(takeRecords().contains("LogsExporter: Logs are exported to \"" + path + "\""));
    }
}

TEST_F(LogsExporterTest, LinksAndSpecialFilesAreSkippedWithAWarning)
{
    writeLogs();
    const QString secret = home.filePath("secret.txt");
    ASSERT_TRUE(fwtest::writeFile(secret, "not for the archive"));
    const QString elsewhere = home.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    ASSERT_TRUE(fwtest::writeFile(elsewhere + "/other.log", "not for the archive"));
    // Each of these is left out, with its own warning.
    const QStringList skipped
        = {logs + "/run1/to-secret.log", logs + "/run1/dangling.log", logs + "/linked-dir", logs + "/run2/pipe.log"};
    ASSERT_TRUE(QFile::link(secret, skipped[0]));
    // The target is never created, so this link points to nothing.
    ASSERT_TRUE(QFile::link(home.filePath("gone.log"), skipped[1]));
    ASSERT_TRUE(QFile::link(elsewhere, skipped[2]));
    // Opening a pipe that has no writer for reading normally blocks, so an export that opened it
    // before looking at its type would hang here.
    ASSERT_EQ(::mkfifo(QFile::encodeName(skipped[3]).constData(), 0600), 0);

    // A logs directory that is itself a link is exported as a directory.
    const QString realLogs = home.filePath("real-logs");
    // The warnings are still expected under logs, not real-logs: the export has to name the paths
    // as reached through the link.
    ASSERT_TRUE(QDir().rename(logs, realLogs));
    ASSERT_TRUE(QFile::link(realLogs, logs));

    LogsExporterImpl exporter;
    const QString path = exportAndWait(exporter, home.filePath("export.zip"));
    ASSERT_EQ(path, home.filePath("export.zip"));
    EXPECT_TRUE(zipTestPasses(path));
    EXPECT_EQ(sortedZipEntries(path), expectedEntries());

    QStringList warnings;
    for (const QString& record : takeRecords()) {
        if (record.contains("Skipped "))
            warnings << record;
    }
    // Both lists are sorted because the order in which the walk meets the four paths is not part
    // of the check.
    warnings.sort();
    QStringList expected;
    for (const QString& skippedPath : skipped)
        expected << QString("LogsExporter: \"Skipped %1: not a regular file\"").arg(skippedPath);
    expected.sort();
    EXPECT_EQ(warnings, expected);
}

TEST_F(LogsExporterTest, ExportIntoTheLogsDirectoryNeverPacksItself)
{
    writeLogs();
    LogsExporterImpl exporter;
    // The proposed name contains the time, but it is taken once here, so both rounds write to the
    // same path.
    struct Case {
        const char* name;
        QString destination;
    } cases[] = {
        {"logs directory", logs + "/" + exporter.fileNameToExportTo()},
        {"run directory", logs + "/run2/logs.zip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The second export replaces the first, which must not end up inside.
        for (int round = 0; round < 2; ++round) {
            const QString path = exportAndWait(exporter, c.destination);
            ASSERT_EQ(path, c.destination);
            EXPECT_TRUE(zipTestPasses(path));
            // Neither the archive nor a work file is among the expected entries, so equality shows
            // that both stayed out.
            EXPECT_EQ(sortedZipEntries(path), expectedEntries());
            EXPECT_EQ(partFiles(QFileInfo(path).path()), QStringList{});
        }
        // expectedEntries does not list this archive; left in place, it could turn up as an
        // ordinary file in the next case.
        ASSERT_TRUE(QFile::remove(c.destination));
    }
}

TEST_F(LogsExporterTest, SecondExportWhileOneRunsIsIgnored)
{
    writeLogs();
    LogsExporterImpl exporter;
    QSignalSpy finished(&exporter, &core::LogsExporter::finished);
    exporter.exportTo(home.filePath("first.zip"));
    // Called without a turn of the event loop in between, so the first export has not yet been
    // reported as finished.
    exporter.exportTo(home.filePath("second.zip"));
    ASSERT_TRUE(finished.wait(60000));
    // Lets a second finished, if one were queued, arrive before the count is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.constFirst().constFirst().toString(), home.filePath("first.zip"));
    EXPECT_TRUE(zipTestPasses(home.filePath("first.zip")));
    EXPECT_FALSE(QFile::exists(home.filePath("second.zip")));
    const QStringList logged = takeRecords();
    EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const QString& record) {
        return record.startsWith("LogsExporter: An export is already running");
    })) << logged.join('\n').toStdString();

    // Once it has finished, the next export runs.
    EXPECT_EQ(exportAndWait(exporter, home.filePath("second.zip")), home.filePath("second.zip"));
}

TEST_F(LogsExporterTest, MissingLogsDirectoryReportsAnEmptyPath)
{
    // writeLogs is not called, so there is no directory to pack. The failure still has to end in
    // finished, with an empty path, or a caller waiting for the signal would never learn of it.
    LogsExporterImpl exporter;
    EXPECT_EQ(exportAndWait(exporter, home.filePath("out.zip")), "");
    EXPECT_FALSE(QFile::exists(home.filePath("out.zip")));
    const QStringList logged = takeRecords();
    EXPECT_TRUE(logged.contains("LogsExporter: Compression failed: \"" + logs + " doesn't exist\""))
        << logged.join('\n').toStdString();
    EXPECT_TRUE(logged.contains("LogsExporter: Failed to export logs"));
}

TEST_F(LogsExporterTest, DestroyWhileExportingLeavesNoArchiveAndNoSignal)
{
    writeLogs();
    // Large enough that deflating it outlasts the destruction by far.
    ASSERT_TRUE(fwtest::writeFile(logs + "/run2/big.log", fwtest::patternBytes(48 * 1024 * 1024, 9)));
    const QString destination = home.filePath("Desktop/big.zip");
    ASSERT_TRUE(QDir().mkpath(home.filePath("Desktop")));

    // Destroys the exporter at two moments: right after exportTo, and once the hidden work file
    // shows that writing has begun.
    for (const bool waitForArchive : {false, true}) {
        SCOPED_TRACE(waitForArchive ? "after the archive was begun" : "at once");
        auto exporter = std::make_unique<LogsExporterImpl>();
        int finished = 0;
        QObject::connect(exporter.get(), &core::LogsExporter::finished, [&finished] { ++finished; });
        exporter->exportTo(destination);
        if (waitForArchive) {
            // Sleeps instead of running the event loop, so queued events stay undelivered until
            // the exporter is gone. It gives up after 60000 rounds of one millisecond.
            for (int i = 0; i < 60000 && partFiles(home.filePath("Desktop")).isEmpty(); ++i)
                QThread::msleep(1);
            ASSERT_EQ(partFiles(home.filePath("Desktop")).size(), 1);
        }
        // The checks below do not wait, so the destructor itself must have ended the work and
        // removed the work file by the time it returns.
        exporter.reset();
        // Delivers whatever is still queued, so a late finished would raise the counter before it
        // is checked.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(finished, 0);
        EXPECT_FALSE(QFile::exists(destination));
        EXPECT_EQ(partFiles(home.filePath("Desktop")), QStringList{});
    }
}

TEST_F(LogsExporterTest, FileNameFollowsThePatternWithPortableParts)
{
    const QString system = QSysInfo::productType() + "-" + QSysInfo::productVersion();
    const QString portableSystem = QString(system).replace(QRegularExpression("[^A-Za-z0-9._-]"), "_");
    // The single-digit minute and second show the zero padding: 16:05:09 becomes 16-05-09.
    const QDateTime christmasEve(QDate(2024, 12, 24), QTime(16, 5, 9));
    // Each character outside letters, digits, dot, underscore and hyphen becomes one underscore:
    // in "%1 %4" both percent signs and the blank are replaced, giving "_1__4". An empty
    // identifier keeps both separators, so the name then has two underscores in a row.
    struct Case {
        const char* name;
        QString machineId;
        QString expectedId;
    } cases[] = {
        {"settings identifier", "0123456789abcdef0123456789abcdef", "0123456789abcdef0123456789abcdef"},
        {"separators and drive", "../x/y\\z:w", ".._x_y_z_w"},
        {"place marker and blanks", "%1 %4", "_1__4"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LogsExporterImpl::makeExportFileName(c.machineId, christmasEve),
                  "vantrel-flasher_" + c.expectedId + "_" + portableSystem + "_24.12.2024_16-05-09");
    }

    // fileNameToExportTo takes the identifier from the settings, where "host/one" becomes
    // "host_one", and the current time, so only the shape of the name can be matched. Unlike
    // makeExportFileName, it adds ".zip".
    core::AppSettings::instance()->currentMachineFlasherId = "host/one";
    LogsExporterImpl exporter;
    const QString proposed = exporter.fileNameToExportTo();
    const QRegularExpression shape("^vantrel-flasher_host_one_" + QRegularExpression::escape(portableSystem)
                                   + "_\\d\\d\\.\\d\\d\\.\\d{4}_\\d\\d-\\d\\d-\\d\\d\\.zip$");
    EXPECT_TRUE(shape.match(proposed).hasMatch()) << proposed.toStdString();
}

} // namespace
