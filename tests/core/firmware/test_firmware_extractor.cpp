/*
 * Runs FirmwareExtractor on zip archives made on the spot and checks the path it reports, the
 * directories it leaves and the signals it sends, both alone and inside the extractor pipe. A
 * global environment first moves the home, settings and temp paths into a temporary directory,
 * because the extraction root is shared by the whole process. The fixture gives each test run its
 * own tag, and archives and checks use that tag to keep runs apart in the shared root. Extraction
 * happens on the global thread pool and its results arrive through the event loop, so runToEnd()
 * starts a run, waits for finished and returns a copy of the outcome.
 */
#include "core/firmware/impl/FirmwareExtractor.h"

#include "core/common/AppProperty.h"
#include "core/common/DeviceTypeKeys.h"
#include "core/firmware/FirmwareProcessingContext.h"
#include "core/firmware/FirmwareProcessingPipe.h"
#include "core/firmware/FirmwareProcessingPipeBuilder.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtConcurrent>

#include <gtest/gtest.h>

#include <future>
#include <memory>

using core::FirmwareProcessor;
using core::impl::FirmwareExtractor;
using DeviceType = core::FlashingManager::DeviceType;
using State = FirmwareProcessor::State;

namespace {

// The extraction root is fixed at the first run in the process, so every test
// shares it; each test names its archives after itself.
class ExtractionRootEnvironment : public ::testing::Environment
{
public:
    // Has to run before the first extraction, since the root does not move after that. gtest sets
    // up global environments before the first test.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        // Each variable gets a directory of its own, named after it: HOME points to "HOME" inside
        // the temporary directory.
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
            const QString path = home.filePath(QString::fromLatin1(name));
            QDir().mkpath(path);
            qputenv(name, path.toLocal8Bit());
        }
        // setPath() affects just the QSettings objects created after it, so it belongs here and
        // not in a test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.filePath("settings"));
        ASSERT_TRUE(QDir().mkpath(home.filePath("run-temp")));
        core::setAppProperty(core::QuaboTempDirPath, home.filePath("run-temp"));
    }

    QTemporaryDir home;
};
// The initializer registers the environment before main() starts the tests. gtest takes ownership,
// so the pointer must not be deleted.
auto* const environment
    = static_cast<ExtractionRootEnvironment*>(::testing::AddGlobalTestEnvironment(new ExtractionRootEnvironment));

using Entry = fwtest::ZipEntry;
using fwtest::makeZip;
using fwtest::unzipEntry;

// Many one-byte entries: each costs a file creation, so the extraction runs
// long enough to be stopped in the middle without a large archive.
bool makeSlowZip(const QString& path)
{
    // Writes part/00000.bin to part/19999.bin, stored without compression.
    const char* script = R"(
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_STORED) as archive:
    for i in range(20000):
        archive.writestr('part/%05d.bin' % i, b'x')
)";
    bool ok = false;
    fwtest::runPython(script, {path}, &ok);
    return ok;
}

QString root()
{
    return FirmwareExtractor::extractionRoot();
}

