/*
 * Drives FirmwareDownloader against a local HTTP server and checks the order of its signals, its
 * final state and what it leaves in the download directory. The fixture writes a 400000-byte
 * archive under the server root, and query parameters in the URL make the server slow down, cut
 * the transfer or answer with an error. run() returns while a transfer is still going on, so the
 * tests poll with waitUntil() until the state or the byte count changes. Signal checks go through
 * record(), which appends to the fixture's `order` list, so the list shows just what happens after
 * that call.
 */
#include "core/firmware/impl/FirmwareDownloader.h"

#include "support/FileServer.h"
#include "support/FirmwareFixtures.h"
#include "support/TestFiles.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using core::FirmwareProcessor;
using core::impl::FirmwareDownloader;
using State = FirmwareProcessor::State;

namespace {

class FirmwareDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(QDir().mkpath(serverRoot.filePath("images")));
        body = fwtest::patternBytes(400000);
        ASSERT_TRUE(fwtest::writeFile(serverRoot.filePath("images/fw.zip"), body));
        server = std::make_unique<fwtest::FileServer>(serverRoot.path());
        ASSERT_TRUE(server->isRunning());
        // Later checks read environment.downloadDir. If the downloader wrote elsewhere, the tests
        // that expect an empty directory would pass without proving anything.
        ASSERT_EQ(FirmwareDownloader::destinationDirectory(), environment.downloadDir);
    }

    // Everything in the download directory, hidden part files included.
    QStringList downloadedEntries() const
    {
        // Sorting by name lets tests compare the whole list, and leaving out "." and ".." makes an
        // untouched directory give an empty one.
        return QDir(environment.downloadDir)
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // The signals of `processor` in order, with the state at each change.
    void record(FirmwareProcessor& processor)
    {
        // Call this once per processor, or each signal is logged twice. The connections last until
        // the processor is destroyed; tests hold it as a local, so it goes before the fixture's
        // `order`.
        QObject::connect(&processor, &FirmwareProcessor::fileBeingProcessedChanged,
                         [this, &processor] { order << "file:" + processor.fileBeingProcessed(); });
        // States are logged as enum numbers: in the lists below 0 is Undefined, 1 Running, 2
        // Canceled and 4 Failed.
        QObject::connect(&processor, &FirmwareProcessor::stateChanged, [this, &processor] {
            order << QStringLiteral("state:%1").arg(static_cast<int>(processor.state()));
        });
        QObject::connect(&processor, &FirmwareProcessor::finished, [this] { order << "finished"; });
        QObject::connect(&processor, &FirmwareProcessor::errorOccurred, [this] { order << "error"; });
    }

    fwtest::FirmwareEnvironment environment;
    // Declared before `server`: members are destroyed in reverse order, so the server goes away
    // before the directory it serves.
    QTemporaryDir serverRoot;
    QByteArray body;
    std::unique_ptr<fwtest::FileServer> server;
    QStringList order;
};

TEST_F(FirmwareDownloaderTest, DownloadsIntoTheDownloadDirectoryWithProgress)
{
    FirmwareDownloader downloader;
    record(downloader);
    QSignalSpy progress(&downloader, &FirmwareProcessor::bytesProcessedChanged);
    downloader.run(server->url("/images/fw.zip").toString());
    const QString expected = environment.downloadDir + "/fw.zip";
    // Both entries exist as soon as run() returns: the target path is announced first, then
    // Running.
    ASSERT_EQ(order, QStringList({"file:" + expected, "state:1"}));
    ASSERT_TRUE(fwtest::waitUntil([&] { return downloader.state() != State::Running; }));

    EXPECT_EQ(downloader.state(), State::Succeeded);
    EXPECT_EQ(order.count("finished"), 1);
    EXPECT_EQ(downloader.bytesTotal(), body.size());
    EXPECT_EQ(downloader.bytesProcessed(), body.size());
    // How many progress signals arrive depends on how the data is split on the way, so just one is
    // required.
    EXPECT_GE(progress.count(), 1);
    EXPECT_EQ(downloader.result().toString(), expected);
    EXPECT_EQ(fwtest::readFile(expected), body);

    // A second download of the same archive never overwrites the first.
    FirmwareDownloader again;
    again.run(server->url("/images/fw.zip").toString());
    ASSERT_TRUE(fwtest::waitUntil([&] { return again.state() != State::Running; }));
    // The counter goes before the suffix. In the sorted list below, "fw (1).zip" comes first
    // because a space sorts before a dot.
    EXPECT_EQ(again.result().toString(), environment.downloadDir + "/fw (1).zip");
    EXPECT_EQ(downloadedEntries(), QStringList({"fw (1).zip", "fw.zip"}));

    // cancel() when nothing runs: Undefined, no finished, the product stays.
    order.clear();
    downloader.cancel();
    EXPECT_EQ(order, QStringList{"state:0"});
    EXPECT_EQ(downloader.result().toString(), expected);
}

