/*
 * Checks what BasicDownloader names, saves, reports and cleans up when it talks to a real server
 * on the loopback address. The fixture gives each test its own server process over root and an
 * empty target directory; query parameters in the URL tell the server how to answer or misbehave.
 * Tests that only need the outcome go through downloadAndWait, while those that act during a
 * transfer or expect a refused start call download() themselves. Signal spies have to exist before
 * download(), which can report an error before it returns. Most checks then compare signals, bytes
 * and the complete directory listing.
 */
#include "core/common/FileNames.h"
#include "core/firmware/impl/BasicDownloader.h"

#include "support/FileServer.h"
#include "support/TestFiles.h"
#include "tests/support/QtPrinters.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

using core::impl::BasicDownloader;

namespace {

// Longer than the stall timeouts set below (1 s and 1.5 s) but shorter than the 30 s for which the
// server stalls, so a download that ignores its timeout fails the wait.
constexpr int WaitMs = 20000;

// Every entry of `directory`, links that lead nowhere and hidden ones included.
QStringList allEntries(const QString& directory)
{
    return QDir(directory).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

class BasicDownloaderTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid() && target.isValid());
        ASSERT_TRUE(QDir().mkpath(root.filePath("images")));
        // Cases below rely on this length: the Content-Length rules spell out 300000, the stall
        // and the file size limit cut in at 100000, and the truncated bodies end at 1000 and
        // 70000. Change them together.
        body = fwtest::patternBytes(300000);
        ASSERT_TRUE(fwtest::writeFile(root.filePath("images/fw.zip"), body));
        server = std::make_unique<fwtest::FileServer>(root.path());
        // A failed ASSERT in SetUp keeps the test body from running, so tests can use the server's
        // URLs without checking again.
        ASSERT_TRUE(server->isRunning());
    }

    // Runs one download to its end; the returned path is empty when none started.
    QString downloadAndWait(BasicDownloader& downloader, const QUrl& url, bool* success = nullptr,
                            QStringList* errors = nullptr)
    {
        // Both spies come before download(): a refused start emits errorOccurred inside the call
        // and would be missed by a later spy.
        QSignalSpy finished(&downloader, &BasicDownloader::finished);
        QSignalSpy errorSpy(&downloader, &BasicDownloader::errorOccurred);
        const QString path = downloader.download(url, target.path());
        if (!path.isEmpty()) {
            // wait() needs a signal that arrives after it was called. This works because a started
            // download reports its end from the event loop, not from within download().
            EXPECT_TRUE(finished.wait(WaitMs)) << url.toString().toStdString();
        }
        EXPECT_LE(finished.count(), 1);
        // A download that never started also gives false here; the empty path tells the two apart.
        // Errors are appended to the caller's list, not put in place of what it holds.
        if (success)
            *success = !finished.isEmpty() && finished.first().first().toBool();
        if (errors) {
            for (const auto& arguments : errorSpy)
                *errors << arguments.first().toString();
        }
        return path;
    }

    QTemporaryDir root;
    QTemporaryDir target;
    QByteArray body;
    // Declared last and so destroyed first: the server process ends before the directory it serves
    // is removed.
    std::unique_ptr<fwtest::FileServer> server;
};

// An unsuitable name is replaced as a whole, not repaired: "../evil.zip" becomes "download" and
// not "evil.zip". Either kind of slash, a control character (0x7f included), an empty name and the
// two dot names lead there, while a leading dot, spaces and non-ASCII letters are kept.
TEST(FileNames, PlainNamesStayAndOthersFallBack)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"fw.zip", "fw.zip"},
        {"fw (1).zip", "fw (1).zip"},
        {".hidden", ".hidden"},
        {QString::fromUtf8("прошивка v2.zip"), QString::fromUtf8("прошивка v2.zip")},
        {"", "download"},
        {".", "download"},
        {"..", "download"},
        {"../evil.zip", "download"},
        {"a/b.zip", "download"},
        {"..\\evil.zip", "download"},
        {QString("x") + QChar(0) + "y.zip", "download"},
        {"line\nbreak.zip", "download"},
        {"tab\t.zip", "download"},
        {QString("del") + QChar(0x7f), "download"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(core::plainFileName(name), expected) << name.toStdString();
}

