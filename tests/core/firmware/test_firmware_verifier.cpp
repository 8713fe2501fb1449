#include "core/firmware/FirmwareProcessingContext.h"
#include "core/firmware/impl/FirmwareVerifier.h"

#include "support/FirmwareFixtures.h"
#include "support/TestFiles.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using core::FirmwareProcessingContext;
using core::FirmwareProcessor;
using core::impl::FirmwareVerifier;
using State = FirmwareProcessor::State;
using DeviceType = core::FlashingManager::DeviceType;

namespace {

constexpr qint64 kSampledFrom = (qint64(1) << 29) + 256;
constexpr qint64 kWindow = 1048576;

// A sparse file of `size` bytes with distinct data at its start, in the
// middle and at its end, so that every window and gap matters.
bool writeSparseFile(const QString& path, qint64 size, const QByteArray& head = {})
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || !file.resize(size))
        return false;
    const QByteArray block = fwtest::patternBytes(70000, static_cast<quint32>(size));
    for (const qint64 offset : {qint64(0), size / 2 + 12345, size - qint64(block.size())}) {
        if (!file.seek(offset) || file.write(block) != block.size())
            return false;
    }
    return file.seek(0) && file.write(head) == head.size();
}

QString md5sum(const QString& path)
{
    int exitCode = -1;
    const QByteArray output = fwtest::runProgram("md5sum", {path}, &exitCode);
    return exitCode == 0 ? QString::fromLatin1(output.left(32)) : QString();
}

// The published sampling: 1 MiB windows at the start of every period of size / 256 bytes.
QString sampledMd5(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const qint64 period = size / 256;
    QCryptographicHash hash(QCryptographicHash::Md5);
    for (qint64 position = 0; position < size; position += period) {
        file.seek(position);
        hash.addData(file.read(qMin(kWindow, size - position)));
    }
    return QString::fromLatin1(hash.result().toHex());
}

struct Outcome {
    State state = State::Undefined;
    int finished = 0;
    int errors = 0;
};

class FirmwareVerifierTest : public ::testing::Test
{
protected:
    // The context lists `items` for Tarn2_DravikZ5H3.
    void listVersions(const QJsonArray& items)
    {
        ASSERT_TRUE(environment.writeCachedIndex(fwtest::indexDocument({"Tarn2_DravikZ5H3"}, items)));
        context->init(DeviceType::Tarn2_DravikZ5H3);
        ASSERT_EQ(context->versionsList().size(), items.size());
    }

    // Runs to an end state, counting the end signals.
    Outcome verify(FirmwareVerifier& verifier, const QString& path)
    {
        QSignalSpy finished(&verifier, &FirmwareProcessor::finished);
        QSignalSpy errors(&verifier, &FirmwareProcessor::errorOccurred);
        verifier.run(path);
        EXPECT_TRUE(fwtest::waitUntil([&] { return !finished.isEmpty(); }));
        fwtest::drainEvents();
        return {verifier.state(), finished.count(), errors.count()};
    }

    QString filePath(const QString& name) const { return files.filePath(name); }

    fwtest::FirmwareEnvironment environment;
    core::impl::FirmwareProcessingContextImpl* context = core::firmwareProcessingContext();
    QTemporaryDir files;
};

