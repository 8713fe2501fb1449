#include "core/common/AppProperty.h"
#include "core/common/PathUtils.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QVariant>

#include <gtest/gtest.h>

namespace {

QStringList capturedWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type == QtWarningMsg)
        capturedWarnings << text;
}

TEST(PathUtils, ExtractVersion)
{
    const std::vector<std::pair<QString, QString>> cases = {
        {"v1.4.1-orvix", "1.4.1"},
        {"release 10.20.30 beta", "10.20.30"},
        {"1a2b3", "1a2b3"},
        {"no digits here", "no digits here"},
        {"1.2", "1.2"},
        {"2.0.1 then 3.0.0", "2.0.1"},
        {"", ""},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(core::extractVersion(text), expected) << text.toStdString();
}

TEST(PathUtils, JoinWithAppDirAppendsWithoutNormalising)
{
    EXPECT_EQ(core::joinWithAppDir("runtime.json"), QCoreApplication::applicationDirPath() + "/runtime.json");
    EXPECT_EQ(core::joinWithAppDir("/abs/x"), QCoreApplication::applicationDirPath() + "//abs/x");
}

TEST(PathUtils, LogsBasePathEndsWithOrganisationAndApplication)
{
    EXPECT_EQ(core::logsBasePath(),
              QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Quabo/vantrel");
}

TEST(PathUtils, EnsureDirExistsMakesMissingParents)
{
    QTemporaryDir dir;
    const QString nested = dir.filePath("a/b/c");
    EXPECT_TRUE(core::ensureDirExists(nested));
    EXPECT_TRUE(QDir(nested).exists());
    EXPECT_TRUE(core::ensureDirExists(nested));

    QFile blocker(dir.filePath("file"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    EXPECT_FALSE(core::ensureDirExists(dir.filePath("file/below")));
    EXPECT_FALSE(core::makePath(dir.filePath("file")));
}

TEST(AppPropertyTest, KeysAreTheEnumNames)
{
    EXPECT_EQ(core::appPropertyKey(core::FlasherVersion), "FlasherVersion");
    EXPECT_EQ(core::appPropertyKey(core::JsonLogFilePath), "JsonLogFilePath");
    EXPECT_EQ(core::appPropertyKey(static_cast<core::AppProperty>(99)), "");
}

TEST(AppPropertyTest, UnsetPropertyWarnsAndIsEmpty)
{
    capturedWarnings.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&captureWarnings);
    const QString value = core::appProperty(core::JsonLogFilePath);
    qInstallMessageHandler(previous);
    EXPECT_TRUE(value.isEmpty());
    EXPECT_EQ(capturedWarnings, QStringList{"JsonLogFilePath property is invalid"});

    core::setAppProperty(core::DownloadDirPath, "/some/where");
    EXPECT_EQ(core::appProperty(core::DownloadDirPath), "/some/where");
    EXPECT_EQ(qApp->property("DownloadDirPath").toString(), "/some/where");
}

} // namespace