TEST_F(BasicDownloaderTest, DownloadsIntoFreshNamesAndLeavesNothingElse)
{
    BasicDownloader downloader;
    QSignalSpy lengths(&downloader, &BasicDownloader::contentLengthChanged);
    QSignalSpy progress(&downloader, &BasicDownloader::downloadProgress);
    // Each round leaves its file behind, so the next one finds the name taken and counts up before
    // the extension. One downloader serves all three rounds, which also shows that it can be used
    // again after it has finished.
    const QStringList expected = {"fw.zip", "fw (1).zip", "fw (2).zip"};
    for (const QString& name : expected) {
        bool success = false;
        const QString path = downloadAndWait(downloader, server->url("/images/fw.zip"), &success);
        EXPECT_EQ(path, target.filePath(name));
        EXPECT_TRUE(success);
        EXPECT_EQ(fwtest::readFile(path), body);
    }
    // No hidden part files stay behind.
    EXPECT_EQ(fwtest::listTree(target.path()), QStringList({"fw (1).zip", "fw (2).zip", "fw.zip"}));
    // The spies gather signals over all three rounds, so last() looks at the end of the third one.
    ASSERT_FALSE(lengths.isEmpty());
    EXPECT_EQ(lengths.last().first().toLongLong(), body.size());
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.last().at(0).toLongLong(), body.size());
}

TEST_F(BasicDownloaderTest, BodyEncodingsThatCompleteAreSaved)
{
    struct Case {
        const char* query;
        qint64 expectedSize;
        bool expectLength;
    };
    const Case cases[] = {
        {"chunked=1", 300000, false},
        {"length=none", 300000, false},
        // A body cut short without a declared length cannot be told from a
        // whole one here; the verifier rejects it later.
        {"fault=truncate-nolength&after=1000", 1000, false},
    };
    for (const Case& c : cases) {
        // A directory of its own for each case keeps the file of the case before from changing the
        // name.
        QTemporaryDir dir;
        BasicDownloader downloader;
        QSignalSpy lengths(&downloader, &BasicDownloader::contentLengthChanged);
        QSignalSpy progress(&downloader, &BasicDownloader::downloadProgress);
        QSignalSpy finished(&downloader, &BasicDownloader::finished);
        const QString path = downloader.download(server->url(QString("/images/fw.zip?") + c.query), dir.path());
        ASSERT_FALSE(path.isEmpty());
        ASSERT_TRUE(finished.wait(WaitMs)) << c.query;
        EXPECT_TRUE(finished.first().first().toBool()) << c.query;
        // left(300000) is the whole body, left(1000) the part that came before the server closed
        // the connection.
        EXPECT_EQ(fwtest::readFile(path), body.left(static_cast<int>(c.expectedSize))) << c.query;
        // None of these replies declares a length, so the signal must stay away instead of
        // announcing a made-up total; the progress signal still has to count the bytes that
        // arrived.
        EXPECT_EQ(!lengths.isEmpty(), c.expectLength) << c.query;
        ASSERT_FALSE(progress.isEmpty());
        EXPECT_EQ(progress.last().at(0).toLongLong(), c.expectedSize) << c.query;
    }
}

TEST_F(BasicDownloaderTest, FailedTransfersLeaveNoFile)
{
    // Three kinds of failure: an error status, a body that ends before its declared length or its
    // last chunk, and a redirect to something that cannot be fetched (a missing file, another
    // scheme, a port where nothing should listen). after=0 covers a body that breaks off before
    // its first byte.
    const std::vector<QString> paths = {
        "/images/fw.zip?status=404",
        "/images/fw.zip?status=500",
        "/images/missing.zip",
        "/images/fw.zip?fault=truncate&after=1000",
        "/images/fw.zip?fault=truncate&after=0",
        "/images/fw.zip?fault=truncate-chunked&after=70000",
        "/images/fw.zip?redirect=/images/missing.zip",
        "/images/fw.zip?redirect=file:///etc/passwd",
        "/images/fw.zip?redirect=ftp://127.0.0.1/fw.zip",
        "/images/fw.zip?redirect=http://127.0.0.1:1/fw.zip",
    };
    for (const QString& path : paths) {
        BasicDownloader downloader;
        bool success = true;
        QStringList errors;
        const QString saved = downloadAndWait(downloader, server->url(path), &success, &errors);
        // The path is handed out when the transfer starts, before its result is known, so a failed
        // download still returns one although no file is left there.
        EXPECT_FALSE(saved.isEmpty()) << path.toStdString();
        EXPECT_FALSE(success) << path.toStdString();
        EXPECT_FALSE(errors.isEmpty()) << path.toStdString();
        // listTree includes hidden entries, so a part file left behind fails this check too.
        EXPECT_TRUE(fwtest::listTree(target.path()).isEmpty())
            << path.toStdString() << " left " << fwtest::listTree(target.path()).join(",").toStdString();
        EXPECT_FALSE(downloader.isRunning());
    }
}

