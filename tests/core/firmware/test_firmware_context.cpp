/*
 * Tests how the firmware context obtains its index, picks the entries for a device type and
 * answers version lookups. An index already in the run directory is read inside init(); otherwise
 * it is downloaded and read once the transfer ends. firmwareAvailableChanged marks the end either
 * way, also after a failure. FirmwareContextTest writes the cached file itself, while
 * FirmwareContextServerTest serves it from a local FileServer named in the settings. Logged
 * warnings and the file on disk are checked too, since a broken index must not be picked up by a
 * later init().
 */
#include "core/firmware/FirmwareProcessingContext.h"

#include "support/FileServer.h"
#include "support/FirmwareFixtures.h"
#include "support/TestFiles.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using core::FirmwareInfo;
using core::FirmwareProcessingContext;
using DeviceType = core::FlashingManager::DeviceType;

namespace {

// Log texts are fetched by this category, so messages logged under other ones do not disturb the
// exact comparisons.
const QString kCategory = QStringLiteral("FirmwareProcessingContext");

// For "1.0" this gives fw-1.0.zip, aa1.0 and bb1.0, so a mixed-up field shows. The extra text
// lands just before the closing brace and has to bring its own leading comma.
QByteArray item(const QString& version, const QString& extra = QString())
{
    return QStringLiteral(R"({"version": "%1", "url": "http://h/images/fw-%1.zip",
        "checksums": {"zip_complete": "aa%1", "img_partial": "bb%1"}%2})")
        .arg(version, extra)
        .toUtf8();
}

class FirmwareContextTest : public ::testing::Test
{
protected:
    fwtest::FirmwareEnvironment environment;
    core::impl::FirmwareProcessingContextImpl* context = core::firmwareProcessingContext();
};

