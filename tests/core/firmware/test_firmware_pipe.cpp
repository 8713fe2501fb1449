#include "core/firmware/FirmwareProcessingPipe.h"
#include "core/firmware/FirmwareProcessingPipeBuilder.h"
#include "core/firmware/FirmwareProcessorFactory.h"

#include "support/FileServer.h"
#include "support/FirmwareFixtures.h"
#include "support/TestFiles.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using core::FirmwareProcessingContext;
using core::FirmwareProcessingPipe;
using core::FirmwareProcessingPipeBuilder;
using core::FirmwareProcessor;
using State = FirmwareProcessor::State;
using Type = FirmwareProcessor::Type;
using DeviceType = core::FlashingManager::DeviceType;

namespace {

QList<Type> typesOf(const FirmwareProcessingPipe& pipe)
{
    QList<Type> types;
    for (int i = 0; i < pipe.size(); ++i)
        types << pipe.processorAt(i)->type();
    return types;
}

TEST(FirmwareProcessingPipeBuilder, BuildsEachTypeOnceAndSkipsTypesWithoutAProcessor)
{
    fwtest::LogCapture log;
    FirmwareProcessingPipeBuilder builder;
    EXPECT_EQ(builder.add(Type::Downloader)
                  ->add(Type::Downloader)
                  ->add(Type::Unspecified)
                  ->add(Type(42))
                  ->add(Type::Verifier),
              &builder);
    std::unique_ptr<FirmwareProcessingPipe> pipe(builder.build());
    EXPECT_EQ(typesOf(*pipe), QList<Type>({Type::Downloader, Type::Verifier}));
    EXPECT_EQ(pipe->currentElem(), pipe->processorAt(0));
    EXPECT_EQ(pipe->currentElem()->state(), State::Undefined);
    // Only the value outside the enum is warned about.
    EXPECT_EQ(log.texts("FirmwareProcessorFactory"), QStringList{"FirmwareProcessor of type  is not implemented yet"});
    EXPECT_EQ(pipe->parent(), nullptr);

    // The list was taken out by the first build.
    std::unique_ptr<FirmwareProcessingPipe> second(builder.build());
    EXPECT_EQ(second->size(), 0);

    struct Ready {
        FirmwareProcessingPipe* (FirmwareProcessingPipeBuilder::*build)();
        QList<Type> types;
    };
    builder.add(Type::Extractor);
    for (const Ready& ready :
         {Ready{&FirmwareProcessingPipeBuilder::buildDownloaderPipe,
                {Type::Downloader, Type::Verifier, Type::Extractor}},
          Ready{&FirmwareProcessingPipeBuilder::buildExtractorPipe, {Type::Verifier, Type::Extractor}},
          Ready{&FirmwareProcessingPipeBuilder::buildVerifierPipe, {Type::Verifier}}}) {
        std::unique_ptr<FirmwareProcessingPipe> made((builder.*ready.build)());
        EXPECT_EQ(typesOf(*made), ready.types);
    }
    // The ready-made chains leave the builder's list alone.
    std::unique_ptr<FirmwareProcessingPipe> rest(builder.build());
    EXPECT_EQ(typesOf(*rest), QList<Type>{Type::Extractor});
}

TEST(FirmwareProcessorFactory, UnspecifiedGivesNothingWithAWarning)
{
    fwtest::LogCapture log;
    core::FirmwareProcessorFactory factory;
    EXPECT_EQ(factory.makeFirmwareProcessor(Type::Unspecified), nullptr);
    EXPECT_EQ(log.texts("FirmwareProcessorFactory"),
              QStringList{"FirmwareProcessor of type Unspecified is not implemented yet"});
    for (const Type type : {Type::Downloader, Type::Extractor, Type::Verifier}) {
        std::unique_ptr<FirmwareProcessor> processor(factory.makeFirmwareProcessor(type));
        ASSERT_NE(processor, nullptr);
        EXPECT_EQ(processor->type(), type);
        EXPECT_EQ(processor->parent(), nullptr);
    }
}

TEST(FirmwareProcessingPipe, AnEmptyPipeDoesNothing)
{
    std::unique_ptr<FirmwareProcessingPipe> pipe(FirmwareProcessingPipeBuilder().add(Type::Unspecified)->build());
    QSignalSpy changed(pipe.get(), &FirmwareProcessingPipe::currentElemChanged);
    QSignalSpy failed(pipe.get(), &FirmwareProcessingPipe::errorOccurred);
    QSignalSpy finished(pipe.get(), &FirmwareProcessingPipe::finished);
    pipe->run("x");
    pipe->rerun();
    pipe->cancel();
    EXPECT_EQ(pipe->currentElem(), nullptr);
    EXPECT_FALSE(pipe->result().isValid());
    EXPECT_EQ(changed.count() + failed.count() + finished.count(), 0);
}

// The whole road against the local file server: the server's generated index
// lists images/fw.zip with its real digest; the archive holds one image.
class FirmwarePipeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Extractions land in the first run directory of the process, so one serves all tests.
        static QTemporaryDir runDir;
        core::setAppProperty(core::AppProperty::QuaboTempDirPath, runDir.path());
        fwtest::emptyDirectory(runDir.path());