// Entries of the extraction root whose names contain `text`, hidden work
// directories included.
QStringList rootEntriesContaining(const QString& text)
{
    // QDir matches name filters without regard to case unless told otherwise, so a directory named
    // after an upper-cased copy of an archive would be found as well.
    return QDir(root()).entryList({"*" + text + "*"}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

class FirmwareExtractorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sources.isValid());
        // Numbered too, so that a repeated test starts from a clean slate.
        static int runs = 0;
        // The third test started in the process gets the suffix "-003". The counter is static
        // because gtest builds a new fixture object for each test.
        tag = QString::fromLatin1(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-"
            + QStringLiteral("%1").arg(++runs, 3, 10, QLatin1Char('0'));
        setDeviceType(DeviceType::Tarn2_DravikZ5H3);
    }

    // The stored device type only: no index is fetched.
    static void setDeviceType(DeviceType type)
    {
        // Naming the class in the call switches off virtual dispatch, so an override of init() in
        // the actual context object is not run.
        core::firmwareProcessingContext()->core::FirmwareProcessingContext::init(type);
    }

    // `subdir` allows several archives with the same file name but different content, which the
    // reuse test needs.
    QString archive(const QString& fileName, const std::vector<Entry>& entries, const QString& subdir = {})
    {
        const QString dir = sources.filePath(subdir);
        QDir().mkpath(dir);
        const QString path = dir + "/" + fileName;
        // ASSERT_TRUE returns without a value and cannot be used in a function that returns one.
        EXPECT_TRUE(makeZip(path, entries));
        return path;
    }

    // A copy of what the extractor reported, so a later reset(), cancel() or run does not change
    // it. `states` holds the state at each stateChanged, in order.
    struct Outcome {
        State state;
        QString result;
        QString error;
        int finished;
        QList<State> states;
    };

    static Outcome runToEnd(FirmwareExtractor& extractor, const QString& archivePath)
    {
        // Connected before run(), because reusing an earlier extraction may finish inside that
        // call.
        QSignalSpy finished(&extractor, &FirmwareProcessor::finished);
        QList<State> states;
        // The lambda writes to a local by reference, so the connection must be cut before this
        // function returns. Passing the extractor as context object is what lets the disconnect
        // below find it.
        QObject::connect(&extractor, &FirmwareProcessor::stateChanged, &extractor,
                         [&] { states << extractor.state(); });
        extractor.run(archivePath);
        // QSignalSpy::wait() waits for a new signal. If finished has already come, it would sit
        // out the full minute and fail.
        if (finished.isEmpty()) {
            EXPECT_TRUE(finished.wait(60000));
        }
        // One more round of events, so that a second, late finished would be counted too.
        QCoreApplication::processEvents();
        QObject::disconnect(&extractor, &FirmwareProcessor::stateChanged, &extractor, nullptr);
        return {extractor.state(), extractor.result().toString(), extractor.errorString(), int(finished.count()),
                states};
    }

    QTemporaryDir sources;
    QString tag;
};