TEST_F(FirmwareContextTest, IndexReadingRules)
{
    // The versions are those read up to the point of failure, so the list can be non-empty
    // although parsed is false.
    struct Case {
        const char* name;
        QByteArray document;
        QStringList versions;
        bool parsed;
        QStringList warnings; // besides "Failed to parse"
        QString failureReason;
    };
    const QByteArray a = item("1.0"), b = item("2.0"), c = item("3.0"), d = item("4.0");
    // Some oddities still count as a good parse: a top level or a stable that is no array, or
    // names that do not match. A matching entry without stable is passed over with a warning. An
    // empty name list, an item lacking a required field or an element that is no object ends the
    // reading and keeps the earlier items. In the alias case DravikZ5 does not match, so 9.9 is
    // left out, and 1.0 to 4.0 follow the order of the document.
    const std::vector<Case> cases = {
        {"top level is an object", R"({"device_names": ["Tarn2_DravikZ5H3"]})", {}, true, {}, {}},
        {"two entries name the type, alias accepted",
         "[{\"device_names\": [\"Kvo2_DravikZ5H3\", \"Tarn2_DravikZ5H3\"], \"stable\": [" + a + "," + b
             + "]}, {\"device_names\": [\"DravikZ5\"], \"stable\": [" + item("9.9")
             + "]},"
               " {\"device_names\": [\"OrvixTarn2\"], \"stable\": ["
             + c + "," + d + "]}]",
         {"1.0", "2.0", "3.0", "4.0"},
         true,
         {},
         {}},
        {"empty device names end the reading, earlier items stay",
         "[{\"device_names\": [\"Tarn2_DravikZ5H3\"], \"stable\": [" + a
             + "]}, {\"device_names\": []},"
               " {\"device_names\": [\"Tarn2_DravikZ5H3\"], \"stable\": ["
             + b + "]}]",
         {"1.0"},
         false,
         {"Devices names list is empty"},
         "Error occurred when parsing firmware.json"},
        {"no stable branch is skipped with a warning",
         "[{\"device_names\": [\"Tarn2_DravikZ5H3\"]}, {\"device_names\": [\"Tarn2_DravikZ5H3\"], \"stable\": [" + a
             + "]}]",
         {"1.0"},
         true,
         {"There is no stable branch for Tarn2_DravikZ5H3"},
         {}},
        {"stable that is no array counts as empty",
         R"([{"device_names": ["Tarn2_DravikZ5H3"], "stable": 5}])",
         {},
         true,
         {},
         {}},
        {"names that are no key never match",
         "[{\"device_names\": [\"NoSuchReceiver\"], \"stable\": [" + a + "]}]",
         {},
         true,
         {},
         {}},
        {"empty img_partial is accepted",
         R"([{"device_names": ["Tarn2_DravikZ5H3"], "stable": [{"version": "1.0", "url": "http://h/a.zip",
            "checksums": {"zip_complete": "aa", "img_partial": ""}}]}])",
         {"1.0"},
         true,
         {},
         {}},
        {"missing img_partial stops",
         "[{\"device_names\": [\"Tarn2_DravikZ5H3\"], \"stable\": [" + a + R"(, {"version": "2.0",
            "url": "http://h/b.zip", "checksums": {"zip_complete": "aa"}}]}])",
         {"1.0"},
         false,
         {"img_partial of \"2.0\" is not present"},
         "Error occurred when parsing firmware.json"},
        {"second item without url stops",
         "[{\"device_names\": [\"Tarn2_DravikZ5H3\"], \"stable\": [" + a + R"(, {"version": "2.0",
            "checksums": {"zip_complete": "aa", "img_partial": "bb"}}]}])",
         {"1.0"},
         false,
         {"url or zip_complete of \"2.0\" is empty"},
         "Error occurred when parsing firmware.json"},
        {"empty version stops",
         R"([{"device_names": ["Tarn2_DravikZ5H3"], "stable": [{"version": "", "url": "http://h/a.zip",
            "checksums": {"zip_complete": "aa", "img_partial": "bb"}}]}])",
         {},
         false,
         {"Version attribute of one of the items is empty"},
         "Error occurred when parsing firmware.json"},
        {"an element that is no object stops",
         "[{\"device_names\": [\"Tarn2_DravikZ5H3\"], \"stable\": [" + a + "]}, 7]",
         {"1.0"},
         false,
         {},
         "Error occurred when parsing firmware.json"},
        {"not JSON", "[{\"device_names\": ", {}, false, {}, "Error occurred when parsing firmware.json"},
    };

    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        ASSERT_TRUE(environment.writeCachedIndex(testCase.document));
        fwtest::LogCapture log;
        QSignalSpy available(context, &FirmwareProcessingContext::firmwareAvailableChanged);
        // With no archive in the download directory the last version reports inside init(), so
        // this count needs no waiting.
        QSignalSpy checked(context, &FirmwareProcessingContext::downloadedFwCheckFinished);

        context->init(DeviceType::Tarn2_DravikZ5H3);

        // A cached index is read at once, without the event loop.
        EXPECT_EQ(available.count(), 1);
        EXPECT_EQ(context->versionsList(), testCase.versions);
        // Availability follows the list, not the parse: a document that breaks after 1.0 still
        // leaves 1.0 on offer.
        EXPECT_EQ(context->firmwareAvailable(), !testCase.versions.isEmpty());
        QStringList warnings = log.texts(kCategory);
        const QString failure = QStringLiteral("Failed to parse \"%1\" | \"%2\"")
                                    .arg(environment.cachedIndexPath(), testCase.failureReason);
        // removeAll() returns how many lines it took out and leaves the rest for the next
        // comparison, so this check has to run first. A missing img_partial, for example, logs two
        // lines: one naming the item, and the general failure counted here.
        EXPECT_EQ(warnings.removeAll(failure), testCase.parsed ? 0 : 1)
            << log.texts(kCategory).join('\n').toStdString();
        EXPECT_EQ(warnings, testCase.warnings);
        // The check of downloads runs only after a good parse of a non-empty list.
        EXPECT_EQ(checked.count(), testCase.parsed && !testCase.versions.isEmpty() ? 1 : 0);
        // A broken index is not kept as this run's index.
        EXPECT_EQ(QFile::exists(environment.cachedIndexPath()), testCase.parsed);
    }
}

