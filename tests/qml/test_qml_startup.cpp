// The QML start-up as the program runs it: the module "Core", the compiled
// documents, the resources and the singletons. Runs on a virtual X server
// with Mesa GL (with_xserver.sh).
#include "core/app/AppInitializer.h"
#include "core/app/ObjectCreator.h"
#include "core/app/QmlStartup.h"
#include "core/common/DeviceTypeKeys.h"
#include "core/firmware/LogsExporter.h"
#include "core/firmware/impl/FirmwareProcessingContextImpl.h"
#include "core/shell/AppSettings.h"
#include "core/shell/AppUpdater.h"
#include "core/shell/DeviceTypeHelper.h"

#include "tests/support/LogCapture.h"

#include <QColor>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMetaEnum>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <QRegularExpression>
#include <QSGRendererInterface>
#include <QScreen>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

namespace {

using Type = core::FlashingManager::DeviceType;

const QStringList kDocuments = {
    "qml/main.qml",
    "qml/Components/ModelSelection.qml",
    "qml/Components/OrvixConnection.qml",
    "qml/Components/FirmwareSelection.qml",
    "qml/Components/FirmwareBrowseButton.qml",
    "qml/Components/OrvixFlashing.qml",
    "qml/Components/ExportLogsButton.qml",
    "qml/Components/UpdateMessageDialog.qml",
    "qml/Controls/Button.qml",
    "qml/Controls/Label.qml",
    "qml/Controls/Link.qml",
    "qml/Controls/LabeledBusyIndicator.qml",
    "qml/Controls/Step.qml",
    "qml/Controls/VerticalStepper.qml",
    "qml/Controls/FocusMark.qml",
    "qml/Controls/PressArea.qml",
    "qml/Style/Style.qml",
    "qml/Utils/Utils.qml",
};

// An engine set up as the start-up sets up the program's.
std::unique_ptr<QQmlEngine> makeEngine()
{
    auto engine = std::make_unique<QQmlEngine>();
    engine->addImportPath(QStringLiteral("qrc:/"));
    engine->rootContext()->setContextProperty(QStringLiteral("rctx_applicationName"), "vantrel");
    engine->rootContext()->setContextProperty(QStringLiteral("rctx_applicationVersion"), "1.4.1");
    return engine;
}

bool isSingleton(const QString& document)
{
    return document.endsWith("Style.qml") || document.endsWith("Utils.qml");
}

// A singleton document loads through its module.
QByteArray singletonUser(const QString& document)
{
    const QString module = document.endsWith("Style.qml") ? "Style" : "Utils";
    return QStringLiteral("import QtQml 2.12\nimport qml.%1 1.0\nQtObject { property var instance: %1 }")
        .arg(module)
        .toUtf8();
}

// Made from QML text; the errors of a failed creation go to `errors`.
std::unique_ptr<QObject> create(QQmlEngine& engine, const QByteArray& qml, QString* errors = nullptr)
{
    QQmlComponent component(&engine);
    component.setData(qml, QUrl(QStringLiteral("qrc:/probe/Inline.qml")));
    std::unique_ptr<QObject> object(component.create());
    if (errors)
        *errors = component.errorString();
    return object;
}

QStringList ownWarnings(const LogCapture& capture)
{
    QStringList found;
    for (const auto& record : capture.records())
        if (record.type != QtDebugMsg && record.type != QtInfoMsg && record.text.contains("qrc:/qml/"))
            found << record.text;
    return found;
}

// The singletons are reached through this document.
const QByteArray kSingletonsDocument = R"(
import QtQml 2.12
import Core 1.0
QtObject {
    property var settings: AppSettings
    property var updater: AppUpdater
    property var helper: DeviceTypeHelper
    property var creator: ObjectCreator
    property var context: FirmwareProcessingContext
})";