// What a reply chain ends with decides: a whole body behind any number of
// hops is saved, every other end removes the file and names its reason.
TEST_F(BasicDownloaderTest, OnlyAWholeFinalAnswerIsSaved)
{
    struct Case {
        QString query;
        QString error; // empty: saved; "%url" stands for the last URL of the chain
        int requests;  // at least this many in the server's journal
    };
    const QString replied = "Error transferring %url - server replied: ";
    std::vector<Case> cases;
    // Each hop costs one request and the final answer one more, so hops=8 needs at least 9. Every
    // count runs with and without close=1.
    for (const int hops : {0, 1, 2, 3, 8}) {
        cases.push_back({QString("hops=%1").arg(hops), {}, hops + 1});
        cases.push_back({QString("hops=%1&close=1").arg(hops), {}, hops + 1});
    }
    // The four statuses 204, 206, 300 and 304 are no errors to Qt, so the downloader has to turn
    // them down and word the reason, with the number in it. In the ftp case the server sees 3
    // requests, two hops and the answer with the refused target; the ftp address itself is never
    // asked.
    const std::vector<Case> failures = {
        {"loop=1", "Too many redirects", 20},
        {"loop=1&close=1", "Too many redirects", 20},
        {"hops=2&redirect=ftp://127.0.0.1/fw.zip", "Refused redirect to ftp://127.0.0.1/fw.zip", 3},
        {"status=204", replied + "204 No Content", 1},
        {"status=206", replied + "206 Partial Content", 1},
        {"status=304", replied + "304 Not Modified", 1},
        {"status=300", replied + "300 Multiple Choices", 1},
        {"hops=3&status=204", replied + "204 No Content", 4},
        // Qt's own text for an error status.
        {"status=404", "Error transferring %url - server replied: Not Found", 1},
        {"fault=stall&after=100000&seconds=30", "Download timed out: nothing received for 1.5 s", 1},
    };
    cases.insert(cases.end(), failures.begin(), failures.end());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        BasicDownloader downloader;
        // The stall case sends 100000 of the 300000 bytes and then goes quiet. The other cases
        // have the same limit but keep receiving, so it must not end them.
        downloader.setStallTimeout(std::chrono::milliseconds(1500));
        bool success = false;
        QStringList errors;
        const QUrl url = server->url("/images/fw.zip?" + c.query);
        QElapsedTimer timer;
        timer.start();
        // The journal adds up over all cases, hence the difference. A chain counts as a whole
        // because its hops stay on the same path and differ only in the query.
        const int before = server->requestedPaths().count("/images/fw.zip");
        const QString path = downloadAndWait(downloader, url, &success, &errors);
        // The plain name also proves that the case before left nothing; a leftover would have
        // turned this one into "fw (1).zip". That is why a saved file is removed below.
        ASSERT_EQ(path, target.filePath("fw.zip"));
        // At least: Qt sends a request again when the server has closed the
        // kept connection meanwhile.
        EXPECT_GE(server->requestedPaths().count("/images/fw.zip") - before, c.requests);
        if (c.error.isEmpty()) {
            EXPECT_TRUE(success) << errors.join('|').toStdString();
            EXPECT_TRUE(errors.isEmpty());
            EXPECT_EQ(fwtest::readFile(path), body);
            EXPECT_EQ(fwtest::listTree(target.path()), QStringList{"fw.zip"});
            ASSERT_TRUE(QFile::remove(path));
        } else {
            EXPECT_FALSE(success);
            QString expected = c.error;
            // The server counts the hops down in the query, so the last URL of a chain carries
            // hops=0: a request with hops=3&status=204 is reported with hops=0&status=204.
            expected.replace("%url", url.toString().replace(QRegularExpression("hops=\\d+"), "hops=0"));
            EXPECT_EQ(errors, QStringList{expected});
            EXPECT_TRUE(allEntries(target.path()).isEmpty()) << allEntries(target.path()).join(' ').toStdString();
        }
        // A stall ends after its 1.5 s of silence, not at the server's 30 s.
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_FALSE(downloader.isBusy());
    }
}