TEST_F(FirmwareContextTest, EntriesCarryTheItemFieldsAndUnknownVersionsGiveAnEmptyEntry)
{
    // Giving the same version twice keeps both entries, and the unknown key "extra" in the second
    // does no harm to the reading.
    ASSERT_TRUE(environment.writeCachedIndex("[{\"device_names\": [\"Tarn_Edison\"], \"stable\": [" + item("1.0") + ","
                                             + item("1.0", ", \"extra\": 1") + "]}]"));
    context->init(DeviceType::OrvixTarn);
    // The type passed in is OrvixTarn, but the context answers with Tarn_Edison, and the index
    // entry under that name is the one read.
    EXPECT_EQ(context->deviceType(), DeviceType::Tarn_Edison);
    EXPECT_EQ(context->versionsList(), QStringList({"1.0", "1.0"}));

    const QVariant known = context->getInfoByVersion("1.0");
    ASSERT_TRUE(known.canConvert<FirmwareInfo>());
    const FirmwareInfo info = known.value<FirmwareInfo>();
    EXPECT_EQ(info.url, "http://h/images/fw-1.0.zip");
    EXPECT_EQ(info.zipChecksum, "aa1.0");
    EXPECT_EQ(info.imgPartialSum, "bb1.0");
    EXPECT_EQ(info.version, "1.0");
    EXPECT_TRUE(info.downloadedFwPath.isEmpty());

    // Lookup goes by the exact text: a trailing blank, a letter O in place of the zero and a null
    // string all miss.
    for (const QString& version : {QString("1.0 "), QString("1.O"), QString()}) {
        const QVariant unknown = context->getInfoByVersion(version);
        ASSERT_TRUE(unknown.isValid());
        // A miss gives a valid variant holding an empty FirmwareInfo, so callers can convert the
        // result without testing for it first.
        ASSERT_EQ(unknown.userType(), qMetaTypeId<FirmwareInfo>());
        const FirmwareInfo empty = unknown.value<FirmwareInfo>();
        EXPECT_TRUE(empty.url.isEmpty() && empty.zipChecksum.isEmpty() && empty.imgPartialSum.isEmpty()
                    && empty.version.isEmpty() && empty.downloadedFwPath.isEmpty());
    }
}

TEST_F(FirmwareContextTest, OptionsWordAndCurrentVersion)
{
    using Option = FirmwareProcessingContext::Option;
    struct Step {
        Option flag;
        bool on;
        int expected;
    };
    // The steps build on each other. IgnoreVerification has the value 2 and ForceFullVerification
    // 1, so the word goes from 2 to 2 | 1 = 3, and clearing 2 leaves 1. NoOptions has no bit of
    // its own: switching it off changes nothing, switching it on clears the word.
    const std::vector<Step> steps = {
        {FirmwareProcessingContext::IgnoreVerification, true, 2},
        {FirmwareProcessingContext::ForceFullVerification, true, 3},
        {FirmwareProcessingContext::IgnoreVerification, false, 1},
        {FirmwareProcessingContext::NoOptions, false, 1},
        {FirmwareProcessingContext::IgnoreVerification, true, 3},
        {FirmwareProcessingContext::NoOptions, true, 0},
    };
    for (const Step& step : steps) {
        context->setProcessingFlag(step.flag, step.on);
        EXPECT_EQ(context->processingOptions(), step.expected) << step.flag << " " << step.on;
    }

    QSignalSpy changed(context, &FirmwareProcessingContext::currentFwVersionChanged);
    // One assignment goes through the Qt property and the next through the setter with the same
    // text. The signal comes once, because an unchanged value is not announced.
    context->setProperty("currentFwVersion", QStringLiteral("2.1"));
    context->setCurrentFwVersion(QStringLiteral("2.1"));
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(context->currentFwVersion(), "2.1");

    // init leaves both alone.
    context->setProcessingFlag(FirmwareProcessingContext::ForceFullVerification);
    // An empty array is a good index without entries. The steps above left the options word at 0
    // and the call just before set it to 1, so a reset by init() would show.
    ASSERT_TRUE(environment.writeCachedIndex("[]"));
    context->init(DeviceType::Tarn2_DravikZ5H3);
    EXPECT_EQ(context->processingOptions(), 1);
    EXPECT_EQ(context->currentFwVersion(), "2.1");
}

