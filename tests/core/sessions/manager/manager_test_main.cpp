#include "ChildSanitizerReports.h"
#include "ManagerHarness.h"

#include "core/common/AppProperty.h"

#include <QCoreApplication>
#include <QThreadPool>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    checkChildSanitizerReports();
    // Before the application object: settings paths are fixed on first use.
    prepareTestProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quabo"));
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    // As the program's start-up does: every client job holds a pool thread.
    QThreadPool::globalInstance()->setMaxThreadCount(32000);
    core::setAppProperty(core::FlasherVersion, QStringLiteral("v1.4.1-orvix"));
    core::setAppProperty(core::LogsUiLogFileName, QStringLiteral("gui-session.log"));
    return RUN_ALL_TESTS();
}