// Qt reads a Content-Length leniently: the first of two different values, a
// sign, or, when it cannot read a number, the body up to the close. Only a
// plain number, or the same number repeated, frames a body that is saved.
TEST_F(BasicDownloaderTest, OnlyAPlainContentLengthFramesTheBody)
{
    struct Case {
        QString length; // the file server's rule: "|" (%7C) between repeated headers
        bool saved;
        QString asQtReadsIt;
    };
    // The refused values are two different numbers, a sign, trailing text, hexadecimal (0x493E0 is
    // 300000) and a number too large for 64 bits. Leading zeros and surrounding spaces are
    // accepted, and repeated headers are compared as numbers, so 300000 and 0300000 agree. The
    // plus is sent as %2B because a bare one in a query can be read as a space.
    const std::vector<Case> cases = {
        {"300000%7C300001", false, "300000, 300001"},
        {"300000%7C0300001", false, "300000, 0300001"},
        {"%2B300000", false, "+300000"},
        {"300000x", false, "300000x"},
        {"0x493E0", false, "0x493E0"},
        {"99999999999999999999", false, "99999999999999999999"},
        {"0300000", true, {}},
        {"%20300000%20", true, {}},
        {"300000%7C300000", true, {}},
        {"300000%7C0300000", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length.toStdString());
        BasicDownloader downloader;
        bool success = false;
        QStringList errors;
        const QUrl url = server->url("/images/fw.zip?length=" + c.length);
        const QString path = downloadAndWait(downloader, url, &success, &errors);
        EXPECT_EQ(path, target.filePath("fw.zip"));
        if (c.saved) {
            EXPECT_TRUE(success) << errors.join('|').toStdString();
            EXPECT_EQ(fwtest::readFile(path), body);
            EXPECT_EQ(allEntries(target.path()), QStringList{"fw.zip"});
        } else {
            EXPECT_FALSE(success);
            // Exactly one error, naming the value as Qt hands it over: repeated headers joined
            // with a comma and a space.
            EXPECT_EQ(
                errors,
                QStringList{"Download of " + url.toString() + " has an invalid Content-Length: " + c.asQtReadsIt});
            EXPECT_TRUE(allEntries(target.path()).isEmpty()) << allEntries(target.path()).join(' ').toStdString();
        }
        // The next case starts from an empty directory whatever this one left.
        for (const QString& entry : allEntries(target.path()))
            QFile::remove(target.filePath(entry));
    }
}

// A peer that takes the connection and never answers: no header, no byte.
TEST_F(BasicDownloaderTest, SilentPeerTimesOut)
{
    // Listening is enough for the client's connection to be set up, so the download gets past
    // connecting and then waits for a reply that never comes.
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    BasicDownloader downloader;
    downloader.setStallTimeout(std::chrono::milliseconds(1000));
    bool success = true;
    QStringList errors;
    QElapsedTimer timer;
    timer.start();
    const QString path = downloadAndWait(
        downloader, QUrl(QString("http://127.0.0.1:%1/fw.zip").arg(silent.serverPort())), &success, &errors);
    EXPECT_EQ(path, target.filePath("fw.zip"));
    EXPECT_FALSE(success);
    EXPECT_EQ(errors, QStringList{"Download timed out: nothing received for 1 s"});
    // The lower bound is 100 ms under the timeout because timers may fire a little early; it still
    // rules out a download that failed at once.
    EXPECT_GE(timer.elapsed(), 900);
    EXPECT_LT(timer.elapsed(), 10000);
    EXPECT_TRUE(allEntries(target.path()).isEmpty());
    // Either one proves that a connection was made, so the error came from silence and not from a
    // failed connect.
    EXPECT_TRUE(silent.hasPendingConnections() || silent.nextPendingConnection() != nullptr);
}