TEST_F(FirmwareExtractorTest, ImagePathDependsOnContentAndDeviceType)
{
    const QByteArray image = fwtest::patternBytes(300000, 7) + QByteArray(200000, 'z');
    // The large image is packed both ways: deflated here and stored in `pair`, where the third
    // field is true.
    const std::vector<Entry> single{{"image.img", image}};
    const std::vector<Entry> pair{{"boot.bin", fwtest::patternBytes(40000, 2)}, {"rootfs.img", image, true}};
    const std::vector<Entry> nested{{"inner/", {}}, {"inner/a.bin", "a"}, {"inner/b.bin", fwtest::patternBytes(5000)}};
    // The same content is tried with fitting and unfitting device types: the single image succeeds
    // for Tarn2_DravikZ5H3 and fails for Module_Edison, while the pair fails for Tarn2_DravikZ5H3
    // and succeeds for Tarn_Edison.
    struct Case {
        const char* name;
        // Null stands for an archive without entries.
        const std::vector<Entry>* entries;
        DeviceType deviceType;
        const char* imageInside; // relative to the extraction directory; null: failure
    } cases[] = {
        {"single", &single, DeviceType::Tarn2_DravikZ5H3, "image.img"},
        {"singleedison", &single, DeviceType::Module_Edison, nullptr},
        {"pairedison", &pair, DeviceType::Tarn_Edison, ""},
        {"pairtarn", &pair, DeviceType::Tarn2_DravikZ5H3, nullptr},
        {"nested", &nested, DeviceType::Kvo2_DravikZ5H3, "inner"},
        {"empty", nullptr, DeviceType::Tarn2_DravikZ5H3, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setDeviceType(c.deviceType);
        const QString name = tag + "-" + c.name;
        const QString path = archive(name + ".zip", c.entries ? *c.entries : std::vector<Entry>{});
        FirmwareExtractor extractor;
        const Outcome outcome = runToEnd(extractor, path);
        EXPECT_EQ(outcome.finished, 1);
        const QString directory = root() + "/" + name;
        // The format is judged after unpacking, so this failure differs from a broken archive: the
        // directory remains although there is no result.
        if (!c.imageInside) {
            EXPECT_EQ(outcome.state, State::Failed);
            EXPECT_EQ(outcome.error, "Unexpected firmware format for the " + core::deviceTypeToKey(c.deviceType));
            EXPECT_EQ(outcome.result, "");
            EXPECT_TRUE(QFileInfo(directory).isDir()) << "an unpacked archive stays";
            continue;
        }
        EXPECT_EQ(outcome.state, State::Succeeded) << outcome.error.toStdString();
        EXPECT_EQ(outcome.states, (QList<State>{State::Running, State::Succeeded}));
        // "single" gives <root>/<name>/image.img, "nested" gives <root>/<name>/inner, and
        // "pairedison" gives the extraction directory itself.
        EXPECT_EQ(outcome.result, *c.imageInside ? directory + "/" + c.imageInside : directory);
        EXPECT_EQ(extractor.fileBeingProcessed(), path);
        // Progress is counted in bytes of the archive file, not of the unpacked content.
        EXPECT_EQ(extractor.bytesTotal(), QFileInfo(path).size());
        EXPECT_EQ(extractor.bytesProcessed(), extractor.bytesTotal());
        for (const Entry& entry : *c.entries) {
            // Names ending in a slash are directories and have no content to compare.
            if (!entry.name.endsWith('/')) {
                EXPECT_EQ(fwtest::readFile(directory + "/" + entry.name), unzipEntry(path, entry.name))
                    << entry.name.toStdString();
            }
        }
    }
}

TEST_F(FirmwareExtractorTest, ReusesOnlyItsOwnExtractionOfTheSameArchive)
{
    const std::vector<Entry> firmware{{"image.img", fwtest::patternBytes(100000, 3)}};
    const QString fw = archive(tag + ".zip", firmware);
    const QString original = root() + "/" + tag;

    // A directory that only looks like an extraction is never taken.
    ASSERT_TRUE(QDir().mkpath(root() + "/" + tag + "-beta"));
    ASSERT_TRUE(fwtest::writeFile(root() + "/" + tag + "-beta/other.img", "other"));

    FirmwareExtractor extractor;
    Outcome first = runToEnd(extractor, fw);
    ASSERT_EQ(first.state, State::Succeeded) << first.error.toStdString();
    EXPECT_EQ(first.result, original + "/image.img");

    // Copies of the same archive, as the downloader names them.
    QFile::copy(fw, sources.filePath(tag + " (1).zip"));
    // Differs from the original in case and has no space before the counter, so both count styles
    // and case-insensitive matching are covered.
    QFile::copy(fw, sources.filePath(tag.toUpper() + "(2).zip"));
    for (const QString& copy : {fw, sources.filePath(tag + " (1).zip"), sources.filePath(tag.toUpper() + "(2).zip")}) {
        SCOPED_TRACE(copy.toStdString());
        // The same extractor is used throughout; reset() clears the previous outcome, so the
        // states and totals below belong to this run alone.
        extractor.reset();
        const Outcome again = runToEnd(extractor, copy);
        EXPECT_EQ(again.state, State::Succeeded);
        EXPECT_EQ(again.states, QList<State>{State::Succeeded}) << "no Running for a reuse";
        EXPECT_EQ(again.result, original + "/image.img");
        // Nothing is unpacked on reuse, so the total stays 0 instead of becoming the archive size.
        EXPECT_EQ(extractor.bytesTotal(), 0);
    }
    // The copies added no directories of their own.
    EXPECT_EQ(rootEntriesContaining(tag), (QStringList{tag, tag + "-beta"}));

    // Archives that are not the same one get their own directory.
    struct Case {
        const char* name;
        QString path;
        QString directory;
    } cases[] = {
        {"name that starts the same", archive(tag + "-beta.zip", firmware), root() + "/" + tag + "-beta (1)"},
        {"same name, other content", archive(tag + ".zip", {{"image.img", "changed"}}, "other"), original + " (1)"},
        {"same name and size, other bytes",
         archive(tag + ".zip", {{"image.img", fwtest::patternBytes(100000, 4)}}, "third"), original + " (2)"},
    };
    // The order matters for the numbers. The "-beta" name is held by the foreign directory, so
    // that archive gets "-beta (1)"; the second case takes " (1)" beside the original, which
    // leaves " (2)" for the third. The third image has the original's length of 100000 bytes, so a
    // comparison by length would wrongly reuse it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        extractor.reset();
        const Outcome outcome = runToEnd(extractor, c.path);
        EXPECT_EQ(outcome.state, State::Succeeded) << outcome.error.toStdString();
        EXPECT_EQ(outcome.states, (QList<State>{State::Running, State::Succeeded}));
        EXPECT_EQ(outcome.result, c.directory + "/image.img");
        EXPECT_EQ(fwtest::readFile(outcome.result), unzipEntry(c.path, "image.img"));
    }
    EXPECT_EQ(fwtest::readFile(root() + "/" + tag + "-beta/other.img"), "other");

    // An extraction that lost a file is unpacked again.
    ASSERT_TRUE(QFile::remove(original + "/image.img"));
    extractor.reset();
    const Outcome repaired = runToEnd(extractor, fw);
    // Running appears again, so a remembered extraction is reused only while its files are still
    // there. The content is read from whatever path the run reports.
    EXPECT_EQ(repaired.states, (QList<State>{State::Running, State::Succeeded}));
    EXPECT_EQ(fwtest::readFile(repaired.result), unzipEntry(fw, "image.img"));
}