        ASSERT_TRUE(QDir().mkpath(serverRoot.filePath("images")));
        image = fwtest::patternBytes(300000, 5);
        ASSERT_TRUE(fwtest::writeFile(serverRoot.filePath("image.img"), image));
        int exitCode = -1;
        fwtest::runProgram("zip", {"-j", "-q", serverRoot.filePath("images/fw.zip"), serverRoot.filePath("image.img")},
                           &exitCode);
        ASSERT_EQ(exitCode, 0);
        const QString rules = serverRoot.filePath("rules.json");
        ASSERT_TRUE(fwtest::writeFile(rules, wrongChecksum ? R"({"wrong_checksum": ["fw.zip"]})" : "{}"));
        server = std::make_unique<fwtest::FileServer>(serverRoot.path(), rules);
        ASSERT_TRUE(server->isRunning());
        environment.setFileServerHost(QStringLiteral("127.0.0.1:%1").arg(server->port()));

        QSignalSpy available(context, &FirmwareProcessingContext::firmwareAvailableChanged);
        context->init(DeviceType::Tarn2_DravikZ5H3);
        ASSERT_TRUE(available.wait(fwtest::kWaitMs));
        ASSERT_EQ(context->versionsList(), QStringList{"fw"});
        archiveUrl = server->url("/images/fw.zip").toString();

        pipe.reset(FirmwareProcessingPipeBuilder().buildDownloaderPipe());
        QObject::connect(pipe.get(), &FirmwareProcessingPipe::currentElemChanged, [this] {
            order << QStringLiteral("current:%1").arg(static_cast<int>(pipe->currentElem()->type()));
        });
        QObject::connect(pipe.get(), &FirmwareProcessingPipe::finished, [this] { order << "finished"; });
        QObject::connect(pipe.get(), &FirmwareProcessingPipe::errorOccurred, [this] { order << "error"; });
    }

    bool ended() const { return order.contains("finished") || order.contains("error"); }
    QStringList downloads() const
    {
        return QDir(environment.downloadDir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    bool wrongChecksum = false;
    fwtest::FirmwareEnvironment environment;
    core::impl::FirmwareProcessingContextImpl* context = core::firmwareProcessingContext();
    QTemporaryDir serverRoot;
    QByteArray image;
    std::unique_ptr<fwtest::FileServer> server;
    QString archiveUrl;
    std::unique_ptr<FirmwareProcessingPipe> pipe;
    QStringList order;
};

TEST_F(FirmwarePipeTest, DownloadVerifyExtractHandsEachResultOn)
{
    context->setProcessingFlag(FirmwareProcessingContext::ForceFullVerification);
    pipe->run(archiveUrl);
    ASSERT_TRUE(fwtest::waitUntil([&] { return ended(); }));
    fwtest::drainEvents();

    EXPECT_EQ(order, QStringList({"current:1", "current:3", "current:2", "finished"}));
    const QString downloaded = environment.downloadDir + "/fw.zip";
    EXPECT_EQ(pipe->processorAt(0)->result().toString(), downloaded);
    EXPECT_EQ(pipe->processorAt(1)->fileBeingProcessed(), downloaded);
    EXPECT_EQ(pipe->processorAt(1)->result().toString(), downloaded);
    EXPECT_EQ(pipe->processorAt(2)->fileBeingProcessed(), downloaded);
    EXPECT_EQ(pipe->currentElem(), pipe->processorAt(2));
    const QString extracted = pipe->result().toString();
    EXPECT_TRUE(extracted.endsWith("/image.img")) << extracted.toStdString();
    EXPECT_EQ(fwtest::readFile(extracted), image);
    EXPECT_EQ(context->currentFwVersion(), "fw");
    // The options belong to one run of a pipe.
    EXPECT_EQ(context->processingOptions(), 0);

    // cancel() after the end changes nothing.
    pipe->cancel();
    EXPECT_EQ(pipe->currentElem()->state(), State::Succeeded);
}

TEST_F(FirmwarePipeTest, CancelDuringTheDownloadEndsThePipeWithoutAFile)
{
    context->setProcessingFlag(FirmwareProcessingContext::ForceFullVerification);
    pipe->run(archiveUrl + "?rate=30000");
    ASSERT_TRUE(fwtest::waitUntil([&] { return pipe->currentElem()->bytesProcessed() > 0; }));
    pipe->cancel();
    EXPECT_EQ(order, QStringList({"current:1", "error"}));
    EXPECT_EQ(pipe->currentElem()->type(), Type::Downloader);
    EXPECT_EQ(pipe->currentElem()->state(), State::Canceled);
    EXPECT_EQ(pipe->processorAt(1)->state(), State::Undefined);
    EXPECT_EQ(context->processingOptions(), 0);
    fwtest::drainEvents();
    EXPECT_EQ(order, QStringList({"current:1", "error"}));
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(' ').toStdString();

    // The same chain runs again from its first processor.
    order.clear();
    pipe->rerun();
    pipe->cancel();
    EXPECT_EQ(order, QStringList({"current:1", "error"}));
}

TEST_F(FirmwarePipeTest, CancelDuringTheVerificationStopsTheChainThere)
{
    const QString big = environment.downloadDir + "/big.img";
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30));
    file.close();
    context->setProcessingFlag(FirmwareProcessingContext::ForceFullVerification);
    std::unique_ptr<FirmwareProcessingPipe> verify(FirmwareProcessingPipeBuilder().buildExtractorPipe());
    QSignalSpy failed(verify.get(), &FirmwareProcessingPipe::errorOccurred);
    verify->run(big);
    ASSERT_EQ(verify->currentElem()->state(), State::Running);
    verify->cancel();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(verify->currentElem(), verify->processorAt(0));
    EXPECT_EQ(verify->currentElem()->state(), State::Canceled);
    fwtest::drainEvents();
    EXPECT_EQ(failed.count(), 1);
    EXPECT_EQ(verify->processorAt(1)->state(), State::Undefined);

    // Destroying a pipe mid-verification sends nothing and does not hang.
    verify->run(big);
    int sent = 0;
    QObject::connect(verify.get(), &FirmwareProcessingPipe::errorOccurred, [&sent] { ++sent; });
    QObject::connect(verify.get(), &FirmwareProcessingPipe::finished, [&sent] { ++sent; });
    verify.reset();
    fwtest::drainEvents();
    EXPECT_EQ(sent, 0);
}