// A hop from https to http is refused by Qt, with its own text; within https
// the hops are followed.
TEST_F(BasicDownloaderTest, HttpsNeverRedirectsToHttp)
{
    QTemporaryDir keys;
    const QString certificate = keys.filePath("cert.pem");
    const QString key = keys.filePath("key.pem");
    int exitCode = -1;
    // The certificate signs itself and names the IP address as a subjectAltName, since the client
    // checks it against the host in the URL, which is 127.0.0.1. -nodes leaves the key without a
    // passphrase that the server would have to ask for.
    fwtest::runProgram("openssl",
                       {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
                        "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out",
                        certificate},
                       &exitCode);
    ASSERT_EQ(exitCode, 0);
    // The --certificate argument also switches url() to https. Both servers share one root, so the
    // same file is available over either scheme.
    fwtest::FileServer secure(root.path(), {}, {"--certificate", certificate, "--key", key});
    ASSERT_TRUE(secure.isRunning());
    // Trusted for this process only, as a real server's certificate would be.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // The default configuration belongs to the whole process; this copy, taken before the
    // certificate is added, is what the last line of the test puts back.
    const QSslConfiguration previous = configuration;
    configuration.addCaCertificates(certificate);
    QSslConfiguration::setDefaultConfiguration(configuration);

    struct Case {
        QString query;
        QString error; // empty: saved
    };
    // The target is percent-encoded to travel as one query value. It is the fixture's own server,
    // running and holding the file, so only the step down to http can make this case fail.
    const std::vector<Case> cases = {
        {"hops=2", {}},
        {"hops=1&redirect=" + QUrl::toPercentEncoding(server->url("/images/fw.zip").toString()), "Insecure redirect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        BasicDownloader downloader;
        bool success = false;
        QStringList errors;
        const QString path = downloadAndWait(downloader, secure.url("/images/fw.zip?" + c.query), &success, &errors);
        ASSERT_EQ(path, target.filePath("fw.zip"));
        if (c.error.isEmpty()) {
            EXPECT_TRUE(success) << errors.join('|').toStdString();
            EXPECT_EQ(fwtest::readFile(path), body);
            ASSERT_TRUE(QFile::remove(path));
        } else {
            EXPECT_FALSE(success);
            EXPECT_EQ(errors, QStringList{c.error});
        }
        EXPECT_TRUE(allEntries(target.path()).isEmpty());
    }
    QSslConfiguration::setDefaultConfiguration(previous);
}

// The name comes from the URL that was asked for, "firmware.zip", and not from the redirect's
// target "fw.zip": the path is settled before any reply arrives.
TEST_F(BasicDownloaderTest, RedirectWithinHttpIsFollowed)
{
    BasicDownloader downloader;
    bool success = false;
    const QString path
        = downloadAndWait(downloader, server->url("/old/firmware.zip?redirect=/images/fw.zip"), &success);
    EXPECT_TRUE(success);
    EXPECT_EQ(path, target.filePath("firmware.zip"));
    EXPECT_EQ(fwtest::readFile(path), body);
}

TEST_F(BasicDownloaderTest, UrlNamesNeverLeaveTheDirectory)
{
    struct Case {
        QString pathAndQuery;
        QString savedName;
    };
    // The server answers every one of these with fw.zip's bytes.
    const std::vector<Case> cases = {
        {"/images/..%2F..%2Fevil.zip?file=images/fw.zip", "evil.zip"},
        {"/images/%2E%2E?file=images/fw.zip", "download"},
        {"/images/..%5C..%5Cevil.zip?file=images/fw.zip", "download"},
        {"/images/x%00y.zip?file=images/fw.zip", "download"},
        {"/images/%0Aevil.zip?file=images/fw.zip", "download"},
        {"/images/?file=images/fw.zip", "download"},
        {"/images/fw.zip?disposition=attachment;%20filename=%22../../evil.zip%22", "fw.zip"},
    };
    const QStringList outsideBefore = fwtest::listTree(QFileInfo(target.path()).path());
    for (const Case& c : cases) {
        QTemporaryDir dir;
        BasicDownloader downloader;
        QSignalSpy finished(&downloader, &BasicDownloader::finished);
        const QString path = downloader.download(server->url(c.pathAndQuery), dir.path());
        EXPECT_EQ(path, dir.filePath(c.savedName)) << c.pathAndQuery.toStdString();
        ASSERT_TRUE(finished.wait(WaitMs)) << c.pathAndQuery.toStdString();
        EXPECT_TRUE(finished.first().first().toBool()) << c.pathAndQuery.toStdString();
        EXPECT_EQ(fwtest::listTree(dir.path()), QStringList{c.savedName}) << c.pathAndQuery.toStdString();
    }
    // Only names with "evil" are compared, because other programs may add and remove files in the
    // shared temporary directory meanwhile.
    EXPECT_EQ(fwtest::listTree(QFileInfo(target.path()).path()).filter("evil"), outsideBefore.filter("evil"));
}

// A start is refused synchronously: the one error is there when download() returns, before any
// event has been processed. A missing directory is not created, it refuses the start like a wrong
// scheme does.
TEST_F(BasicDownloaderTest, RefusedStartsEmitNoFinished)
{
    struct Case {
        QUrl url;
        QString directory;
        QString error;
    };
    const QString missingDir = target.filePath("no/such/dir");
    const std::vector<Case> cases = {
        {QUrl("ftp://127.0.0.1/fw.zip"), target.path(),
         "Only http and https downloads are supported: ftp://127.0.0.1/fw.zip"},
        {QUrl("file:///etc/passwd"), target.path(), "Only http and https downloads are supported: file:///etc/passwd"},
        {server->url("/images/fw.zip"), missingDir, "Couldn't open " + missingDir + "/fw.zip for writing"},
    };
    for (const Case& c : cases) {
        BasicDownloader downloader;
        QSignalSpy finished(&downloader, &BasicDownloader::finished);
        QSignalSpy errors(&downloader, &BasicDownloader::errorOccurred);
        EXPECT_TRUE(downloader.download(c.url, c.directory).isEmpty());
        ASSERT_EQ(errors.count(), 1);
        EXPECT_EQ(errors.first().first().toString(), c.error);
        // Gives a finished signal that was queued by mistake the chance to show up before its
        // absence is checked.
        QCoreApplication::processEvents();
        EXPECT_TRUE(finished.isEmpty());
        EXPECT_TRUE(fwtest::listTree(target.path()).isEmpty());
    }
}

TEST_F(BasicDownloaderTest, BusyDownloaderRefusesAndFinishesTheFirst)
{
    BasicDownloader downloader;
    QSignalSpy finished(&downloader, &BasicDownloader::finished);
    QSignalSpy errors(&downloader, &BasicDownloader::errorOccurred);
    // The slowed body keeps the first transfer running while the second one is asked for. The
    // refusal is reported by the same object, so the error count must stay at 1 and the first
    // download must still end with success.
    const QString first = downloader.download(server->url("/images/fw.zip?rate=600000"), target.path());
    ASSERT_FALSE(first.isEmpty());
    EXPECT_TRUE(downloader.download(server->url("/images/fw.zip"), target.path()).isEmpty());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().first().toString(), "Another request is currently in progress");
    ASSERT_TRUE(finished.wait(WaitMs));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(fwtest::readFile(first), body);
}