TEST_F(FirmwareExtractorTest, NothingIsWrittenOutsideTheExtractionRoot)
{
    struct Case {
        const char* name;
        QString fileName;
        std::vector<Entry> entries;
        State state;
    } cases[] = {
        {"entry climbing out",
         tag + "-slip.zip",
         {{"image.img", "ok"}, {"../" + tag + "-escaped", "bad"}},
         State::Failed},
        {"archive named ..", "...zip", {{tag + ".img", "image"}}, State::Succeeded},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An archive called "...zip" has the base name "..", and a directory of that name under
        // the root would be the root's parent. Comparing the parent's listing before and after
        // catches files that land there.
        const QStringList parentBefore = QDir(root() + "/..").entryList(QDir::AllEntries | QDir::Hidden);
        const QString path = archive(c.fileName, c.entries);
        FirmwareExtractor extractor;
        const Outcome outcome = runToEnd(extractor, path);
        EXPECT_EQ(outcome.state, c.state) << outcome.error.toStdString();
        EXPECT_EQ(QDir(root() + "/..").entryList(QDir::AllEntries | QDir::Hidden), parentBefore);
        if (c.state == State::Failed) {
            EXPECT_TRUE(outcome.error.startsWith("Couldn't open ")) << outcome.error.toStdString();
            EXPECT_TRUE(outcome.error.endsWith(" for writing")) << outcome.error.toStdString();
            // The archive's first entry is valid and may already be unpacked when the second one
            // fails, so the whole directory has to go.
            EXPECT_EQ(rootEntriesContaining(tag + "-slip"), QStringList{});
            // One step up from the archive's own directory is the extraction root itself, so an
            // escaped file would be found here and not in the parent.
            EXPECT_EQ(rootEntriesContaining(tag + "-escaped"), QStringList{});
        } else {
            EXPECT_TRUE(outcome.result.startsWith(root() + "/")) << outcome.result.toStdString();
            // The containing directory must not start with a dot, or the firmware would sit in a
            // hidden directory.
            EXPECT_FALSE(QFileInfo(outcome.result).dir().dirName().startsWith('.')) << "a visible directory";
            EXPECT_EQ(fwtest::readFile(outcome.result), "image");
        }
    }
}

