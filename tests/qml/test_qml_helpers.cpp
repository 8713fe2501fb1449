#include "core/app/ObjectCreator.h"
#include "core/app/QmlUtils.h"

#include "tests/support/LogCapture.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

// Outside the anonymous namespace: moc output uses every meta-call.
namespace probes {

class Probe : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE Probe() = default;
    Q_INVOKABLE Probe(const QString& probeName, int probeCount)
        : name(probeName)
        , count(probeCount)
    {
    }
    Q_INVOKABLE Probe(const QString& a0, const QString& a1, const QString& a2, const QString& a3, const QString& a4,
                      const QString& a5, const QString& a6, const QString& a7, const QString& a8, const QString& a9)
        : name(QStringList{a0, a1, a2, a3, a4, a5, a6, a7, a8, a9}.join(QString()))
        , count(10)
    {
    }

    QString name;
    int count = 0;
};

class OtherProbe : public QObject
{
    Q_OBJECT
public:
    Q_INVOKABLE OtherProbe() = default;
};

// Constructible from C++, but not through a meta-object.
class PlainConstructor : public QObject
{
    Q_OBJECT
public:
    PlainConstructor() = default;
};

} // namespace probes

namespace {

using probes::OtherProbe;
using probes::PlainConstructor;
using probes::Probe;

QVariantList strings(int count)
{
    QVariantList list;
    for (int i = 0; i < count; ++i)
        list << QString::number(i);
    return list;
}

const QString kCategory = QStringLiteral("ObjectCreator");

TEST(ObjectCreator, CreatesRegisteredTypesByNameAndArguments)
{
    core::ObjectCreator creator;
    creator.registerType<Probe>(QStringLiteral("Probe"));
    creator.registerType<PlainConstructor>(QStringLiteral("Plain"));

    struct Case {
        const char* what;
        QString typeName;
        QVariantList arguments;
        QString expectedName; // of the made Probe; null: nothing is made
        int expectedCount;
        QStringList warnings;
    };
    const std::vector<Case> cases = {
        {"no arguments", "Probe", {}, "", 0, {}},
        {"matching arguments", "Probe", {QStringLiteral("fw"), 3}, "fw", 3, {}},
        {"ten arguments pass the count", "Probe", strings(10), "0123456789", 10, {}},
        {"no constructor with these types", "Probe", {3, QStringLiteral("fw")}, QString(), 0, {}},
        {"eleven arguments",
         "Probe",
         strings(11),
         QString(),
         0,
         {"\"Too many arguments (11/10) to create object of type\" \"Probe\""}},
        {"never registered",
         "Nothing",
         {},
         QString(),
         0,
         {"The type \"Nothing\" is not registered. Use ObjectCreator::registerType() to register"}},
        {"names are case-sensitive",
         "probe",
         {},
         QString(),
         0,
         {"The type \"probe\" is not registered. Use ObjectCreator::registerType() to register"}},
        {"no invokable constructor",
         "Plain",
         {},
         QString(),
         0,
         {"\"No constructors available for Plain.\" Have you made any of them Q_INVOKABLE?"}},
    };
    for (const Case& c : cases) {
        LogCapture capture;
        std::unique_ptr<QObject> made(creator.createObject(c.typeName, c.arguments));
        EXPECT_EQ(capture.texts(QtWarningMsg, kCategory), c.warnings) << c.what;
        if (c.expectedName.isNull()) {
            EXPECT_EQ(made, nullptr) << c.what;
            continue;
        }
        auto* probe = qobject_cast<Probe*>(made.get());
        ASSERT_NE(probe, nullptr) << c.what;
        EXPECT_EQ(probe->parent(), nullptr) << c.what;
        EXPECT_EQ(probe->name, c.expectedName) << c.what;
        EXPECT_EQ(probe->count, c.expectedCount) << c.what;
    }
}

TEST(ObjectCreator, EveryCallMakesANewObjectAndTheFirstRegistrationWins)
{
    core::ObjectCreator creator;
    creator.registerType<Probe>(QStringLiteral("Probe"));
    creator.registerType<OtherProbe>(QStringLiteral("Probe"));

    std::unique_ptr<QObject> first(creator.createObject(QStringLiteral("Probe")));
    std::unique_ptr<QObject> second(creator.createObject(QStringLiteral("Probe")));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(first.get(), second.get());
    EXPECT_NE(qobject_cast<Probe*>(first.get()), nullptr);
    EXPECT_NE(qobject_cast<Probe*>(second.get()), nullptr);
}

TEST(ObjectCreator, WarningsFollowTheCategorySwitch)
{
    core::ObjectCreator creator;
    QLoggingCategory::setFilterRules(QStringLiteral("ObjectCreator.warning=false"));
    LogCapture capture;
    EXPECT_EQ(creator.createObject(QStringLiteral("Nothing")), nullptr);
    QLoggingCategory::setFilterRules(QString());
    EXPECT_TRUE(capture.records().empty());
}

TEST(QmlUtils, PathChecks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath(QStringLiteral("fw.img"));
    const QString locked = dir.filePath(QStringLiteral("locked.img"));
    for (const QString& path : {file, locked}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("x");
    }
    QFile::setPermissions(locked, QFileDevice::WriteOwner);
    const QString missing = dir.filePath(QStringLiteral("missing.img"));

    using E = core::QmlUtils::FilePathError;
    struct Case {
        QString path;
        E asFile;
        E asDir;
    };
    std::vector<Case> cases = {
        {file, E::FPErrNoErrors, E::FPErrNotExist},
        {dir.path(), E::FPErrNotExist, E::FPErrNoErrors},
        {missing, E::FPErrNotExist, E::FPErrNotExist},
        {QString(), E::FPErrNotExist, E::FPErrNotExist},
    };
    // Root reads every file, so the unreadable case exists only for users.
    if (geteuid() != 0)
        cases.push_back({locked, E::FPErrNotAccessable, E::FPErrNotExist});

    const core::QmlUtils utils;
    for (const Case& c : cases) {
        EXPECT_EQ(utils.validateFilePath(c.path), c.asFile) << c.path.toStdString();
        EXPECT_EQ(utils.validateDirPath(c.path), c.asDir) << c.path.toStdString();
    }
}

TEST(QmlUtils, NamesAndUrls)
{
    const core::QmlUtils utils;
    struct NameCase {
        QString path;
        QString fileName;
        QString suffix;
    };
    const std::vector<NameCase> names = {
        {"/data/fw/image.tar.gz", "image.tar.gz", "gz"},
        {"/data/fw/image", "image", ""},
        {"/data/fw.d/image", "image", ""},
        {"image.sdimg", "image.sdimg", "sdimg"},
    };
    for (const NameCase& c : names) {
        EXPECT_EQ(utils.fileName(c.path), c.fileName) << c.path.toStdString();
        EXPECT_EQ(utils.fileSuffix(c.path), c.suffix) << c.path.toStdString();
    }
    EXPECT_EQ(utils.dirPath(QStringLiteral("/data/fw/image.img")), "/data/fw");
    EXPECT_EQ(utils.dirPath(QStringLiteral("image.img")), QDir::currentPath());

    const std::vector<std::pair<QString, QString>> urls = {
        {"file:///data/my fw/image.img", "/data/my fw/image.img"},
        {"file:///data/my%20fw/image.img", "/data/my fw/image.img"},
        {"http://files.example/image.img", ""},
        {"qrc:/images/tick.svg", ""},
        {"not a url at all", ""},
    };
    for (const auto& [url, path] : urls)
        EXPECT_EQ(utils.urlToPath(url), path) << url.toStdString();

    const QString path = QStringLiteral("/data/my fw/#1.img");
    EXPECT_EQ(utils.urlToPath(utils.pathToUrl(path)), path);
    EXPECT_TRUE(utils.pathToUrl(path).startsWith("file:///data/"));
}

} // namespace

#include "test_qml_helpers.moc"