TEST_F(FirmwareContextTest, IndexHostComesFromTheSettings)
{
    EXPECT_EQ(core::impl::FirmwareProcessingContextImpl::indexUrl().toString(),
              "http://files.orvix.example/images/firmware.json");
    // The URL is built anew by each call, so a changed setting takes effect at once, and the
    // setting may carry a port.
    environment.setFileServerHost("127.0.0.1:8123");
    EXPECT_EQ(core::impl::FirmwareProcessingContextImpl::indexUrl().toString(),
              "http://127.0.0.1:8123/images/firmware.json");
}

// The directory is declared before the server, so the server is destroyed first, while the files
// it serves still exist.
class FirmwareContextServerTest : public FirmwareContextTest
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(serverRoot.isValid());
        ASSERT_TRUE(QDir().mkpath(serverRoot.filePath("images")));
        server = std::make_unique<fwtest::FileServer>(serverRoot.path());
        ASSERT_TRUE(server->isRunning());
        // The port is taken from the running server, so this comes last in the setup, yet before a
        // test calls init(), which needs the host.
        environment.setFileServerHost(QStringLiteral("127.0.0.1:%1").arg(server->port()));
    }
    void serveIndex(const QByteArray& document)
    {
        ASSERT_TRUE(fwtest::writeFile(serverRoot.filePath("images/firmware.json"), document));
    }
    // Runs init and waits for the index to be read.
    void initAndWait(DeviceType type)
    {
        // The spy has to exist before init(), because a cached index is announced inside the call.
        // The count is tested before wait(), which would miss that signal.
        QSignalSpy available(context, &FirmwareProcessingContext::firmwareAvailableChanged);
        context->init(type);
        ASSERT_TRUE(available.count() > 0 || available.wait(fwtest::kWaitMs));
    }

    QTemporaryDir serverRoot;
    std::unique_ptr<fwtest::FileServer> server;
};

// The two types have different versions, so the list alone tells which entry was read: 7.1 for the
// first, 8.1 and 8.2 for the second.
const QByteArray kTwoTypes = "[{\"device_names\": [\"Tarn2_DravikZ5H3\"], \"stable\": [" + item("7.1")
    + "]},"
      " {\"device_names\": [\"Kvo2_DravikZ5H3\"], \"stable\": ["
    + item("8.1") + "," + item("8.2") + "]}]";

TEST_F(FirmwareContextServerTest, IndexIsDownloadedOncePerRun)
{
    serveIndex(kTwoTypes);
    initAndWait(DeviceType::Tarn2_DravikZ5H3);
    EXPECT_EQ(context->versionsList(), QStringList{"7.1"});
    // The downloaded bytes are stored unchanged, and the second init() below reads them from
    // there.
    EXPECT_EQ(fwtest::readFile(environment.cachedIndexPath()), kTwoTypes);

    // With the server gone, the run's copy still answers for another type.
    server.reset();
    QSignalSpy available(context, &FirmwareProcessingContext::firmwareAvailableChanged);
    context->init(DeviceType::Kvo2_DravikZ5H3);
    // A signal without any waiting means that the index came from disk; a download would have
    // needed the event loop.
    EXPECT_EQ(available.count(), 1);
    EXPECT_EQ(context->versionsList(), QStringList({"8.1", "8.2"}));
}