TEST(QmlDocuments, EveryDocumentLoadsWithoutWarnings)
{
    for (const QString& document : kDocuments) {
        LogCapture capture;
        auto engine = makeEngine();
        std::unique_ptr<QObject> object;
        if (isSingleton(document)) {
            object = create(*engine, singletonUser(document));
            ASSERT_NE(object, nullptr) << document.toStdString();
            EXPECT_NE(object->property("instance").value<QObject*>(), nullptr) << document.toStdString();
        } else {
            QQmlComponent component(engine.get(), QUrl("qrc:/" + document));
            object.reset(component.create());
            EXPECT_NE(object, nullptr) << document.toStdString() << component.errorString().toStdString();
        }
        QCoreApplication::processEvents();
        object.reset();
        EXPECT_EQ(ownWarnings(capture).join("\n").toStdString(), "") << document.toStdString();
    }
}

TEST(QmlDocuments, RootDocumentThroughTheStartUp)
{
    LogCapture capture;
    QQmlApplicationEngine engine;
    ASSERT_TRUE(core::loadRootDocument(engine, "vantrel", "v1.4.1-orvix"));
    EXPECT_EQ(engine.rootContext()->contextProperty("rctx_applicationName").toString(), "vantrel");
    EXPECT_EQ(engine.rootContext()->contextProperty("rctx_applicationVersion").toString(), "1.4.1");
    EXPECT_NE(qobject_cast<QQuickWindow*>(engine.rootObjects().value(0)), nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(ownWarnings(capture).join("\n").toStdString(), "");
}

TEST(QmlDocuments, ModulesResolveToTheirFiles)
{
    auto engine = makeEngine();
    const std::vector<std::pair<QByteArray, QString>> cases = {
        {"import qml.Components 1.0\nOrvixConnection {}", "qrc:/qml/Components/OrvixConnection.qml"},
        {"import qml.Controls 1.0\nStep {}", "qrc:/qml/Controls/Step.qml"},
        {"import qml.Controls 1.0\nLabel {}", "qrc:/qml/Controls/Label.qml"},
    };
    for (const auto& [qml, url] : cases) {
        std::unique_ptr<QObject> byModule = create(*engine, qml);
        QQmlComponent component(engine.get(), QUrl(url));
        std::unique_ptr<QObject> byFile(component.create());
        ASSERT_NE(byModule, nullptr) << url.toStdString();
        ASSERT_NE(byFile, nullptr) << url.toStdString();
        // One type per document: the inline document derives from the type that the file gives.
        EXPECT_STREQ(byModule->metaObject()->superClass()->className(), byFile->metaObject()->className())
            << url.toStdString();
    }
}

// Loading from source logs "Error loading ... from disk cache"; a compiled
// unit is taken without a record.
TEST(QmlDocuments, CompiledUnitsAreUsed)
{
    QLoggingCategory::setFilterRules(QStringLiteral("qt.qml.diskcache.debug=true"));
    QStringList urls;
    for (const QString& document : kDocuments)
        urls << "qrc:/" + document;
    urls << "qrc:///qml/Controls/Label.qml"
         << "qrc:/qml/Controls/./Link.qml";
    for (const QString& url : urls) {
        LogCapture capture;
        auto engine = makeEngine();
        if (isSingleton(url)) {
            EXPECT_NE(create(*engine, singletonUser(url)), nullptr) << url.toStdString();
        } else {
            QQmlComponent component(engine.get(), QUrl(url));
            EXPECT_TRUE(component.isReady()) << url.toStdString() << component.errorString().toStdString();
        }
        for (const auto& record : capture.records())
            EXPECT_FALSE(record.category.startsWith("qt.qml.diskcache") && record.text.contains("/qml/"))
                << url.toStdString() << ": " << record.text.toStdString();
    }

    // The same check sees a document that is not compiled in.
    LogCapture capture;
    auto engine = makeEngine();
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/probe/NotCompiled.qml")));
    EXPECT_TRUE(component.isReady()) << component.errorString().toStdString();
    bool seen = false;
    for (const auto& record : capture.records())
        seen |= record.category.startsWith("qt.qml.diskcache") && record.text.contains("qrc:/probe/NotCompiled.qml");
    EXPECT_TRUE(seen);
    QLoggingCategory::setFilterRules(QString());
}

TEST(CoreModule, RegistrationsAnswerAsDeclared)
{
    auto engine = makeEngine();
    struct Case {
        QByteArray body;
        QString reason; // empty: creatable
    };
    const std::vector<Case> cases = {
        {"FlasherMonitor {}", "Reference only"},
        {"FlashingManager {}", "Reference only"},
        {"FirmwareProcessor {}", "Reference only"},
        {"FirmwareProcessingPipe {}", "Reference only"},
        {"FlashingResultType {}", "Only for enum"},
        {"LogsExporter {}", "Reference only"},
        {"FlashingManagerFactory {}", ""},
        {"FirmwareProcessorFactory {}", ""},
        {"QmlUtils {}", ""},
        {"FirmwareProcessingPipeBuilder {}", ""},
    };
    for (const Case& c : cases) {
        QString errors;
        std::unique_ptr<QObject> object = create(
            *engine, "import QtQml 2.12\nimport Core 1.0\nQtObject { property var made: " + c.body + " }", &errors);
        if (c.reason.isEmpty()) {
            EXPECT_NE(object, nullptr) << c.body.constData() << errors.toStdString();
        } else {
            EXPECT_EQ(object, nullptr) << c.body.constData();
            EXPECT_TRUE(errors.contains(c.reason)) << c.body.constData() << ": " << errors.toStdString();
        }
    }

    // Enums are reachable without an object.
    std::unique_ptr<QObject> enums = create(*engine, R"(
import QtQml 2.12
import Core 1.0
QtObject {
    property var values: [FlashingResultType.AllTestsPassed, FlashingManager.OrvixTarn2,
                          FlashingManager.FlashingAndTesting, FlashingManager.Kvo2,
                          FirmwareProcessor.Verifier, QmlUtils.FPErrNotAccessable]
})");
    ASSERT_NE(enums, nullptr);
    EXPECT_EQ(enums->property("values").toList(), (QVariantList{1, 7, 3, 6, 3, 2}));
}

TEST(CoreModule, SingletonsAreTheProcessWideInstances)
{
    auto engine = makeEngine();
    std::unique_ptr<QObject> object = create(*engine, kSingletonsDocument);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(object->property("settings").value<QObject*>(), core::AppSettings::instance());
    EXPECT_EQ(object->property("updater").value<QObject*>(), core::appUpdaterInstance());
    EXPECT_EQ(object->property("helper").value<QObject*>(), core::deviceTypeHelperInstance());
    EXPECT_EQ(object->property("creator").value<QObject*>(), core::ObjectCreator::instance());
    EXPECT_EQ(object->property("context").value<QObject*>(), core::firmwareProcessingContext());
}

TEST(CoreModule, LogsExporterIsMadeByNameAndBelongsToTheEngine)
{
    auto engine = makeEngine();
    std::unique_ptr<QObject> object = create(*engine, R"(
import QtQml 2.12
import Core 1.0
QtObject {
    property var first: ObjectCreator.createObject("LogsExporter")
    property var second: ObjectCreator.createObject("LogsExporter")
})");
    ASSERT_NE(object, nullptr);
    auto* first = qobject_cast<core::LogsExporter*>(object->property("first").value<QObject*>());
    auto* second = qobject_cast<core::LogsExporter*>(object->property("second").value<QObject*>());
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first, second);
    EXPECT_EQ(first->parent(), nullptr);
    EXPECT_EQ(QQmlEngine::objectOwnership(first), QQmlEngine::JavaScriptOwnership);
}