TEST_F(FirmwareVerifierTest, DigestChoiceBySizeNameAndOptions)
{
    const QString image255 = filePath("below.img");
    const QString image256 = filePath("image.img");
    const QString magicArchive = filePath("firmware.bin");
    const QString namedArchive = filePath("FIRMWARE.ZIP");
    ASSERT_TRUE(writeSparseFile(image255, kSampledFrom - 1));
    ASSERT_TRUE(writeSparseFile(image256, kSampledFrom));
    ASSERT_TRUE(writeSparseFile(magicArchive, kSampledFrom, QByteArray("PK\x03\x04", 4)));
    ASSERT_TRUE(QFile::link(image256, namedArchive));
    const QString small = filePath("small.img");
    ASSERT_TRUE(fwtest::writeFile(small, fwtest::patternBytes(200000)));

    // Each file's correct digest is listed under the other field too, as a
    // wrong answer: a match proves which digest was compared with which field.
    const QString wrong = QStringLiteral("ffffffffffffffffffffffffffffffff");
    listVersions({fwtest::versionItem("small", "http://h/small.zip", md5sum(small), wrong),
                  fwtest::versionItem("below", "http://h/below.zip", md5sum(image255), wrong),
                  fwtest::versionItem("image-full", "http://h/image.zip", md5sum(image256), wrong),
                  fwtest::versionItem("image-sampled", "http://h/image2.zip", wrong, sampledMd5(image256)),
                  fwtest::versionItem("magic", "http://h/magic.zip", md5sum(magicArchive), sampledMd5(magicArchive))});

    struct Case {
        const char* name;
        QString path;
        int options;
        bool partial;
        qint64 bytesTotal;
        QString version;
    };
    const std::vector<Case> cases = {
        {"small image whole", small, 0, false, 200000, "small"},
        {"2^29 + 255 bytes whole", image255, 0, false, kSampledFrom - 1, "below"},
        {"2^29 + 256 bytes sampled", image256, 0, true, 268435456, "image-sampled"},
        {"forced whole", image256, FirmwareProcessingContext::ForceFullVerification, false, kSampledFrom, "image-full"},
        {"archive by name, large, whole", namedArchive, 0, false, kSampledFrom, "image-full"},
        {"archive by first bytes, large, whole", magicArchive, 0, false, kSampledFrom, "magic"},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        context->setProcessingFlag(FirmwareProcessingContext::NoOptions);
        if (testCase.options)
            context->setProcessingFlag(static_cast<FirmwareProcessingContext::Option>(testCase.options));
        context->setCurrentFwVersion(QString());
        FirmwareVerifier verifier;
        QSignalSpy total(&verifier, &FirmwareProcessor::bytesTotalChanged);
        const Outcome outcome = verify(verifier, testCase.path);
        EXPECT_EQ(outcome.state, State::Succeeded);
        EXPECT_EQ(outcome.finished, 1);
        EXPECT_EQ(verifier.isPartial(), testCase.partial);
        EXPECT_EQ(total.count(), 1);
        EXPECT_EQ(verifier.bytesTotal(), testCase.bytesTotal);
        // Sampling reads 256 windows of 1 MiB and nothing else here.
        EXPECT_EQ(verifier.bytesProcessed(), testCase.partial ? 268435456 : testCase.bytesTotal);
        EXPECT_EQ(verifier.result().toString(), testCase.path);
        EXPECT_EQ(context->currentFwVersion(), testCase.version);
    }
}