TEST_F(FirmwareContextServerTest, FailedDownloadLeavesNoIndexAndTheNextInitTriesAgain)
{
    serveIndex(kTwoTypes);
    const QString rules = serverRoot.filePath("rules.json");
    ASSERT_TRUE(
        fwtest::writeFile(rules, R"({"paths": {"/images/firmware.json": {"fault": "truncate", "after": 20}}})"));
    // Works on the same directory, but the rules make it cut the index off after 20 bytes. The
    // healthy server keeps running beside it for the second try.
    fwtest::FileServer failing(serverRoot.path(), rules);
    ASSERT_TRUE(failing.isRunning());
    environment.setFileServerHost(QStringLiteral("127.0.0.1:%1").arg(failing.port()));

    fwtest::LogCapture log;
    // Relies on firmwareAvailableChanged being sent after a failed download as well; otherwise the
    // helper would time out.
    initAndWait(DeviceType::Tarn2_DravikZ5H3);
    EXPECT_FALSE(context->firmwareAvailable());
    const QStringList warnings = log.texts(kCategory);
    ASSERT_EQ(warnings.size(), 1);
    // Just the start is compared, because the text after the bar depends on how the transfer
    // failed.
    EXPECT_TRUE(warnings.first().startsWith("Failed to download \"firmware.json\" | \""))
        << warnings.first().toStdString();
    // QDir::Hidden makes dot files visible, so a partial download left under a hidden name would
    // be found too.
    EXPECT_TRUE(
        QDir(environment.runDir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());

    // The context is not reset between the tries: a failed download must leave it ready to start
    // another, with the host now in the settings.
    environment.setFileServerHost(QStringLiteral("127.0.0.1:%1").arg(server->port()));
    initAndWait(DeviceType::Tarn2_DravikZ5H3);
    EXPECT_EQ(context->versionsList(), QStringList{"7.1"});
}

TEST_F(FirmwareContextServerTest, BrokenIndexIsFetchedAgainByTheNextInit)
{
    // The document ends after a comma, so the transfer succeeds and the parse fails. As it is not
    // valid JSON, not even 7.1 is taken from it.
    serveIndex("[{\"device_names\": [\"Tarn2_DravikZ5H3\"], \"stable\": [" + item("7.1") + ",");
    initAndWait(DeviceType::Tarn2_DravikZ5H3);
    EXPECT_FALSE(context->firmwareAvailable());
    // If the broken copy stayed, the next init() would read it again instead of downloading.
    EXPECT_FALSE(QFile::exists(environment.cachedIndexPath()));

    serveIndex(kTwoTypes);
    initAndWait(DeviceType::Tarn2_DravikZ5H3);
    EXPECT_EQ(context->versionsList(), QStringList{"7.1"});
}

TEST_F(FirmwareContextServerTest, InitDuringTheDownloadReadsTheIndexForTheLatestType)
{
    serveIndex(kTwoTypes);
    fwtest::LogCapture log;
    QSignalSpy available(context, &FirmwareProcessingContext::firmwareAvailableChanged);
    context->init(DeviceType::Tarn2_DravikZ5H3);
    // No event loop runs between the two calls, so the first download cannot have been read yet.
    // This call replaces the type and must cause neither a second announcement nor a warning.
    context->init(DeviceType::Kvo2_DravikZ5H3);
    ASSERT_TRUE(available.wait(fwtest::kWaitMs));
    EXPECT_EQ(available.count(), 1);
    EXPECT_EQ(context->versionsList(), QStringList({"8.1", "8.2"}));
    EXPECT_TRUE(log.texts(kCategory).isEmpty()) << log.texts(kCategory).join('\n').toStdString();
}

} // namespace