TEST(CoreModule, UpdaterProviderResetsNameAndVersionOnEveryCall)
{
    core::AppUpdater* updater = core::appUpdaterInstance();
    for (int engineRun = 0; engineRun < 2; ++engineRun) {
        updater->setPackageName("something-else");
        updater->setVersion("v0.0.1");
        auto engine = makeEngine();
        std::unique_ptr<QObject> object = create(*engine, kSingletonsDocument);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->property("updater").value<QObject*>(), updater);
        EXPECT_EQ(updater->packageName(), "vantrel");
        EXPECT_EQ(updater->version(), "v1.4.1-orvix");
    }
}

TEST(CoreModule, ReadableNamesThroughTheSingleton)
{
    const QMap<QString, QString> named = {
        {"OrvixTarn2", "Orvix Tarn2"}, {"OrvixKvoplus", "Orvix Kvo+"},   {"OrvixKvoplusRevB", "Orvix Kvo+"},
        {"OrvixKvo2", "Orvix Kvo2"},   {"OrvixTarnplus", "Orvix Tarn+"}, {"OrvixModule", "Orvix Module"},
        {"OrvixTarn", "Orvix Tarn"},
    };
    auto engine = makeEngine();
    std::unique_ptr<QObject> object = create(*engine, R"(
import QtQml 2.12
import Core 1.0
QtObject {
    function name(value) { return DeviceTypeHelper.devTypeToReadableName(value) }
})");
    ASSERT_NE(object, nullptr);

    auto readableName = [&](int value, QStringList* warnings) {
        LogCapture capture;
        QVariant result;
        EXPECT_TRUE(
            QMetaObject::invokeMethod(object.get(), "name", Q_RETURN_ARG(QVariant, result), Q_ARG(QVariant, value)));
        *warnings = capture.texts(QtWarningMsg, "DeviceTypeHelper");
        return result.toString();
    };

    // The consumer models by their aliases.
    QSet<int> namedValues;
    for (auto it = named.cbegin(); it != named.cend(); ++it) {
        const int value = int(core::deviceTypeFromKey(it.key()));
        namedValues << value;
        QStringList warnings;
        EXPECT_EQ(readableName(value, &warnings), it.value()) << it.key().toStdString();
        EXPECT_EQ(warnings, QStringList()) << it.key().toStdString();
    }
    EXPECT_EQ(namedValues.size(), 7);

    // Every other type: its key text, after the not-found warning.
    const QMetaEnum types = QMetaEnum::fromType<Type>();
    for (int i = 0; i < types.keyCount(); ++i) {
        const int value = types.value(i);
        if (namedValues.contains(value))
            continue;
        const QString key = QString::fromLatin1(types.key(i));
        QStringList warnings;
        EXPECT_EQ(readableName(value, &warnings), key);
        EXPECT_EQ(warnings, QStringList{"Could not find a readable name for \"" + key + "\""});
    }
}