TEST_F(FirmwareExtractorTest, HostileArchivesFailInTimeWithAPrintableText)
{
    struct Case {
        const char* name;
        Entry entry;
        QString errorEnd;
    };
    // In the first two cases the last number exceeds the data, 500000 against 100000 bytes and
    // 70000 against 60000, so the input runs out early, once deflated and once stored. In the
    // other two the error text must show the control character escaped, a newline as the two
    // characters \n and NUL as \x00.
    const std::vector<Case> cases = {
        {"deflate cut short",
         {"image.img", fwtest::patternBytes(100000, 2), false, false, 500000},
         "image.img extraction error: unexpected end of data"},
        {"stored cut short",
         {"image.img", fwtest::patternBytes(60000, 3), true, false, 70000},
         "image.img extraction error: unexpected end of data"},
        {"newline in the name", {"line\nbreak.img", "x"}, "/line\\nbreak.img for writing"},
        {"NUL in the name", {"nul#NUL.img", "x"}, "/nul\\x00NUL.img for writing"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = archive(QStringLiteral("%1-hostile%2.zip").arg(tag).arg(index++), {c.entry});
        FirmwareExtractor extractor;
        QSignalSpy finished(&extractor, &FirmwareProcessor::finished);
        QElapsedTimer timer;
        timer.start();
        extractor.run(path);
        // The result is ignored on purpose: time and count are checked below, after the extraction
        // has been stopped.
        finished.wait(10000);
        const qint64 elapsed = timer.elapsed();
        // State and text are copied now because the cancel() below changes the state.
        const State state = extractor.state();
        const QString error = extractor.errorString();
        extractor.cancel(); // stops an extraction that still spins before the test fails
        EXPECT_LT(elapsed, 10000);
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(state, State::Failed);
        EXPECT_TRUE(error.endsWith(c.errorEnd)) << error.toStdString();
        // 0x20 is the space, the first printable ASCII character; a raw newline (0x0A) or NUL
        // would fail here.
        for (const QChar ch : error)
            EXPECT_GE(ch.unicode(), 0x20) << error.toStdString();
        EXPECT_EQ(rootEntriesContaining(tag + "-hostile"), QStringList{});
    }
}

TEST_F(FirmwareExtractorTest, CancelStopsTheExtractionAndLeavesNothing)
{
    const QString slow = sources.filePath(tag + "-slow.zip");
    ASSERT_TRUE(makeSlowZip(slow));
    const QString small = archive(tag + "-small.zip", {{"image.img", "small"}});

    // The first pass cancels when the task has barely started or is still queued, the second when
    // files have already been written.
    for (const bool waitForProgress : {false, true}) {
        SCOPED_TRACE(waitForProgress ? "cancel after progress" : "cancel at once");
        FirmwareExtractor extractor;
        QSignalSpy finished(&extractor, &FirmwareProcessor::finished);
        QSignalSpy errors(&extractor, &FirmwareProcessor::errorOccurred);
        extractor.run(slow);
        EXPECT_EQ(extractor.state(), State::Running);
        if (waitForProgress) {
            QSignalSpy progress(&extractor, &FirmwareProcessor::bytesProcessedChanged);
            // The count is tested before each wait, so progress that has already arrived is not
            // waited for again. The loop also ends when no signal comes for a minute.
            while (extractor.bytesProcessed() == 0 && progress.wait(60000)) { }
            ASSERT_LT(extractor.bytesProcessed(), extractor.bytesTotal()) << "finished before the cancel";
        }
        extractor.cancel();
        EXPECT_EQ(extractor.state(), State::Canceled);
        // No event loop runs between cancel() and these checks, so the state, the signal and the
        // removal of the files must all be complete when it returns.
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(errors.count(), 0);
        EXPECT_EQ(rootEntriesContaining(tag + "-slow"), QStringList{});

        // Whatever the stopped task left behind must not reach the next run.
        const Outcome next = runToEnd(extractor, small);
        EXPECT_EQ(next.state, State::Succeeded);
        // Counts just the finished of this second run, because runToEnd() has its own spy. The
        // `errors` spy covers both runs.
        EXPECT_EQ(next.finished, 1);
        EXPECT_EQ(errors.count(), 0);
        EXPECT_EQ(extractor.bytesTotal(), QFileInfo(small).size());
        EXPECT_EQ(extractor.bytesProcessed(), extractor.bytesTotal());
        // Without this the second pass would reuse the small extraction, and the total would be 0
        // instead of the archive size.
        QDir(root() + "/" + tag + "-small").removeRecursively();
    }

    FirmwareExtractor idle;
    QSignalSpy idleFinished(&idle, &FirmwareProcessor::finished);
    idle.cancel();
    // With nothing to stop, cancel() goes back to Undefined and sends no finished.
    EXPECT_EQ(idle.state(), State::Undefined);
    EXPECT_EQ(idleFinished.count(), 0);
}

// With every pool thread busy elsewhere (say, hashing big archives) the
// extraction is still queued: giving it up must not wait for a free thread.
TEST_F(FirmwareExtractorTest, AQueuedExtractionIsGivenUpWithoutWaitingForTheBusyPool)
{
    const QString small = archive(tag + "-queued.zip", {{"image.img", "queued"}});
    QThreadPool* pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    // With a single thread allowed, one blocked task is enough to hold up the whole pool. The old
    // limit is restored at the end for the tests that follow.
    pool->setMaxThreadCount(1);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The blocker holds its own copy of the shared future and occupies the thread until the
    // promise is set.
    const QFuture<void> blocker = QtConcurrent::run([released] { released.wait(); });

    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
        auto extractor = std::make_unique<FirmwareExtractor>();
        extractor->run(small);
        // Running is reported from run() on, even though the task is still waiting for a thread.
        ASSERT_EQ(extractor->state(), State::Running);
        // Returning here at all is the point: before, both waited for the
        // blocked thread for ever.
        if (destroy) {
            extractor.reset();
        } else {
            extractor->cancel();
            EXPECT_EQ(extractor->state(), State::Canceled);
        }
    }
    // Must come before waitForDone(), which would otherwise wait for ever on the blocker. Draining
    // the pool also gives tasks still queued their chance to run, so the directory check below
    // means something.
    release.set_value();
    pool->waitForDone();
    pool->setMaxThreadCount(threads);
    // The given-up tasks did nothing.
    EXPECT_EQ(rootEntriesContaining(tag + "-queued"), QStringList{});
    (void)blocker;
}

