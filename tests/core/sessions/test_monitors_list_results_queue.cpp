#include "support/TestTools.h"

#include "core/sessions/impl/FlasherMonitorFactory.h"
#include "core/sessions/impl/MonitorsList.h"
#include "core/sessions/impl/ResultsQueue.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <vector>

namespace {

using core::FlasherMonitor;
using core::FlashingResult;
using core::impl::MonitorsList;
using core::impl::ResultsQueue;
using testsupport::LogCapture;

const QString kCategory = QStringLiteral("FlashingManager");

std::shared_ptr<QLoggingCategory> managerCategory()
{
    return std::make_shared<QLoggingCategory>("FlashingManager");
}

std::unique_ptr<FlasherMonitor> monitorFor(quint32 port)
{
    return core::impl::FlasherMonitorFactory(QStringLiteral("DravikZ5"))
        .createMonitor(port, clients::UsbDeviceLocation{QStringLiteral("1-%1").arg(port), 1, port});
}

QList<quint32> ports(const MonitorsList& list)
{
    QList<quint32> numbers;
    for (QObject* entry : list.monitors())
        numbers << qobject_cast<FlasherMonitor*>(entry)->usbPortNumber();
    return numbers;
}

TEST(MonitorsList, KeptSortedOnePerPort)
{
    MonitorsList list(managerCategory());
    QSignalSpy updated(&list, &MonitorsList::updated);
    for (quint32 port : {3u, 1u, 2u})
        ASSERT_TRUE(list.add(port, monitorFor(port)));
    EXPECT_EQ(ports(list), QList<quint32>({1, 2, 3}));
    EXPECT_EQ(updated.count(), 3);
    EXPECT_EQ(list.monitorsView(), list.monitors());

    LogCapture log;
    auto duplicate = monitorFor(2);
    EXPECT_FALSE(list.add(2, duplicate.get()));
    EXPECT_FALSE(list.add(5, static_cast<FlasherMonitor*>(nullptr)));
    EXPECT_EQ(ports(list), QList<quint32>({1, 2, 3}));
    EXPECT_EQ(updated.count(), 3);
    EXPECT_EQ(log.texts(QtCriticalMsg, kCategory),
              QStringList({"Monitor with id  2  already exist", "Monitor is nullptr"}));

    EXPECT_TRUE(list.contains(2));
    EXPECT_EQ(list.get(2)->usbPortNumber(), 2u);
    EXPECT_NE(list.get(2), duplicate.get()) << "the list keeps its own monitor";
    EXPECT_FALSE(list.contains(7));
    EXPECT_EQ(list.get(7), nullptr);
    EXPECT_TRUE(log.contains(QtWarningMsg, kCategory, QStringLiteral("Couldn't get Monitor with port 7")));
}

TEST(MonitorsList, ClearSignalsBeforeDeleting)
{
    MonitorsList list(managerCategory());
    QSignalSpy updated(&list, &MonitorsList::updated);
    list.clear();
    EXPECT_EQ(updated.count(), 0) << "an empty list stays silent";

    list.add(1, monitorFor(1));
    list.add(2, monitorFor(2));
    QList<QPointer<QObject>> monitors;
    for (QObject* entry : list.monitors())
        monitors << entry;
    updated.clear();

    int aliveDuringSignal = 0;
    int sizeDuringSignal = -1;
    QObject::connect(&list, &MonitorsList::updated, [&] {
        sizeDuringSignal = list.monitors().size();
        for (const auto& monitor : monitors)
            aliveDuringSignal += monitor.isNull() ? 0 : 1;
    });
    list.clear();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_EQ(sizeDuringSignal, 0);
    EXPECT_EQ(aliveDuringSignal, 2);
    for (const auto& monitor : monitors)
        EXPECT_TRUE(monitor.isNull());
}

FlashingResult resultFor(quint32 port, const QString& serial = {})
{
    FlashingResult result;
    result.type = core::FlashingResultType::AllTestsPassed;
    result.portNumber = port;
    result.deviceAttributes.insert(QStringLiteral("serial-number"), serial);
    return result;
}

QList<quint32> ports(const ResultsQueue& queue)
{
    QList<quint32> numbers;
    for (const FlashingResult& result : queue.results())
        numbers << result.portNumber;
    return numbers;
}

TEST(ResultsQueue, SignalsOnlyWhenTheFrontChanges)
{
    ResultsQueue queue;
    QSignalSpy updated(&queue, &ResultsQueue::updated);
    EXPECT_TRUE(queue.isEmpty());
    queue.append(resultFor(1, "first"));
    EXPECT_EQ(updated.count(), 1);
    queue.append(resultFor(2));
    queue.append(resultFor(3));
    EXPECT_EQ(updated.count(), 1) << "results behind the front change nothing visible";
    EXPECT_EQ(queue.front().serial(), QStringLiteral("first"));
}

TEST(ResultsQueue, SwitchCurrentResult)
{
    struct Case {
        quint32 port;
        bool found;
        QList<quint32> order;
        int updates;
    };
    const std::vector<Case> cases = {
        {3, true, {3, 2, 1}, 1},
        {2, true, {2, 1, 3}, 1},
        {1, true, {1, 2, 3}, 0},
        {7, false, {1, 2, 3}, 0},
    };
    for (const Case& testCase : cases) {
        SCOPED_TRACE(testCase.port);
        ResultsQueue queue;
        for (quint32 port : {1u, 2u, 3u})
            queue.append(resultFor(port));
        QSignalSpy updated(&queue, &ResultsQueue::updated);
        EXPECT_EQ(queue.switchCurrentResult(testCase.port), testCase.found);
        EXPECT_EQ(ports(queue), testCase.order);
        EXPECT_EQ(updated.count(), testCase.updates);
    }
}

TEST(ResultsQueue, SwitchFindsTheOlderResultOfAPortAndClearAlwaysSignals)
{
    ResultsQueue queue;
    queue.append(resultFor(1));
    queue.append(resultFor(2, "older"));
    queue.append(resultFor(2, "newer"));
    EXPECT_TRUE(queue.switchCurrentResult(2));
    EXPECT_EQ(queue.front().serial(), QStringLiteral("older"));

    QSignalSpy updated(&queue, &ResultsQueue::updated);
    queue.clear();
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    EXPECT_EQ(updated.count(), 2);
}

} // namespace
