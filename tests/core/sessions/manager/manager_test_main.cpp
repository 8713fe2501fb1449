#include "ChildSanitizerReports.h"
#include "ManagerHarness.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    checkChildSanitizerReports();
    // Before the application object: settings paths are fixed on first use.
    prepareTestProcess();
    QCoreApplication app(argc, argv);
    prepareApplication(QStringLiteral("v1.4.1-orvix"));
    return RUN_ALL_TESTS();
}