TEST_F(FirmwareVerifierTest, OutcomesOfSmallFiles)
{
    const QByteArray body = fwtest::patternBytes(100000);
    const QString image = filePath("fw.img");
    ASSERT_TRUE(fwtest::writeFile(image, body));
    const QString digest = fwtest::md5Hex(body);

    struct Case {
        const char* name;
        QJsonArray items;
        int options;
        QString path;
        State state;
        QString errorString;
        QString version; // currentFwVersion afterwards, from ""
    };
    const std::vector<Case> cases = {
        {"match", {fwtest::versionItem("1.0", "http://h/a.zip", digest)}, 0, image, State::Succeeded, {}, "1.0"},
        {"two versions share the digest: the first wins",
         {fwtest::versionItem("0.9", "http://h/o.zip", "00"), fwtest::versionItem("1.0", "http://h/a.zip", digest),
          fwtest::versionItem("1.1", "http://h/b.zip", digest)},
         0,
         image,
         State::Succeeded,
         {},
         "1.0"},
        {"mismatch fails without a text",
         {fwtest::versionItem("1.0", "http://h/a.zip", "0" + digest.mid(1))},
         0,
         image,
         State::Failed,
         {},
         {}},
        {"upper-case index digest never matches",
         {fwtest::versionItem("1.0", "http://h/a.zip", digest.toUpper())},
         0,
         image,
         State::Failed,
         {},
         {}},
        {"no firmware information", {}, 0, image, State::Failed, "Firmware info is unavailable", {}},
        {"missing file",
         {fwtest::versionItem("1.0", "http://h/a.zip", digest)},
         0,
         filePath("gone.img"),
         State::Failed,
         filePath("gone.img") + " doesn't exist",
         {}},
        {"a directory cannot be read",
         {fwtest::versionItem("1.0", "http://h/a.zip", digest)},
         0,
         files.path(),
         State::Failed,
         "Couldn't open I/O object for reading",
         {}},
        {"verification switched off, even for a missing file",
         {},
         FirmwareProcessingContext::IgnoreVerification,
         filePath("gone.img"),
         State::Succeeded,
         {},
         {}},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        listVersions(testCase.items);
        context->setProcessingFlag(FirmwareProcessingContext::NoOptions);
        if (testCase.options)
            context->setProcessingFlag(static_cast<FirmwareProcessingContext::Option>(testCase.options));
        context->setCurrentFwVersion(QString());

        FirmwareVerifier verifier;
        QSignalSpy total(&verifier, &FirmwareProcessor::bytesTotalChanged);
        const Outcome outcome = verify(verifier, testCase.path);
        EXPECT_EQ(outcome.state, testCase.state);
        EXPECT_EQ(outcome.finished, 1);
        EXPECT_EQ(outcome.errors, testCase.errorString.isEmpty() ? 0 : 1);
        EXPECT_EQ(verifier.errorString(), testCase.errorString);
        EXPECT_EQ(verifier.result().toString(), testCase.state == State::Succeeded ? testCase.path : QString());
        EXPECT_EQ(context->currentFwVersion(), testCase.version);
        if (testCase.options == FirmwareProcessingContext::IgnoreVerification) {
            EXPECT_EQ(total.count(), 0);
        }
    }
}

TEST_F(FirmwareVerifierTest, MatchingTheCurrentVersionAgainChangesNothing)
{
    const QByteArray body = fwtest::patternBytes(5000);
    ASSERT_TRUE(fwtest::writeFile(filePath("fw.img"), body));
    listVersions({fwtest::versionItem("1.0", "http://h/a.zip", fwtest::md5Hex(body))});
    context->setCurrentFwVersion("1.0");
    QSignalSpy changed(context, &FirmwareProcessingContext::currentFwVersionChanged);
    FirmwareVerifier verifier;
    EXPECT_EQ(verify(verifier, filePath("fw.img")).state, State::Succeeded);
    EXPECT_EQ(changed.count(), 0);
}

class FirmwareVerifierLargeFileTest : public FirmwareVerifierTest
{
protected:
    void SetUp() override
    {
        large = filePath("large.img");
        ASSERT_TRUE(writeSparseFile(large, qint64(1) << 30));
        listVersions({fwtest::versionItem("1.0", "http://h/a.zip", "00", "11")});
        // Whole-file hashing of 1 GiB: long enough that run() returns well before it.
        context->setProcessingFlag(FirmwareProcessingContext::ForceFullVerification);
    }

    // Every signal of the verifier, by name.
    void record(FirmwareVerifier& verifier)
    {
        QObject::connect(&verifier, &FirmwareProcessor::stateChanged, [this] { signalNames << "stateChanged"; });
        QObject::connect(&verifier, &FirmwareProcessor::finished, [this] { signalNames << "finished"; });
        QObject::connect(&verifier, &FirmwareProcessor::errorOccurred, [this] { signalNames << "errorOccurred"; });
        QObject::connect(&verifier, &FirmwareProcessor::bytesProcessedChanged, [this] { signalNames << "progress"; });
    }

    QString large;
    QStringList signalNames;
};

