/*
 * Covers how firmware archives already in the download directory are matched with the versions of
 * an index. The fixture writes files and a cached index, and context->init() then reads the index
 * and starts the checks. Results show up as downloadedFwPath in a version's entry and as the
 * downloadedFwCheckFinished signal, which speaks for the last version in the list. Hashing reports
 * through the event loop, so tests wait for a result and then drain events to catch late or
 * surplus ones. CheckerTest drives a checker of its own to reach refusal, clear() and destruction
 * while a check runs.
 */
#include "core/common/FileNames.h"
#include "core/firmware/impl/DownloadedFirmwareChecker.h"
#include "core/firmware/impl/FirmwareDownloader.h"

#include "support/FileServer.h"
#include "support/FirmwareFixtures.h"
#include "support/TestFiles.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using core::FirmwareInfo;
using core::FirmwareProcessingContext;
using core::impl::DownloadedFirmwareChecker;
using DeviceType = core::FlashingManager::DeviceType;

namespace {

// Members are set up in declaration order, so the environment exists before the context is
// fetched. The context is a plain pointer and is not deleted here.
class DownloadedFirmwareCheckTest : public ::testing::Test
{
protected:
    void init(const QJsonArray& items)
    {
        ASSERT_TRUE(environment.writeCachedIndex(fwtest::indexDocument({"Tarn2_DravikZ5H3"}, items)));
        context->init(DeviceType::Tarn2_DravikZ5H3);
    }
    // Empty for a version without a matching archive and also for one the index does not hold,
    // because the lookup then gives an empty FirmwareInfo.
    QString downloaded(const QString& version) const
    {
        return context->getInfoByVersion(version).value<FirmwareInfo>().downloadedFwPath;
    }
    QString put(const QString& name, const QByteArray& data) const
    {
        const QString path = environment.downloadDir + "/" + name;
        // EXPECT_ and not ASSERT_, because a GoogleTest ASSERT_ cannot be used in a function that
        // returns a value.
        EXPECT_TRUE(fwtest::writeFile(path, data));
        return path;
    }
    fwtest::FirmwareEnvironment environment;
    core::impl::FirmwareProcessingContextImpl* context = core::firmwareProcessingContext();
};

TEST_F(DownloadedFirmwareCheckTest, LatestVersionWithoutFileReportsAtOnceAndEarlierPathsFollow)
{
    const QByteArray first = fwtest::patternBytes(50000, 1);
    const QString path = put("a.zip", first);
    QSignalSpy checked(context, &FirmwareProcessingContext::downloadedFwCheckFinished);
    init({fwtest::versionItem("1.0", "http://h/images/a.zip", fwtest::md5Hex(first)),
          fwtest::versionItem("2.0", "http://h/images/b.zip", "00"),
          fwtest::versionItem("3.0", "http://h/images/c.zip", "00")});
    // The last version has no file: its report comes inside init.
    EXPECT_EQ(checked.count(), 1);
    EXPECT_TRUE(downloaded("1.0").isEmpty());
    ASSERT_TRUE(fwtest::waitUntil([&] { return !downloaded("1.0").isEmpty(); }));
    // Lets a second signal, if one is queued, arrive before the final count. That count stays at 1
    // because the path found for 1.0 does not concern the latest version.
    fwtest::drainEvents();
    EXPECT_EQ(downloaded("1.0"), path);
    EXPECT_TRUE(downloaded("2.0").isEmpty() && downloaded("3.0").isEmpty());
    EXPECT_EQ(checked.count(), 1);
}

TEST_F(DownloadedFirmwareCheckTest, AnOlderArchiveUnderTheSameNameIsNeverOfferedAsTheLatest)
{
    const QByteArray older = fwtest::patternBytes(40000, 7);
    const QByteArray latest = fwtest::patternBytes(40000, 8);
    // Both URLs end in fw.zip, so both versions look at the same file on disk and the checksum
    // alone tells which one it is.
    const QJsonArray items = {fwtest::versionItem("1.0", "http://h/images/fw.zip", fwtest::md5Hex(older)),
                              fwtest::versionItem("2.0", "http://h/other/fw.zip", fwtest::md5Hex(latest))};
    struct Case {
        QByteArray file;
        bool olderOffered;
        bool latestOffered;
    };
    for (const Case& testCase : {Case{older, true, false}, Case{latest, false, true}, Case{"junk", false, false}}) {
        const QString path = put("fw.zip", testCase.file);
        QSignalSpy checked(context, &FirmwareProcessingContext::downloadedFwCheckFinished);
        // The same context is initialised again in each round, so a path offered before must be
        // gone: 1.0 has one after the first round and none after the second.
        init(items);
        // wait() sees just the signals that come after it is called. That is enough here, as the
        // latest version's file exists and has to be hashed first.
        ASSERT_TRUE(checked.wait(fwtest::kWaitMs));
        // The signal speaks for 2.0, so the path of 1.0 may come later. Where no path is expected
        // this condition can hold at once, which is why events are drained and the path is
        // compared again.
        ASSERT_TRUE(fwtest::waitUntil([&] { return downloaded("1.0") == (testCase.olderOffered ? path : QString()); }));
        fwtest::drainEvents();
        EXPECT_EQ(downloaded("1.0"), testCase.olderOffered ? path : QString());
        EXPECT_EQ(downloaded("2.0"), testCase.latestOffered ? path : QString());
    }
}

TEST_F(DownloadedFirmwareCheckTest, SwitchedOffVerificationDoesNotOfferAFileThatDoesNotMatch)
{
    put("fw.zip", "not the archive");
    // The flag must not widen what is offered: a file whose digest differs from the index stays
    // out even so.
    context->setProcessingFlag(FirmwareProcessingContext::IgnoreVerification);
    QSignalSpy checked(context, &FirmwareProcessingContext::downloadedFwCheckFinished);
    init({fwtest::versionItem("1.0", "http://h/images/fw.zip", fwtest::md5Hex("the archive"))});
    // The report may already have come inside init(), and wait() would then time out waiting for
    // another, so the count is looked at first.
    ASSERT_TRUE(checked.count() == 1 || checked.wait(fwtest::kWaitMs));
    EXPECT_TRUE(downloaded("1.0").isEmpty());
}

TEST(DownloadedFirmwareChecker, FindsTheExactNameIgnoringCaseButNeverByWildcard)
{
    QTemporaryDir dir;
    for (const char* name : {"fw1.zip", "Image.ZIP", "other.zip", ".fw.zip.1a2b.part"})
        ASSERT_TRUE(fwtest::writeFile(dir.filePath(name), "x"));
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.zip"));
    struct Case {
        QString wanted;
        QString found;
    };
    // A match returns the spelling on disk. fw?.zip, fw[1].zip and *.zip would hit fw1.zip if
    // taken as patterns; fw.zip must not find the hidden .part file, folder.zip is a directory,
    // and ../fw1.zip is not a bare name.
    const std::vector<Case> cases = {
        {"fw1.zip", "fw1.zip"},
        {"FW1.zip", "fw1.zip"},
        {"image.zip", "Image.ZIP"},
        {"fw?.zip", ""},
        {"fw[1].zip", ""},
        {"*.zip", ""},
        {"fw.zip", ""},
        {"folder.zip", ""},
        {"../fw1.zip", ""},
        {"", ""},
    };
    for (const Case& testCase : cases) {
        const QString found = DownloadedFirmwareChecker::findFile(dir.path(), testCase.wanted);
        EXPECT_EQ(found, testCase.found.isEmpty() ? QString() : dir.filePath(testCase.found))
            << testCase.wanted.toStdString();
    }
}

TEST_F(DownloadedFirmwareCheckTest, AHostileArchiveNameIsLookedForUnderTheNameTheDownloaderGaveIt)
{
    QTemporaryDir serverRoot;
    ASSERT_TRUE(QDir().mkpath(serverRoot.filePath("images")));
    const QByteArray body = fwtest::patternBytes(30000, 3);
    ASSERT_TRUE(fwtest::writeFile(serverRoot.filePath("images/fw.zip"), body));
    fwtest::FileServer server(serverRoot.path());
    ASSERT_TRUE(server.isRunning());
    // %5C is an encoded backslash, so the last path segment decodes to ..\fw.zip.
    // downloadFileName() turns it into "download", and the check has to look under that same name
    // or it would miss the saved file.
    const QString url = server.url("/images/..%5Cfw.zip?file=images/fw.zip").toString();
    // A file of that name just outside the download directory must not count.
    const QString outside = QFileInfo(environment.downloadDir).absolutePath() + "/fw.zip";
    // Written only where no such file exists yet, so that the removal at the end cannot delete one
    // that was there before.
    const bool placedOutside = !QFile::exists(outside) && fwtest::writeFile(outside, body);

    core::impl::FirmwareDownloader downloader;
    downloader.run(url);
    ASSERT_TRUE(fwtest::waitUntil([&] { return downloader.state() != core::FirmwareProcessor::State::Running; }));
    const QString saved = downloader.result().toString();
    EXPECT_EQ(core::downloadFileName(QUrl(url)), "download");
    EXPECT_EQ(saved, environment.downloadDir + "/download");

    QSignalSpy checked(context, &FirmwareProcessingContext::downloadedFwCheckFinished);
    init({fwtest::versionItem("1.0", url, fwtest::md5Hex(body))});
    ASSERT_TRUE(checked.count() == 1 || checked.wait(fwtest::kWaitMs));
    EXPECT_EQ(downloaded("1.0"), saved);
    if (placedOutside)
        QFile::remove(outside);
}

// check() is given a version and a file name but no checksum, so the index is loaded first.
// Version 1.0 has the digest "00", which no MD5 hex string equals; 2.0 has the right one.
class CheckerTest : public DownloadedFirmwareCheckTest
{
protected:
    void SetUp() override
    {
        // A 1 GiB archive takes long enough to hash that the check still runs
        // when the test calls again.
        QFile file(environment.downloadDir + "/big.zip");
        // Resizing alone makes the file, so setup stays quick although hashing has a full GiB to
        // read.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30));
        file.close();
        put("small.zip", "small");
        init({fwtest::versionItem("1.0", "http://h/big.zip", "00"),
              fwtest::versionItem("2.0", "http://h/small.zip", fwtest::md5Hex("small"))});
        // Lets the context's own check of small.zip finish first. The checker made next is a
        // separate object, and the spy watches that one alone.
        fwtest::waitUntil([&] { return !downloaded("2.0").isEmpty(); });
        checker = std::make_unique<DownloadedFirmwareChecker>();
        reports = std::make_unique<QSignalSpy>(checker.get(), &DownloadedFirmwareChecker::finished);
    }
    int reportsOf(const QString& version) const
    {
        return static_cast<int>(std::count_if(reports->begin(), reports->end(), [&](const QList<QVariant>& r) {
            return r.first().toString() == version;
        }));
    }
    std::unique_ptr<DownloadedFirmwareChecker> checker;
    std::unique_ptr<QSignalSpy> reports;
};

TEST_F(CheckerTest, ASecondCheckOfARunningVersionIsRefusedAndEachReportsOnce)
{
    fwtest::LogCapture log;
    EXPECT_TRUE(checker->check("1.0", "big.zip"));
    // A missing file is no reason to refuse: the call returns true and the outcome comes as a
    // report with an empty path.
    EXPECT_TRUE(checker->check("3.0", "missing.zip"));
    EXPECT_FALSE(checker->check("1.0", "big.zip"));
    EXPECT_TRUE(log.contains("DownloadedFirmwareChecker", "\"big.zip\" is already being searched"));
    EXPECT_TRUE(checker->isChecking("1.0"));
    ASSERT_TRUE(fwtest::waitUntil([&] { return !checker->isChecking("1.0"); }));
    fwtest::drainEvents();
    EXPECT_EQ(reportsOf("1.0"), 1);
    EXPECT_EQ(reportsOf("3.0"), 1);
    // The wrong digest gives an empty path.
    for (const auto& report : *reports)
        EXPECT_TRUE(report.at(1).toString().isEmpty());
}

TEST_F(CheckerTest, ClearDropsRunningChecksWithoutAReport)
{
    EXPECT_TRUE(checker->check("1.0", "big.zip"));
    EXPECT_TRUE(checker->check("2.0", "SMALL.ZIP"));
    // Both versions are free again at once, without the event loop, and results of the dropped
    // checks must not surface when events are drained.
    checker->clear();
    EXPECT_FALSE(checker->isChecking("1.0"));
    fwtest::drainEvents();
    EXPECT_EQ(reports->count(), 0);

    // A fresh start reports normally; destroying a checker mid-check sends nothing.
    EXPECT_TRUE(checker->check("2.0", "small.zip"));
    ASSERT_TRUE(fwtest::waitUntil([&] { return reports->count() == 1; }));
    EXPECT_EQ(reports->first().at(1).toString(), environment.downloadDir + "/small.zip");
    EXPECT_TRUE(checker->check("1.0", "big.zip"));
    // The spy outlives the checker and keeps its one entry, so a report sent while the checker is
    // torn down would show as a second.
    checker.reset();
    fwtest::drainEvents();
    EXPECT_EQ(reports->count(), 1);
}

} // namespace
