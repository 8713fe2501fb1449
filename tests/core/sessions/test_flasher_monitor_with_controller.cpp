#include "support/FakeControllers.h"
#include "support/LoopbackServer.h"
#include "support/TestTools.h"

#include "clients/impl/FlashControllerClientImpl.h"
#include "core/sessions/impl/FlasherMonitorFactory.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

using clients::FlashControllerClient;
using clients::ServiceClient;
using core::FlasherMonitor;
using core::FlashingResult;
using core::FlashingResultType::ResType;
using testsupport::FakeFlashController;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::waitUntil;
using ControllerJob = flashcontroller::FlashControllerStatus;

std::unique_ptr<clients::impl::FlashControllerClientImpl> makeClient(const QString& address,
                                                                     FlashControllerClient::WorkMode mode)
{
    clients::FlashJobParams params;
    params.workMode = mode;
    params.deviceType = QStringLiteral("Tarn2_DravikZ5H3");
    params.imageFile = QStringLiteral("/tmp/fw.img");
    params.location.portPath = QStringLiteral("3-1");
    params.pollInterval = 5;
    auto client = std::make_unique<clients::impl::FlashControllerClientImpl>(address, params);
    client->setConnectTimeoutMs(5000);
    clients::CallTimings timings;
    timings.callDeadlineMs = 5000;
    timings.connectSliceMs = 20;
    client->setCallTimings(timings);
    return client;
}

// The monitor driven by a real client against an in-process controller,
// the way the manager hands it a job.
TEST(FlasherMonitorWithController, EveryJobEndsWithOneResult)
{
    struct Case {
        const char* name;
        std::vector<FakeFlashController::StatusStep> script;
        std::string resultText;
        Reply startReply;
        Reply shutdownReply;
        ResType type;
        QString errorMessage;
        FlasherMonitor::State state;
    };
    const grpc::Status unavailable(grpc::StatusCode::UNAVAILABLE, "gone");
    const std::vector<Case> cases = {
        {"job ends at its first poll",
         {FakeFlashController::ended(ControllerJob::SUCCEED)},
         "a:1;;serial-number:R1",
         {},
         {},
         ResType::AllTestsPassed,
         "",
         FlasherMonitor::SuccessfullyFinished},
        {"job with progress, then a failed test",
         {FakeFlashController::running(10), FakeFlashController::running(60, flashcontroller::TEST),
          FakeFlashController::ended(ControllerJob::SUCCEED)},
         "a:1,b:0;;serial-number:R1",
         {},
         {},
         ResType::TestsFailed,
         "",
         FlasherMonitor::UnsuccessfullyFinished},
        {"controller refuses shutdown after the result",
         {FakeFlashController::ended(ControllerJob::SUCCEED)},
         "a:1;;serial-number:R1",
         {},
         {unavailable},
         ResType::AllTestsPassed,
         "",
         FlasherMonitor::SuccessfullyFinished},
        {"controller refuses the job",
         {FakeFlashController::running(0)},
         "",
         {unavailable},
         {},
         ResType::ErrorOccurred,
         "Failed to start flashing",
         FlasherMonitor::ErrorOccurred},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        FakeFlashController controller;
        controller.setStatusScript(testCase.script);
        flashcontroller::ResultInfo result;
        result.set_task(flashcontroller::TEST);
        result.set_result(testCase.resultText);
        controller.setResult({}, result);
        controller.setStartReply(testCase.startReply);
        controller.setShutdownReply(testCase.shutdownReply);
        LoopbackServer server(controller);

        auto monitor = core::impl::FlasherMonitorFactory(QStringLiteral("Tarn2_DravikZ5H3"))
                           .createMonitor(1, clients::UsbDeviceLocation{QStringLiteral("3-1"), 1, 2});
        QList<FlashingResult> results;
        QObject::connect(
            monitor.get(), &FlasherMonitor::finished, monitor.get(),
            [&](const FlashingResult& finished) { results << finished; }, Qt::DirectConnection);
        monitor->setClient(makeClient(server.address(), FlashControllerClient::ModeFlashAndTest));
        ASSERT_TRUE(monitor->client()->start());

        ASSERT_TRUE(waitUntil([&] { return monitor->client() == nullptr; }));
        ASSERT_EQ(results.size(), 1);
        EXPECT_EQ(results.front().type, testCase.type);
        EXPECT_EQ(results.front().errorMessage, testCase.errorMessage);
        EXPECT_EQ(monitor->state(), testCase.state);
        if (testCase.type != ResType::ErrorOccurred) {
            EXPECT_EQ(results.front().serial(), QStringLiteral("R1"));
        }
    }
}

} // namespace