TEST_F(FirmwareVerifierLargeFileTest, CancelStopsTheCalculationAndNothingArrivesAfterIt)
{
    FirmwareVerifier verifier;
    verifier.run(large);
    ASSERT_EQ(verifier.state(), State::Running);
    // Let some progress queue up, then cancel.
    fwtest::waitUntil([&] { return verifier.bytesProcessed() > 0; });
    record(verifier);
    verifier.cancel();
    EXPECT_EQ(signalNames, QStringList({"stateChanged", "finished"}));
    EXPECT_EQ(verifier.state(), State::Canceled);
    signalNames.clear();
    fwtest::drainEvents();
    EXPECT_TRUE(signalNames.isEmpty()) << signalNames.join(' ').toStdString();
    EXPECT_EQ(verifier.state(), State::Canceled);
    EXPECT_TRUE(verifier.result().toString().isEmpty());

    // Not running: back to Undefined, without finished; once only.
    verifier.cancel();
    verifier.cancel();
    EXPECT_EQ(signalNames, QStringList{"stateChanged"});
    EXPECT_EQ(verifier.state(), State::Undefined);
}

TEST_F(FirmwareVerifierLargeFileTest, RunWhileRunningStopsTheFirstSilentlyThenVerifiesTheNewFile)
{
    const QByteArray body = fwtest::patternBytes(3000);
    ASSERT_TRUE(fwtest::writeFile(filePath("small.img"), body));
    listVersions({fwtest::versionItem("2.0", "http://h/b.zip", fwtest::md5Hex(body))});

    FirmwareVerifier verifier;
    verifier.run(large);
    record(verifier);
    verifier.run(filePath("small.img"));
    // No Canceled and no finished for the stopped calculation: a pipe would
    // take them as its end.
    EXPECT_EQ(signalNames.count("finished"), 0) << signalNames.join(' ').toStdString();
    EXPECT_EQ(signalNames.count("stateChanged"), 0) << signalNames.join(' ').toStdString();
    EXPECT_EQ(verifier.state(), State::Running);
    signalNames.clear();
    ASSERT_TRUE(fwtest::waitUntil([&] { return verifier.state() != State::Running; }));
    fwtest::drainEvents();
    EXPECT_EQ(verifier.state(), State::Succeeded);
    EXPECT_EQ(verifier.result().toString(), filePath("small.img"));
    EXPECT_EQ(verifier.bytesProcessed(), 3000);
    EXPECT_EQ(signalNames.count("finished"), 1);
}

TEST_F(FirmwareVerifierLargeFileTest, DestroyedWhileRunningSendsNothing)
{
    auto verifier = std::make_unique<FirmwareVerifier>();
    verifier->run(large);
    fwtest::waitUntil([&] { return verifier->bytesProcessed() > 0; });
    record(*verifier);
    verifier.reset();
    fwtest::drainEvents();
    EXPECT_TRUE(signalNames.isEmpty()) << signalNames.join(' ').toStdString();
}

TEST_F(FirmwareVerifierLargeFileTest, CancelOfATaskStillQueuedDoesNotWaitForThePool)
{
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    pool->setMaxThreadCount(1);
    // The pool's only thread is busy until the test lets it go; a watchdog
    // frees it should cancel ever wait for the queued task.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic_bool freedByTest{false};
    QFuture<void> blocker = QtConcurrent::run([released] { released.wait(); });
    std::atomic_bool done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 200 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!freedByTest.exchange(true))
            release.set_value();
    });

    auto queued = std::make_unique<FirmwareVerifier>();
    FirmwareVerifier canceled;
    queued->run(large);
    canceled.run(large);
    canceled.cancel();
    queued.reset();
    const bool testWasFirst = !freedByTest.exchange(true);
    if (testWasFirst)
        release.set_value();
    done = true;
    watchdog.join();
    blocker.waitForFinished();
    EXPECT_TRUE(testWasFirst) << "cancel waited for a task that had not started";
    EXPECT_EQ(canceled.state(), State::Canceled);
    pool->waitForDone(fwtest::kWaitMs);
    pool->setMaxThreadCount(threads);
    fwtest::drainEvents();
    EXPECT_EQ(canceled.state(), State::Canceled);
}

} // namespace