TEST_F(FirmwarePipeTest, RunAgainDuringTheVerificationKeepsItsOptions)
{
    const QString big = environment.downloadDir + "/big.img";
    QFile file(big);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(qint64(1) << 30));
    file.close();
    context->setProcessingFlag(FirmwareProcessingContext::ForceFullVerification);
    std::unique_ptr<FirmwareProcessingPipe> verify(FirmwareProcessingPipeBuilder().buildVerifierPipe());
    QSignalSpy failed(verify.get(), &FirmwareProcessingPipe::errorOccurred);
    QSignalSpy finished(verify.get(), &FirmwareProcessingPipe::finished);
    verify->run(big);
    ASSERT_EQ(verify->currentElem()->state(), State::Running);
    // The stopped calculation is no end of the pipe: the options stay for the
    // new run, which hashes the whole file as asked instead of sampling it.
    verify->run(big);
    EXPECT_EQ(failed.count(), 0);
    EXPECT_EQ(finished.count(), 0);
    EXPECT_EQ(context->processingOptions(), int(FirmwareProcessingContext::ForceFullVerification));
    EXPECT_EQ(verify->currentElem()->state(), State::Running);
    EXPECT_EQ(verify->currentElem()->bytesTotal(), qint64(1) << 30);
    fwtest::drainEvents();
    EXPECT_EQ(failed.count(), 0);
    verify->cancel();
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(FirmwarePipeTest, DestroyedDuringTheDownloadLeavesNoFile)
{
    pipe->run(archiveUrl + "?rate=30000");
    ASSERT_TRUE(fwtest::waitUntil([&] { return pipe->currentElem()->bytesProcessed() > 0; }));
    order.clear();
    pipe.reset();
    fwtest::drainEvents();
    EXPECT_TRUE(order.isEmpty()) << order.join(' ').toStdString();
    EXPECT_TRUE(downloads().isEmpty()) << downloads().join(' ').toStdString();
}

class FirmwarePipeWrongChecksumTest : public FirmwarePipeTest
{
protected:
    void SetUp() override
    {
        wrongChecksum = true;
        FirmwarePipeTest::SetUp();
    }
};

TEST_F(FirmwarePipeWrongChecksumTest, AMismatchStopsTheChainAtTheVerifier)
{
    pipe->run(archiveUrl);
    ASSERT_TRUE(fwtest::waitUntil([&] { return ended(); }));
    fwtest::drainEvents();
    EXPECT_EQ(order, QStringList({"current:1", "current:3", "error"}));
    EXPECT_EQ(pipe->currentElem()->type(), Type::Verifier);
    EXPECT_EQ(pipe->currentElem()->state(), State::Failed);
    EXPECT_TRUE(pipe->currentElem()->errorString().isEmpty());
    EXPECT_TRUE(pipe->result().toString().isEmpty());
    EXPECT_EQ(pipe->processorAt(2)->state(), State::Undefined);
}

} // namespace
