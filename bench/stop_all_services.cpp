// Times stopAllServices over N local controllers that ignore SIGTERM.
// Usage: bench_stop_all_services <helper program> <N>
// Prints "<N> <milliseconds>".
#include "core/common/AppProperty.h"
#include "svc/impl/ServiceManagerImpl.h"
#include "svc/impl/ServiceUtilsFactoryImpl.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <helper program> <N>\n", argv[0]);
        return 2;
    }
    const QString helper = QString::fromLocal8Bit(argv[1]);
    const int count = QString::fromLocal8Bit(argv[2]).toInt();
    QTemporaryDir sessionDir;
    core::setAppProperty(core::SessionLogsDirPath, sessionDir.path());

    using ArgKey = svc::CliArgumentsBuilder::ArgKey;
    auto utils = std::make_unique<svc::impl::ServiceUtilsFactoryImpl>();
    const core::impl::LocalConnection connection{
        helper, false, {{ArgKey::Channel, "--channel"}, {ArgKey::LogFile, "--log"}, {ArgKey::Parent, "--parent"}}};
    utils->addServiceConnection({core::impl::ConnectionType::Local, QVariant::fromValue(connection)},
                                svc::ServiceType::FlashController);
    utils->setServiceType(svc::ServiceType::FlashController);
    utils->serviceConfig()->args = QStringList{"ignore-term"};
    svc::impl::ServiceManagerImpl manager(std::move(utils));

    QStringList logs;
    for (int port = 1; port <= count; ++port) {
        const auto started
            = manager.startService({port, QStringLiteral("Flasher %1").arg(port), QStringLiteral("1-%1").arg(port)},
                                   svc::ServiceType::FlashController);
        if (started.first.isEmpty())
            return 1;
        logs << started.second;
    }
    // Each helper writes its log once SIGTERM is ignored.
    QElapsedTimer ready;
    ready.start();
    for (const QString& log : logs) {
        while (!QFile::exists(log)) {
            if (ready.elapsed() > 30000)
                return 1;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
    }

    QElapsedTimer timer;
    timer.start();
    manager.stopAllServices();
    std::printf("%d %lld\n", count, static_cast<long long>(timer.elapsed()));
    return 0;
}