QVariantMap table(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {{"<unreadable>", path}};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {{"<unparsable>", error.errorString()}};
    return document.object().toVariantMap();
}

TEST(Resources, NameTablesHoldExactlyTheirEntriesAfterEveryRegistration)
{
    const std::vector<std::pair<QString, QVariantMap>> tables = {
        {":/rc/orvix/readable_device_names.json",
         {{"OrvixTarn2", "Orvix Tarn2"},
          {"OrvixKvoplus", "Orvix Kvo+"},
          {"OrvixKvoplusRevB", "Orvix Kvo+"},
          {"OrvixKvo2", "Orvix Kvo2"},
          {"OrvixTarnplus", "Orvix Tarn+"},
          {"OrvixModule", "Orvix Module"},
          {"OrvixTarn", "Orvix Tarn"}}},
        {":/rc/quabo/readable_device_names.json",
         {{"DravikZ5", "DravikZ5"},
          {"DravikZ5H3", "DravikZ5H3"},
          {"VQT_ANT", "VQT Antenna Testing"},
          {"Tarn2_STM32", "Motherboard STM32"},
          {"Tarn2_ANTB", "Antenna Board Testing"},
          {"Tarn2_ANTB_Ublox", "Antenna Board U-blox Testing"},
          {"Tarn2_DravikZ5H3", "Motherboard with DravikZ5H3"},
          {"Tarn2_FinalReflash", "Final Reflash"},
          {"Tarn2_FunctionalTesting", "Functional Testing"},
          {"Tarn2_LoopFunctionalTesting", "Loop Functional Testing"},
          {"Kvoplus_DravikZ5", "Motherboard with DravikZ5"},
          {"KvoplusRevB_DravikZ5H3", "Motherboard with DravikZ5H3"},
          {"Kvo2_DravikZ5H3", "Motherboard with DravikZ5H3"},
          {"Kvo2_FunctionalTesting", "Functional Testing"},
          {"Tarnplus_DravikZ5", "Motherboard with DravikZ5"}}},
        {":/rc/quabo/readable_group_names.json",
         {{"DravikZ5", "DravikZ5"},
          {"DravikZ5H3", "DravikZ5H3"},
          {"VQT_ANT", "VQT Antenna Testing"},
          {"Kvoplus", "Orvix Kvo+"},
          {"KvoplusRevB", "Orvix Kvo+ revB"},
          {"Kvo2", "Orvix Kvo2"},
          {"Tarnplus", "Orvix Tarn+"},
          {"Tarn2", "Orvix Tarn2"}}},
        {":/rc/dravik/readable_device_names.json", {{"DravikZ5", "DravikZ5"}}},
    };
    // At program load, then after the start-up's second registration.
    for (int round = 0; round < 3; ++round) {
        for (const auto& [path, expected] : tables)
            EXPECT_EQ(table(path), expected) << path.toStdString() << " round " << round;
        core::registerReadableNameResources();
    }
}