TEST_F(FirmwareExtractorTest, RunWhileRunningStopsTheEarlierTaskSilently)
{
    const QString slow = sources.filePath(tag + "-slow.zip");
    ASSERT_TRUE(makeSlowZip(slow));
    const QString small = archive(tag + "-small.zip", {{"image.img", "small"}});

    FirmwareExtractor extractor;
    extractor.run(slow);
    // The spies are connected after the first run() has started, so the outcome describes what is
    // sent from the second run on. Unlike the downloader, which refuses a second run, the
    // extractor drops the first task and reports neither Canceled nor an extra finished for it.
    const Outcome outcome = runToEnd(extractor, small);
    EXPECT_EQ(outcome.state, State::Succeeded);
    EXPECT_EQ(outcome.finished, 1);
    EXPECT_FALSE(outcome.states.contains(State::Canceled));
    EXPECT_EQ(outcome.result, root() + "/" + tag + "-small/image.img");
    EXPECT_EQ(rootEntriesContaining(tag + "-slow"), QStringList{});
}

TEST_F(FirmwareExtractorTest, DestroyWhileRunningWaitsAndLeavesNothing)
{
    const QString slow = sources.filePath(tag + "-slow.zip");
    ASSERT_TRUE(makeSlowZip(slow));

    for (const bool waitForProgress : {false, true}) {
        SCOPED_TRACE(waitForProgress ? "after progress" : "at once");
        auto extractor = std::make_unique<FirmwareExtractor>();
        int emitted = 0;
        // The list works because the four signals have the same signature and so share one member
        // pointer type.
        for (auto signal : {&FirmwareProcessor::finished, &FirmwareProcessor::stateChanged,
                            &FirmwareProcessor::errorOccurred, &FirmwareProcessor::bytesProcessedChanged})
            QObject::connect(extractor.get(), signal, [&emitted] { ++emitted; });
        extractor->run(slow);
        if (waitForProgress) {
            QSignalSpy progress(extractor.get(), &FirmwareProcessor::bytesProcessedChanged);
            while (extractor->bytesProcessed() == 0 && progress.wait(60000)) { }
            ASSERT_LT(extractor->bytesProcessed(), extractor->bytesTotal());
        }
        // Drops what the start and the progress have sent, leaving just the signals of the
        // destruction.
        emitted = 0;
        extractor.reset();
        // Events posted by the worker before the destruction are delivered here; none may still
        // lead to a signal.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(emitted, 0);
        // No work directory is left, hidden or not, so the destructor returns only after the task
        // has stopped and its files are gone.
        EXPECT_EQ(rootEntriesContaining(tag + "-slow"), QStringList{});
    }
}