TEST_F(BasicDownloaderTest, AbortIsSilentAndLeavesNoFile)
{
    BasicDownloader downloader;
    QSignalSpy finished(&downloader, &BasicDownloader::finished);
    QSignalSpy errors(&downloader, &BasicDownloader::errorOccurred);
    QSignalSpy progress(&downloader, &BasicDownloader::downloadProgress);
    ASSERT_FALSE(downloader.download(server->url("/images/fw.zip?rate=50000"), target.path()).isEmpty());
    // Waits until part of the body has arrived, so that abort() has a part file to clean up and
    // not just a pending request.
    ASSERT_TRUE(progress.wait(WaitMs));
    downloader.abort();
    // No event loop runs between abort() and this check, so finished(false) has to be emitted
    // within the call. The error signal stays out because the caller ended the transfer itself.
    ASSERT_EQ(finished.count(), 1);
    EXPECT_FALSE(finished.first().first().toBool());
    EXPECT_TRUE(errors.isEmpty());
    EXPECT_FALSE(downloader.isRunning());
    EXPECT_TRUE(fwtest::listTree(target.path()).isEmpty());

    // The object can be used again, and the name is free: the aborted transfer left neither
    // "fw.zip" nor a claim on it.
    bool success = false;
    EXPECT_EQ(downloadAndWait(downloader, server->url("/images/fw.zip"), &success), target.filePath("fw.zip"));
    EXPECT_TRUE(success);
}

TEST_F(BasicDownloaderTest, DestroyWhileRunningIsQuietAndClean)
{
    for (const char* query : {"fault=stall&after=1000&seconds=30", "rate=50000"}) {
        int emitted = 0;
        // Outlives the downloader, so the two connections stay in force during its destructor and
        // a signal sent from there would be counted.
        QObject context;
        {
            BasicDownloader downloader;
            QSignalSpy started(&downloader, &BasicDownloader::contentLengthChanged);
            QObject::connect(&downloader, &BasicDownloader::finished, &context, [&] { ++emitted; });
            QObject::connect(&downloader, &BasicDownloader::errorOccurred, &context, [&] { ++emitted; });
            ASSERT_FALSE(downloader.download(server->url(QString("/images/fw.zip?") + query), target.path()).isEmpty());
            // The length signal shows that the reply's headers have arrived; the 200 ms after it
            // let some of the body follow, so destruction hits a transfer in progress, once
            // stalled and once still receiving.
            ASSERT_TRUE(started.wait(WaitMs)) << query;
            QTest::qWait(200);
        }
        QTimer::singleShot(50, &context, [] {});
        // Lets calls that destruction may have left in the queue reach the context before they are
        // counted.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
        EXPECT_EQ(emitted, 0) << query;
        EXPECT_TRUE(fwtest::listTree(target.path()).isEmpty()) << query;
    }
}