TEST(Resources, ControlsConfigurationSelectsMaterial)
{
    QSettings conf(QStringLiteral(":/qtquickcontrols2.conf"), QSettings::IniFormat);
    EXPECT_EQ(conf.value("Controls/Style").toString(), "Material");
    EXPECT_EQ(conf.value("Material/Theme").toString(), "Light");
    EXPECT_EQ(conf.value("Material/Accent").toString(), "#48B7FE");
    EXPECT_EQ(QQuickStyle::name(), "Material");
}

TEST(Resources, EveryPictureLoadsAtItsSize)
{
    const std::vector<std::pair<QString, QSize>> still = {
        {"quabo_logo.svg", {170, 32}},
        {"tick.svg", {10, 7}},
        {"tick_success.svg", {18, 18}},
        {"cross_cancel.svg", {18, 18}},
        {"cross_failure.svg", {34, 34}},
        {"red_exclamation.svg", {14, 14}},
        {"disconnect_devices.svg", {204, 91}},
        {"connect_module.svg", {250, 101}},
        {"connect_kvoplus.svg", {250, 99}},
        {"connect_tarn.svg", {269, 111}},
        {"connect_tarn2.svg", {269, 111}},
        {"play_button.svg", {80, 80}},
        {"wifi_module.svg", {114, 40}},
        {"wifi_kvoplus.svg", {114, 40}},
        {"wifi_tarn.svg", {114, 40}},
        {"wifi_tarn2.svg", {114, 40}},
        {"wifi.svg", {16, 13}},
        {"lock.svg", {13, 15}},
        {"export_logs.svg", {18, 18}},
    };
    for (const auto& [name, size] : still) {
        QImageReader reader(":/images/" + name);
        const QImage image = reader.read();
        EXPECT_FALSE(image.isNull()) << name.toStdString() << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), size) << name.toStdString();
    }

    const std::vector<std::pair<QString, int>> animated
        = {{"connect_fel_kvoplus.webp", 84}, {"connect_fel_tarnplus.webp", 113}, {"connect_fel_tarn2.webp", 112}};
    for (const auto& [name, frames] : animated) {
        QImageReader reader(":/images/" + name);
        EXPECT_TRUE(reader.supportsAnimation()) << name.toStdString();
        EXPECT_EQ(reader.imageCount(), frames) << name.toStdString();
        EXPECT_EQ(reader.loopCount(), -1) << name.toStdString(); // for ever
        int read = 0;
        QImage frame;
        while (reader.read(&frame)) {
            EXPECT_EQ(frame.size(), QSize(800, 450)) << name.toStdString() << " frame " << read;
            ++read;
        }
        EXPECT_EQ(read, frames) << name.toStdString();
    }
}