TEST_F(FirmwareDownloaderTest, WithoutContentLengthTheTotalStaysZero)
{
    FirmwareDownloader downloader;
    downloader.run(server->url("/images/fw.zip?length=none").toString());
    ASSERT_TRUE(fwtest::waitUntil([&] { return downloader.state() != State::Running; }));
    EXPECT_EQ(downloader.state(), State::Succeeded);
    // Without an announced length the total is not filled in afterwards, even on success, while
    // bytesProcessed still reaches 400000. Code that computes a percentage has to expect a total
    // of 0.
    EXPECT_EQ(downloader.bytesTotal(), 0);
    EXPECT_EQ(downloader.bytesProcessed(), body.size());
}

TEST_F(FirmwareDownloaderTest, FailuresLeaveNoFile)
{
    struct Case {
        const char* name;
        QString url;
        // True where run() itself rejects the URL; the server-side failures surface later, through
        // the event loop.
        bool failsAtStart;
        // Prefix of the expected error text. The two server-side cases leave it at the default and
        // check just that there is some text.
        QString errorStart;
    };
    const std::vector<Case> cases = {
        {"HTTP 404", server->url("/images/fw.zip?status=404").toString(), false, {}},
        {"connection closed early", server->url("/images/fw.zip?fault=truncate&after=100000").toString(), false, {}},
        {"file URL", QUrl::fromLocalFile(serverRoot.filePath("images/fw.zip")).toString(), true,
         "Only http and https downloads are supported"},
        {"ftp URL", "ftp://127.0.0.1/images/fw.zip", true, "Only http and https downloads are supported"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        order.clear();
        FirmwareDownloader downloader;
        record(downloader);
        downloader.run(testCase.url);
        // The last entry, "file:", is the change signal with an empty path; it comes after
        // finished.
        if (testCase.failsAtStart) {
            // Failed before run returned, without Running in between.
            EXPECT_EQ(order, QStringList({"error", "state:4", "finished", "file:"}));
        }
        ASSERT_TRUE(fwtest::waitUntil([&] { return downloader.state() != State::Running; }));
        EXPECT_EQ(downloader.state(), State::Failed);
        EXPECT_EQ(order.count("finished"), 1);
        EXPECT_FALSE(downloader.errorString().isEmpty());
        EXPECT_TRUE(downloader.errorString().startsWith(testCase.errorStart)) << downloader.errorString().toStdString();
        EXPECT_TRUE(downloader.result().toString().isEmpty());
        // For the connection closed after 100000 of 400000 bytes this also proves that the partial
        // file is removed, since hidden entries count.
        EXPECT_TRUE(downloadedEntries().isEmpty()) << downloadedEntries().join(' ').toStdString();
    }
}

TEST_F(FirmwareDownloaderTest, MissingDownloadDirectoryFailsAtOnce)
{
    const QString aside = environment.downloadDir + "-aside";
    ASSERT_TRUE(QDir().rename(environment.downloadDir, aside));
    FirmwareDownloader downloader;
    record(downloader);
    downloader.run(server->url("/images/fw.zip").toString());
    // The directory can be moved back before the checks because the failure is already complete
    // when run() returns.
    ASSERT_TRUE(QDir().rename(aside, environment.downloadDir));
    // The URL is valid, so the failure comes from opening the target file. It is reported in the
    // same order as a rejected URL, without Running.
    EXPECT_EQ(order, QStringList({"error", "state:4", "finished", "file:"}));
    EXPECT_EQ(downloader.errorString(), "Couldn't open " + environment.downloadDir + "/fw.zip for writing");
}

TEST_F(FirmwareDownloaderTest, CancelDuringTheTransferLeavesNothing)
{
    FirmwareDownloader downloader;
    downloader.run(server->url("/images/fw.zip?rate=50000").toString());
    ASSERT_TRUE(fwtest::waitUntil([&] { return downloader.bytesProcessed() > 0; }));
    // Recording starts after the first bytes have arrived, which keeps the path and Running
    // signals of the start out of the list.
    record(downloader);
    downloader.cancel();
    // cancel() reports before it returns: the state first, then finished, and no error.
    EXPECT_EQ(order, QStringList({"state:2", "finished"}));
    EXPECT_EQ(downloader.state(), State::Canceled);
    EXPECT_TRUE(downloader.errorString().isEmpty());
    EXPECT_TRUE(downloader.result().toString().isEmpty());
    // Events still queued from the aborted transfer get their chance here; they must not add a
    // second finished or an error.
    fwtest::drainEvents();
    EXPECT_EQ(order, QStringList({"state:2", "finished"}));
    EXPECT_TRUE(downloadedEntries().isEmpty()) << downloadedEntries().join(' ').toStdString();

    // The same processor serves the next run.
    downloader.run(server->url("/images/fw.zip").toString());
    ASSERT_TRUE(fwtest::waitUntil([&] { return downloader.state() != State::Running; }));
    EXPECT_EQ(downloader.state(), State::Succeeded);
    EXPECT_EQ(fwtest::readFile(downloader.result().toString()), body);
}

TEST_F(FirmwareDownloaderTest, DestroyedDuringTheTransferLeavesNothingAndSendsNothing)
{
    auto downloader = std::make_unique<FirmwareDownloader>();
    downloader->run(server->url("/images/fw.zip?rate=50000").toString());
    ASSERT_TRUE(fwtest::waitUntil([&] { return downloader->bytesProcessed() > 0; }));
    // From here on a signal sent by the destructor, or by an event delivered after it, would show
    // up in `order`.
    record(*downloader);
    downloader.reset();
    fwtest::drainEvents();
    EXPECT_TRUE(order.isEmpty()) << order.join(' ').toStdString();
    EXPECT_TRUE(downloadedEntries().isEmpty()) << downloadedEntries().join(' ').toStdString();
}

TEST_F(FirmwareDownloaderTest, RunWhileRunningIsRefusedAndTheRefusedRunNeverSucceedsLater)
{
    FirmwareDownloader downloader;
    downloader.run(server->url("/images/fw.zip?rate=400000").toString());
    downloader.run(server->url("/images/fw.zip").toString());
    EXPECT_EQ(downloader.state(), State::Failed);
    EXPECT_EQ(downloader.errorString(), "Another request is currently in progress");
    // The refusal has set the state to Failed but left the first transfer running. Recording
    // starts after it, so an entry in the list could only come from that transfer's end.
    record(downloader);
    // The first transfer completes on its own; it does not turn the failed run into a success.
    ASSERT_TRUE(fwtest::waitUntil([&] { return downloadedEntries() == QStringList{"fw.zip"}; }));
    fwtest::drainEvents();
    EXPECT_TRUE(order.isEmpty()) << order.join(' ').toStdString();
    EXPECT_EQ(downloader.state(), State::Failed);
    EXPECT_TRUE(downloader.result().toString().isEmpty());
}

TEST_F(FirmwareDownloaderTest, CancelAfterARefusedRunStillAbortsTheFirstTransfer)
{
    FirmwareDownloader downloader;
    downloader.run(server->url("/images/fw.zip?rate=50000").toString());
    ASSERT_TRUE(fwtest::waitUntil([&] { return downloader.bytesProcessed() > 0; }));
    downloader.run(server->url("/images/fw.zip").toString());
    ASSERT_EQ(downloader.state(), State::Failed);
    record(downloader);
    downloader.cancel();
    // The state was already Failed, yet cancel() acts on the transfer still under way and reports
    // Canceled with finished. With nothing running it would give "state:0" and no finished.
    EXPECT_EQ(order, QStringList({"state:2", "finished"}));
    EXPECT_EQ(downloader.state(), State::Canceled);
    fwtest::drainEvents();
    EXPECT_EQ(order, QStringList({"state:2", "finished"}));
    EXPECT_TRUE(downloader.result().toString().isEmpty());
    EXPECT_TRUE(downloadedEntries().isEmpty()) << downloadedEntries().join(' ').toStdString();
}

} // namespace
