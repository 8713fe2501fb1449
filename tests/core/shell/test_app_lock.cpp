#include "core/shell/AppLock.h"

#include <QDir>
#include <QLoggingCategory>
#include <QProcess>
#include <QSharedMemory>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

QStringList capturedWarnings;
void captureWarnings(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    if (type == QtWarningMsg && QByteArray(context.category) == "core.applock")
        capturedWarnings << text;
    if (type == QtCriticalMsg)
        capturedWarnings << text;
}

std::shared_ptr<const QLoggingCategory> category()
{
    static const auto instance = std::make_shared<const QLoggingCategory>("core.applock");
    return instance;
}

// Qt derives the lock's native keys from files in the temporary directory, so
// every test gets its own and cannot meet another test's lock.
class AppLockTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(_tmp.isValid());
        _savedTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", _tmp.path().toLocal8Bit());
        capturedWarnings.clear();
        _previousHandler = qInstallMessageHandler(&captureWarnings);
    }
    void TearDown() override
    {
        qInstallMessageHandler(_previousHandler);
        for (auto& holder : _holders) {
            holder->kill();
            holder->waitForFinished(5000);
        }
        // A killed holder leaves its segment behind; once the key file goes
        // with the directory nobody could reclaim it, and a later key file on
        // a reused inode would collide with it.
        {
            QSharedMemory stale(QString::fromLatin1(core::AppLock::kSegmentKey));
            stale.attach();
        }
        qputenv("TMPDIR", _savedTmp);
    }

    QProcess* startHolder()
    {
        auto holder = std::make_unique<QProcess>();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", _tmp.path());
        holder->setProcessEnvironment(env);
        holder->start(QStringLiteral(APPLOCK_HOLDER), QStringList());
        EXPECT_TRUE(holder->waitForStarted(5000));
        _holders.push_back(std::move(holder));
        return _holders.back().get();
    }
    static QString verdictOf(QProcess* holder)
    {
        for (int i = 0; i < 100 && !holder->canReadLine(); ++i)
            holder->waitForReadyRead(100);
        return QString::fromLatin1(holder->readLine()).trimmed();
    }

    // On tmpfs where there is one: keys come from key-file inodes, which ext4
    // hands out so close together that keys of sibling directories meet.
    QTemporaryDir _tmp{QDir("/dev/shm").exists() ? QStringLiteral("/dev/shm/applock-XXXXXX")
                                                 : QDir::tempPath() + "/applock-XXXXXX"};
    QByteArray _savedTmp;
    QtMessageHandler _previousHandler = nullptr;
    std::vector<std::unique_ptr<QProcess>> _holders;
};

TEST_F(AppLockTest, SecondLockIsRefusedWhileTheFirstIsHeld)
{
    auto first = std::make_unique<core::AppLock>(category());
    ASSERT_TRUE(first->lock()) << capturedWarnings.join("|").toStdString();

    {
        // A refused lock stays attached to the holder's segment until destroyed.
        core::AppLock second(category());
        EXPECT_FALSE(second.lock());
        EXPECT_EQ(capturedWarnings, QStringList{"Lock is already in use by another instance of application."});
    }

    capturedWarnings.clear();
    EXPECT_FALSE(first->lock());
    EXPECT_EQ(capturedWarnings, QStringList{"Could not attach to shared memory. Memory is already attached."});

    // Released at destruction: the next one takes it at once.
    first.reset();
    core::AppLock third(category());
    EXPECT_TRUE(third.lock());
}

TEST_F(AppLockTest, LiveHolderInAnotherProcessRefusesUs)
{
    QProcess* holder = startHolder();
    ASSERT_EQ(verdictOf(holder), "locked");
    core::AppLock lock(category());
    EXPECT_FALSE(lock.lock());
}

TEST_F(AppLockTest, SegmentOfAKilledHolderIsReclaimed)
{
    QProcess* holder = startHolder();
    ASSERT_EQ(verdictOf(holder), "locked");
    holder->kill(); // SIGKILL: no detach, the segment stays behind
    ASSERT_TRUE(holder->waitForFinished(5000));

    core::AppLock lock(category());
    EXPECT_TRUE(lock.lock());
}

TEST_F(AppLockTest, OfManyStartedTogetherExactlyOneHoldsTheLock)
{
    constexpr int kContenders = 8;
    std::vector<QProcess*> contenders;
    for (int i = 0; i < kContenders; ++i)
        contenders.push_back(startHolder());
    int locked = 0;
    int refused = 0;
    for (QProcess* contender : contenders) {
        const QString verdict = verdictOf(contender);
        locked += verdict == "locked";
        refused += verdict == "refused";
    }
    EXPECT_EQ(locked, 1);
    EXPECT_EQ(refused, kContenders - 1);
}

} // namespace
