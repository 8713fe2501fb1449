/*
 * Runs the linked tests under one QCoreApplication, with the names set that QSettings and
 * QStandardPaths build paths from.
 */
#include "ChildSanitizerReports.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    checkChildSanitizerReports();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Quabo"));
    QCoreApplication::setApplicationName(QStringLiteral("vantrel"));
    return RUN_ALL_TESTS();
}
