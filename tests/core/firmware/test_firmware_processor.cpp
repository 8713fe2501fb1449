#include "core/firmware/FirmwareProcessor.h"
#include "tests/support/LogCapture.h"

#include <QMetaEnum>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using core::FirmwareProcessor;
using State = FirmwareProcessor::State;
using Type = FirmwareProcessor::Type;

namespace {

class FakeProcessor : public FirmwareProcessor
{
public:
    explicit FakeProcessor(Type type)
        : FirmwareProcessor(type)
    {
    }
    void run(const QVariant&) override { }
    void cancel() override { }
    QVariant result() const override { return QString(); }

    using FirmwareProcessor::_reportError;
    using FirmwareProcessor::_setBytesProcessed;
    using FirmwareProcessor::_setFileBeingProcessed;
    using FirmwareProcessor::_setState;
};

// The signals of one processor, in emission order.
void recordSignals(FirmwareProcessor& processor, QStringList& order)
{
    QObject::connect(&processor, &FirmwareProcessor::stateChanged, [&] { order << "stateChanged"; });
    QObject::connect(&processor, &FirmwareProcessor::finished, [&] { order << "finished"; });
    QObject::connect(&processor, &FirmwareProcessor::errorOccurred, [&] { order << "errorOccurred"; });
    QObject::connect(&processor, &FirmwareProcessor::bytesProcessedChanged, [&] { order << "bytesProcessedChanged"; });
    QObject::connect(&processor, &FirmwareProcessor::fileBeingProcessedChanged,
                     [&] { order << "fileBeingProcessedChanged"; });
}

TEST(FirmwareProcessor, StateRuleEmitsFinishedOnlyOnEnteringAnEndState)
{
    struct Step {
        State state;
        QStringList signalsExpected;
    };
    const std::vector<Step> steps = {
        {State::Undefined, {}},
        {State::Running, {"stateChanged"}},
        {State::Running, {}},
        {State::Succeeded, {"stateChanged", "finished"}},
        {State::Succeeded, {}},
        {State::Canceled, {"stateChanged", "finished"}},
        {State::Undefined, {"stateChanged"}},
        {State::Failed, {"stateChanged", "finished"}},
    };
    FakeProcessor processor(Type::Verifier);
    QStringList order;
    recordSignals(processor, order);
    for (const Step& step : steps) {
        order.clear();
        processor._setState(step.state);
        EXPECT_EQ(processor.state(), step.state);
        EXPECT_EQ(order, step.signalsExpected) << static_cast<int>(step.state);
    }
}

TEST(FirmwareProcessor, FailureRoutineReportsTextThenFailsOnce)
{
    auto log = std::make_unique<LogCapture>();
    FakeProcessor downloader(Type::Downloader);
    FakeProcessor extractor(Type::Extractor);
    QStringList order;
    recordSignals(downloader, order);

    downloader._reportError("Couldn't open /d/fw.zip for writing");
    EXPECT_EQ(order, QStringList({"errorOccurred", "stateChanged", "finished"}));
    EXPECT_EQ(downloader.errorString(), "Couldn't open /d/fw.zip for writing");
    EXPECT_EQ(downloader.state(), State::Failed);

    // Already failed: the new text and its record, no state signals.
    order.clear();
    downloader._reportError("second");
    EXPECT_EQ(order, QStringList{"errorOccurred"});
    EXPECT_EQ(downloader.errorString(), "second");
    extractor._reportError("third");
    const QStringList warnings = log->texts(QtWarningMsg, "FirmwareProcessor");
    log.reset();

    const std::vector<QString> texts(warnings.cbegin(), warnings.cend());
    const std::vector<QString> expected = {
        "[ Downloader ] \"Couldn't open /d/fw.zip for writing\"",
        "[ Downloader ] \"second\"",
        "[ Extractor ] \"third\"",
    };
    EXPECT_EQ(texts, expected);
}

TEST(FirmwareProcessor, ResetIsSilentAndKeepsTheType)
{
    FakeProcessor processor(Type::Extractor);
    processor._setFileBeingProcessed("/t/fw.zip");
    processor._setBytesProcessed(42);
    processor._reportError("boom");
    QStringList order;
    recordSignals(processor, order);
    processor.reset();
    EXPECT_TRUE(order.isEmpty());
    EXPECT_EQ(processor.state(), State::Undefined);
    EXPECT_EQ(processor.bytesProcessed(), 0);
    EXPECT_EQ(processor.bytesTotal(), 0);
    EXPECT_TRUE(processor.errorString().isEmpty());
    EXPECT_TRUE(processor.fileBeingProcessed().isEmpty());
    EXPECT_EQ(processor.type(), Type::Extractor);
}

TEST(FirmwareProcessor, EnumsAndPropertiesSeenByQml)
{
    const QMetaEnum states = QMetaEnum::fromType<State>();
    const QMetaEnum types = QMetaEnum::fromType<Type>();
    EXPECT_EQ(QString(states.valueToKeys(0)), "Undefined");
    EXPECT_EQ(states.keyToValue("Failed"), 4);
    EXPECT_EQ(types.keyToValue("Verifier"), 3);
    EXPECT_TRUE(states.isScoped());

    const QMetaObject& meta = FirmwareProcessor::staticMetaObject;
    for (const char* name : {"fileBeingProcessed", "bytesProcessed", "bytesTotal", "errorString", "state", "type"}) {
        const int index = meta.indexOfProperty(name);
        ASSERT_GE(index, 0) << name;
        EXPECT_FALSE(meta.property(index).isWritable()) << name;
        EXPECT_TRUE(meta.property(index).hasNotifySignal()) << name;
    }
    EXPECT_GE(meta.indexOfMethod("run(QVariant)"), 0);
    EXPECT_GE(meta.indexOfMethod("cancel()"), 0);
    EXPECT_GE(meta.indexOfMethod("result()"), 0);
    EXPECT_LT(meta.indexOfMethod("reset()"), 0);
}

} // namespace