TEST_F(FirmwareExtractorTest, PipeEndsWithTheImageAndCancelsOrDropsARunningExtraction)
{
    const QString fw = archive(tag + ".zip", {{"image.img", "pipe image"}});
    const QString slow = sources.filePath(tag + "-slow.zip");
    ASSERT_TRUE(makeSlowZip(slow));
    auto* context = core::firmwareProcessingContext();

    struct Case {
        const char* name;
        QString input;
        enum { Finish, Cancel, Destroy } end;
    } cases[] = {
        {"finished", fw, Case::Finish},
        {"finished again, reused", fw, Case::Finish},
        {"canceled", slow, Case::Cancel},
        {"destroyed", slow, Case::Destroy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The builder returns a raw pointer, and the caller owns the pipe.
        std::unique_ptr<core::FirmwareProcessingPipe> pipe(core::FirmwareProcessingPipeBuilder().buildExtractorPipe());
        QSignalSpy finished(pipe.get(), &core::FirmwareProcessingPipe::finished);
        QSignalSpy errors(pipe.get(), &core::FirmwareProcessingPipe::errorOccurred);
        // Set anew for each case because a pipe that ends clears the options. It has to be in
        // place before run().
        context->setProcessingFlag(core::FirmwareProcessingContext::IgnoreVerification);
        pipe->run(c.input);
        if (c.end == Case::Finish) {
            // wait() needs a signal sent after this point, so the pipe must report its end through
            // the event loop even when the extraction is reused.
            ASSERT_TRUE(finished.wait(60000));
            EXPECT_EQ(pipe->result().toString(), root() + "/" + tag + "/image.img");
            EXPECT_EQ(errors.count(), 0);
        } else if (c.end == Case::Cancel) {
            pipe->cancel();
            // A cancelled pipe ends with errorOccurred and without finished, the reverse of a
            // single extractor, which sends finished and no error.
            EXPECT_EQ(errors.count(), 1);
            EXPECT_EQ(finished.count(), 0);
        } else {
            pipe.reset();
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(rootEntriesContaining(tag + "-slow"), QStringList{});
        if (c.end != Case::Destroy) {
            EXPECT_EQ(context->processingOptions(), 0) << "a pipe that ends clears the options";
        }
        // The context is shared between pipes and tests. The destroyed pipe is not checked for
        // clearing its options, so they are reset here for whatever runs next.
        context->setProcessingFlag(core::FirmwareProcessingContext::NoOptions);
    }
}

} // namespace
