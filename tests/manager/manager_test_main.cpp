/*
 * Runs the manager tests under GoogleTest: the process is prepared before the application object
 * exists, then the names and properties are set, and the test result becomes the exit code.
 */
#include "ManagerHarness.h"

#include "core/AppProperty.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Before the application object: settings paths are fixed on first use.
    prepareTestProcess();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quabo"));
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    core::setAppProperty(core::FlasherVersion, QStringLiteral("v1.4.1-orvix"));
    core::setAppProperty(core::LogsUiLogFileName, QStringLiteral("gui-session.log"));
    return RUN_ALL_TESTS();
}