TEST_F(BasicDownloaderTest, ExistingFileIsNeverReplaced)
{
    BasicDownloader downloader;
    QSignalSpy finished(&downloader, &BasicDownloader::finished);
    QSignalSpy errors(&downloader, &BasicDownloader::errorOccurred);
    QSignalSpy progress(&downloader, &BasicDownloader::downloadProgress);
    // The returned path is only where the file will go. The bytes gather in a part file and are
    // moved at the end, so another program can still take the name, and the move must then fail
    // instead of replacing its file.
    const QString path = downloader.download(server->url("/images/fw.zip?rate=600000"), target.path());
    ASSERT_EQ(path, target.filePath("fw.zip"));
    // Someone else takes the name while the body is still coming.
    ASSERT_TRUE(progress.wait(WaitMs));
    ASSERT_TRUE(fwtest::writeFile(path, "precious"));
    ASSERT_TRUE(finished.wait(WaitMs));
    EXPECT_FALSE(finished.first().first().toBool());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().first().toString(), "Couldn't move the download to " + path);
    EXPECT_EQ(fwtest::readFile(path), "precious");
    EXPECT_EQ(fwtest::listTree(target.path()), QStringList{"fw.zip"});
}

TEST_F(BasicDownloaderTest, FailedWriteFailsTheDownload)
{
    BasicDownloader downloader;
    QSignalSpy finished(&downloader, &BasicDownloader::finished);
    QSignalSpy errors(&downloader, &BasicDownloader::errorOccurred);
    // A file size limit makes the write fail the way a full disk would.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
    rlimit limited = previous;
    // Only the soft limit is lowered, which a process may raise again without privileges. The body
    // is three times as long, so the write fails partway. The server was started in SetUp and
    // keeps its own limit.
    limited.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    const QString path = downloader.download(server->url("/images/fw.zip"), target.path());
    // The result is stored first so that the limit is lifted before the assertions: a failing
    // ASSERT returns at once, and the limit would then hold for all later tests.
    const bool ended = finished.wait(WaitMs);
    setrlimit(RLIMIT_FSIZE, &previous);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(ended);
    EXPECT_FALSE(finished.first().first().toBool());
    ASSERT_FALSE(errors.isEmpty());
    // The system's reason, not Qt's "Unknown error" of a short write.
    EXPECT_EQ(errors.first().first().toString(), "Couldn't write " + path + ": File too large");
    EXPECT_TRUE(fwtest::listTree(target.path()).isEmpty());
}

TEST_F(BasicDownloaderTest, LinksAtTheDownloadNameAreNeverWrittenThrough)
{
    QTemporaryDir outside;
    const QString escaped = outside.filePath("escaped.zip");
    const QString link = target.filePath("fw.zip");

    // A dangling link already there takes the name like any entry.
    ASSERT_TRUE(QFile::link(escaped, link));
    {
        BasicDownloader downloader;
        bool success = false;
        QStringList errors;
        // The link's target does not exist, so a check that follows links would take the name for
        // free. The downloader has to see the link itself and move on to "fw (1).zip".
        EXPECT_EQ(downloadAndWait(downloader, server->url("/images/fw.zip"), &success, &errors),
                  target.filePath("fw (1).zip"));
        EXPECT_TRUE(success) << errors.join('|').toStdString();
        EXPECT_EQ(fwtest::readFile(target.filePath("fw (1).zip")), body);
    }
    // The link is unchanged and its target still missing, so nothing was written through it.
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), escaped);
    EXPECT_FALSE(QFileInfo::exists(escaped));
    // Both entries go, so that the second half starts with "fw.zip" free again.
    ASSERT_TRUE(QFile::remove(link));
    ASSERT_TRUE(QFile::remove(target.filePath("fw (1).zip")));

    // One that appears under the chosen name during the transfer fails the
    // download; nothing lands behind it and the part file goes.
    BasicDownloader downloader;
    QSignalSpy finished(&downloader, &BasicDownloader::finished);
    QSignalSpy errors(&downloader, &BasicDownloader::errorOccurred);
    QSignalSpy progress(&downloader, &BasicDownloader::downloadProgress);
    const QString path = downloader.download(server->url("/images/fw.zip?rate=600000"), target.path());
    ASSERT_EQ(path, link);
    // By the first progress signal the name has been chosen, so the link really appears during the
    // transfer and not before it.
    ASSERT_TRUE(progress.wait(WaitMs));
    ASSERT_TRUE(QFile::link(escaped, link));
    ASSERT_TRUE(finished.wait(WaitMs));
    EXPECT_FALSE(finished.first().first().toBool());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().first().toString(), "Couldn't move the download to " + path);
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), escaped);
    EXPECT_FALSE(QFileInfo::exists(escaped));
    // Only the link is left. allEntries also shows dangling links and hidden files, so a remaining
    // part file would be seen.
    EXPECT_EQ(allEntries(target.path()), QStringList{"fw.zip"});
    EXPECT_TRUE(allEntries(outside.path()).isEmpty());
}