TEST(Resources, WindowIconHasEverySize)
{
    const QList<QSize> sizes = {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {96, 96}, {128, 128}, {256, 256}};

    QImageReader reader(QString::fromLatin1(core::kApplicationIconPath));
    EXPECT_EQ(reader.imageCount(), sizes.size());
    QList<QSize> read;
    for (int i = 0; i < reader.imageCount(); ++i) {
        QImage image;
        ASSERT_TRUE(reader.jumpToImage(i) && reader.read(&image)) << i;
        EXPECT_TRUE(image.hasAlphaChannel());
        EXPECT_EQ(image.depth(), 32);
        read << image.size();
    }
    EXPECT_EQ(read, sizes);

    // The URL form names no file for QIcon; the start-up uses the path.
    EXPECT_TRUE(QIcon(QStringLiteral("qrc:/images/orvix-flasher.ico")).availableSizes().isEmpty());
    core::setApplicationWindowIcon();
    QList<QSize> available = QGuiApplication::windowIcon().availableSizes();
    std::sort(available.begin(), available.end(), [](const QSize& a, const QSize& b) { return a.width() < b.width(); });
    EXPECT_EQ(available, sizes);
}

TEST(StartUpSteps, MachineIdentifierIsMadeOnceAndKept)
{
    core::AppSettings::instance()->currentMachineFlasherId.clear();
    core::ensureMachineFlasherId();
    const QString id = core::AppSettings::instance()->currentMachineFlasherId;
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{32}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_EQ(QSettings().value("Misc/currentMachineFlasherId").toString(), id);

    // Later runs load it and keep it.
    delete core::AppSettings::instance();
    core::ensureMachineFlasherId();
    EXPECT_EQ(core::AppSettings::instance()->currentMachineFlasherId, id);
}

// Screen-dependent: the test runs once per virtual screen size.
TEST(Style, RatiosAndFontSizesFollowTheScreen)
{
    struct Expected {
        double width, height, scale;
        int medium, large, xlarge;
    };
    const QSize screen = QGuiApplication::primaryScreen()->size();
    const std::map<std::pair<int, int>, Expected> byScreen = {
        {{1920, 1080}, {1, 1, 1, 15, 16, 17}},
        {{2560, 1080}, {qSqrt(4.0 / 3), 1, qSqrt(4.0 / 3), 17, 18, 19}},
    };
    const auto found = byScreen.find({screen.width(), screen.height()});
    ASSERT_NE(found, byScreen.end()) << "no expectations for " << screen.width() << "x" << screen.height();
    const Expected& e = found->second;

    auto engine = makeEngine();
    std::unique_ptr<QObject> object = create(*engine, R"(
import QtQml 2.12
import qml.Style 1.0
QtObject {
    property var values: [Style.widthRatio, Style.heightRatio, Style.scaleRatio,
                          Style.fontSize.medium, Style.fontSize.large, Style.fontSize.xlarge]
})");
    ASSERT_NE(object, nullptr);
    const QVariantList values = object->property("values").toList();
    ASSERT_EQ(values.size(), 6);
    EXPECT_NEAR(values[0].toDouble(), e.width, 1e-9);
    EXPECT_NEAR(values[1].toDouble(), e.height, 1e-9);
    EXPECT_NEAR(values[2].toDouble(), e.scale, 1e-9);
    EXPECT_EQ(values[3].toInt(), e.medium);
    EXPECT_EQ(values[4].toInt(), e.large);
    EXPECT_EQ(values[5].toInt(), e.xlarge);
}

