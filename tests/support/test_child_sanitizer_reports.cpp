/*
 * Gives faultsIn() hand-written reports and checks which blocks it keeps, then runs a program that
 * really leaks and passes its report through the same filter. The sample texts follow the layout
 * the filter relies on: blocks parted by an empty line, with the kind of leak as a block's first
 * words. The last test needs an AddressSanitizer build and starts from the options in this
 * process's environment.
 */
#include "ChildSanitizerReports.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Ends with an empty line so that the leak text appended to it starts a block of its own. It names
// LeakSanitizer, not AddressSanitizer, so it does not make the filter keep the whole report.
constexpr const char* kHeader = "=================================================================\n"
                                "==4242==ERROR: LeakSanitizer: detected memory leaks\n\n";

// Frame 1 counts as ours by its path: "../../core/" contains "../core/".
constexpr const char* kOurLeak
    = "Direct leak of 24 byte(s) in 1 object(s) allocated from:\n"
      "    #0 0x7f0b in operator new(unsigned long) ../../../../src/libsanitizer/asan/asan_new_delete.cpp:95\n"
      "    #1 0x55d2 in core::AppInitializer::init() ../../core/app/AppInitializer.cpp:98\n"
      "    #2 0x7f0c in __libc_start_main_impl ../csu/libc-start.c:360\n";

// No frame has a source file of ours, so only " in devlib::" can match.
constexpr const char* kOurLeakWithoutFile
    = "Indirect leak of 8 byte(s) in 1 object(s) allocated from:\n"
      "    #0 0x7f0b in malloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:69\n"
      "    #1 0x55d2 in devlib::native::listDisks() (/tmp/stage/diskpour+0x1234)\n";

// The one relative path leads to src, which is not among the folders counted as ours.
constexpr const char* kOutsideLeak
    = "Direct leak of 1032 byte(s) in 1 object(s) allocated from:\n"
      "    #0 0x7f31 in __interceptor_realloc ../../../../src/libsanitizer/asan/asan_malloc_linux.cpp:85\n"
      "    #1 0x7f31 in _dbus_read (/lib/x86_64-linux-gnu/libdbus-1.so.3+0x37883)\n"
      "    #2 0x7f31 in QObject::event(QEvent*) (/lib/x86_64-linux-gnu/libQt5Core.so.5+0x2dd72f)\n";

// Shows no frame of ours and still has to fail, since errors are kept whatever their frames.
constexpr const char* kError
    = "==4242==ERROR: AddressSanitizer: heap-use-after-free on address 0x602000000010\n"
      "READ of size 4 at 0x602000000010 thread T0\n"
      "    #0 0x7f31 in QObject::event(QEvent*) (/lib/x86_64-linux-gnu/libQt5Core.so.5+0x2dd72f)\n";

TEST(ChildSanitizerReports, OnlyErrorsAndLeaksWithAFrameOfOursFail)
{
    struct Case {
        std::string report;
        bool fails;
    };
    const Case cases[] = {
        {"", false},
        {std::string(kHeader) + kOutsideLeak, false},
        {std::string(kHeader) + kOurLeak, true},
        {std::string(kHeader) + kOurLeakWithoutFile, true},
        {std::string(kHeader) + kOutsideLeak + "\n" + kOurLeak, true},
        {kError, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(!sanitizer_reports::faultsIn(c.report).empty(), c.fails) << c.report;
}

TEST(ChildSanitizerReports, AFailingReportKeepsOnlyItsFaults)
{
    // The extra "\n" makes the empty line between the two leaks. Without it they would be one
    // block, and _dbus_read would be kept along with our frame.
    const std::string faults = sanitizer_reports::faultsIn(std::string(kHeader) + kOutsideLeak + "\n" + kOurLeak);
    EXPECT_NE(faults.find("AppInitializer.cpp:98"), std::string::npos);
    EXPECT_EQ(faults.find("_dbus_read"), std::string::npos);
}

// The options every started program gets (the environment of this process,
// set up by the test main), with its report sent to a directory of its own.
TEST(ChildSanitizerReports, ALeakOfOursAllocatedInsideQtShowsOurFrame)
{
#ifndef __SANITIZE_ADDRESS__
    GTEST_SKIP() << "needs the sanitizer build";
#endif
    QTemporaryDir reports;
    ASSERT_TRUE(reports.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Appended last because the sanitizer takes the later value of an option given twice: this
    // log_path replaces the inherited one, while the other inherited options still apply.
    environment.insert(QStringLiteral("ASAN_OPTIONS"),
                       environment.value(QStringLiteral("ASAN_OPTIONS"))
                           + QStringLiteral(":detect_leaks=1:log_path=%1/report").arg(reports.path()));
    QProcess child;
    child.setProcessEnvironment(environment);
    child.start(QStringLiteral(PAYLOAD_LEAKER), QStringList());
    ASSERT_TRUE(child.waitForFinished(60000)) << child.errorString().toStdString();

    std::string report;
    // The sanitizer adds the process id to log_path, so the file's name is not known beforehand.
    for (const QString& name : QDir(reports.path()).entryList(QDir::Files)) {
        QFile file(reports.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        report += file.readAll().toStdString();
    }
    // The payload is 4096 bytes plus Qt's own overhead, so only the first digit of the size is
    // compared.
    ASSERT_NE(report.find("Direct leak of 4"), std::string::npos) << "no leak reported:\n" << report;
    const std::string faults = sanitizer_reports::faultsIn(report);
    EXPECT_NE(faults.find("keepAPayloadAlive"), std::string::npos) << "the leak shows no frame of ours:\n" << report;
}

} // namespace