TEST_F(BasicDownloaderTest, LongNamesKeepTheirFinalName)
{
    struct Case {
        QString name;
        bool fits;
    };
    const QString cyrillic = QString::fromUtf8("ж");
    // A file name may take 255 bytes on common Linux file systems. The names have 250, 255, 255
    // and 256 bytes; the third has only 128 characters, as the limit counts bytes. The first three
    // leave 5 bytes or none, so the part file cannot be named by adding a long suffix to the final
    // name.
    const std::vector<Case> cases = {
        {QString(246, 'a') + ".zip", true},
        {QString(251, 'b') + ".zip", true},
        // 2 bytes per character in UTF-8: 127 * 2 + 1 = 255 bytes.
        {cyrillic.repeated(127) + "z", true},
        {QString(252, 'c') + ".zip", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        BasicDownloader downloader;
        bool success = false;
        QStringList errors;
        // No such file exists under the root; the file parameter has the server answer with
        // fw.zip's bytes whatever name the path carries.
        const QString url = "/images/" + QString::fromLatin1(QUrl::toPercentEncoding(c.name)) + "?file=images/fw.zip";
        const QString path = downloadAndWait(downloader, server->url(url), &success, &errors);
        if (c.fits) {
            EXPECT_EQ(path, target.filePath(c.name));
            EXPECT_TRUE(success) << errors.join('|').toStdString();
            EXPECT_EQ(fwtest::readFile(target.filePath(c.name)), body);
            EXPECT_EQ(allEntries(target.path()), QStringList{c.name});
            ASSERT_TRUE(QFile::remove(target.filePath(c.name)));
        } else {
            // A name no directory takes is refused before anything is fetched.
            EXPECT_TRUE(path.isEmpty());
            EXPECT_EQ(errors, QStringList{"Couldn't open " + target.filePath(c.name) + " for writing"});
            EXPECT_TRUE(allEntries(target.path()).isEmpty());
        }
    }
}

TEST_F(BasicDownloaderTest, FullDiskNamesTheSystemsReason)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounting a small file system needs root";
    QTemporaryDir mountPoint;
    ASSERT_TRUE(mountPoint.isValid());
    // Mounting can be denied even to root, in a container for example, so a failure skips the
    // test.
    if (::mount("tmpfs", QFile::encodeName(mountPoint.path()).constData(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "tmpfs could not be mounted here";
    // 3 MiB against a file system of 1 MiB: the transfer starts normally and runs out of space on
    // the way. The file lies in the server's root, outside the small mount.
    ASSERT_TRUE(fwtest::writeFile(root.filePath("images/big.zip"), fwtest::patternBytes(3 * 1048576, 4)));
    BasicDownloader downloader;
    QSignalSpy finished(&downloader, &BasicDownloader::finished);
    QSignalSpy errors(&downloader, &BasicDownloader::errorOccurred);
    const QString path = downloader.download(server->url("/images/big.zip"), mountPoint.path());
    const bool ended = finished.wait(WaitMs);
    // Read while the file system is still mounted; afterwards the path would show the directory
    // underneath. The unmount is lazy, so it works even if a file there is still open, and it
    // comes before the assertions because a failing one would leave the mount in place.
    const QStringList left = allEntries(mountPoint.path());
    ::umount2(QFile::encodeName(mountPoint.path()).constData(), MNT_DETACH);
    ASSERT_EQ(path, mountPoint.filePath("big.zip"));
    ASSERT_TRUE(ended);
    EXPECT_FALSE(finished.first().first().toBool());
    ASSERT_EQ(errors.count(), 1);
    EXPECT_EQ(errors.first().first().toString(), "Couldn't write " + path + ": No space left on device");
    EXPECT_TRUE(left.isEmpty()) << left.join(' ').toStdString();
}

} // namespace