bool near(QColor a, QColor b)
{
    return qAbs(a.red() - b.red()) < 12 && qAbs(a.green() - b.green()) < 12 && qAbs(a.blue() - b.blue()) < 12;
}

TEST(Controls, RenderUnderMesaGl)
{
    QQuickView view;
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setSource(QUrl(QStringLiteral("qrc:/probe/ControlsGallery.qml")));
    ASSERT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    QSignalSpy swapped(&view, &QQuickWindow::frameSwapped);
    view.show();
    ASSERT_TRUE(swapped.wait(10000));
    // Let the stepper's height animation settle.
    QTest::qWait(400);
    EXPECT_NE(view.rendererInterface()->graphicsApi(), QSGRendererInterface::Software);

    const QImage shot = view.grabWindow();
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QStringLiteral(VANTREL_QML_ARTIFACTS "/controls.png")));

    QSet<QRgb> colours;
    for (int y = 0; y < shot.height(); y += 2)
        for (int x = 0; x < shot.width(); x += 2)
            colours << shot.pixel(x, y);
    EXPECT_GT(colours.size(), 100);

    QObject* button = view.rootObject()->findChild<QObject*>("button");
    ASSERT_NE(button, nullptr);
    auto* item = qobject_cast<QQuickItem*>(button);
    const QPointF inside = item->mapToScene(QPointF(item->width() * 0.08, item->height() / 2));
    EXPECT_TRUE(near(shot.pixelColor(inside.toPoint()), QColor("#008BEE")))
        << shot.pixelColor(inside.toPoint()).name().toStdString();
    const QPointF outside = item->mapToScene(QPointF(-4, item->height() / 2));
    EXPECT_TRUE(near(shot.pixelColor(outside.toPoint()), QColor("#3A4147")))
        << shot.pixelColor(outside.toPoint()).name().toStdString();
}

// Runs last (the name sorts after the others in this file's order): the
// singletons are deleted here.
TEST(ZSingletonOwnership, EnginesNeverDeleteThemAndTheProgramDoes)
{
    QPointer<core::AppSettings> settings = core::AppSettings::instance();
    QPointer<core::AppUpdater> updater = core::appUpdaterInstance();
    QPointer<core::DeviceTypeHelper> helper = core::deviceTypeHelperInstance();
    QPointer<core::ObjectCreator> creator = core::ObjectCreator::instance();

    for (int engineRun = 0; engineRun < 2; ++engineRun) {
        auto engine = makeEngine();
        std::unique_ptr<QObject> object = create(*engine, kSingletonsDocument);
        ASSERT_NE(object, nullptr);
        EXPECT_EQ(object->property("settings").value<QObject*>(), settings.data());
        EXPECT_EQ(object->property("updater").value<QObject*>(), updater.data());
        EXPECT_EQ(object->property("helper").value<QObject*>(), helper.data());
        EXPECT_EQ(object->property("creator").value<QObject*>(), creator.data());
        object.reset();
        engine.reset();
        ASSERT_FALSE(settings.isNull() || updater.isNull() || helper.isNull() || creator.isNull())
            << "engine run " << engineRun;
    }

    // Changed without a save: only the destructor writes it.
    settings->currentMachineFlasherId = QStringLiteral("saved-at-quit");
    core::destroyQmlSingletons();
    EXPECT_TRUE(settings.isNull() && updater.isNull() && helper.isNull() && creator.isNull());
    EXPECT_EQ(QSettings().value("Misc/currentMachineFlasherId").toString(), "saved-at-quit");
}

} // namespace

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
    qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
    // A fresh QML disk cache: a unit cached by an earlier run would load
    // silently and hide the probe of the compiled-unit test.
    qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quabo"));
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral("v1.4.1-orvix"));
    core::registerMetaTypes();
    core::registerCreatableTypes();
    core::registerQmlTypes();
    const int status = RUN_ALL_TESTS();
    core::destroyQmlSingletons();
    return status;
}
