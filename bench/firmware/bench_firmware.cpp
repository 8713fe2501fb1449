// Runs one firmware building block on its input and prints "<ms> <result>".
//   bench_firmware md5 FILE | sampled FILE | extract ZIP DIR | compress DIR ZIP | download URL DIR
#include "core/firmware/impl/BasicDownloader.h"
#include "core/firmware/impl/ChecksumCalculator.h"
#include "core/firmware/impl/PartialChecksumCalculator.h"
#include "core/firmware/impl/ZipCompressor.h"
#include "core/firmware/impl/ZipExtractor.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return 2;
    const QString command = args[0];
    QElapsedTimer timer;
    timer.start();
    QString result;
    if (command == "md5") {
        QFile file(args[1]);
        result = core::impl::ChecksumCalculator(QCryptographicHash::Md5).calculate(file);
    } else if (command == "sampled") {
        QFile file(args[1]);
        const auto pattern = core::impl::firmwareSamplingPattern(file.size());
        result = core::impl::PartialChecksumCalculator(QCryptographicHash::Md5, pattern.readLength, pattern.skipRatio)
                     .calculate(file);
    } else if (command == "extract" && args.size() == 3) {
        result = core::impl::ZipExtractor().extract(args[1], args[2]);
    } else if (command == "compress" && args.size() == 3) {
        result = core::impl::ZipCompressor().compress(args[1], args[2]);
    } else if (command == "download" && args.size() == 3) {
        core::impl::BasicDownloader downloader;
        QObject::connect(&downloader, &core::impl::BasicDownloader::finished, &app,
                         [&](bool success) { app.exit(success ? 0 : 1); });
        result = downloader.download(QUrl(args[1]), args[2]);
        if (result.isEmpty() || app.exec() != 0)
            result.clear();
    } else {
        return 2;
    }
    QTextStream(stdout) << timer.elapsed() << ' ' << result << '\n';
    return result.isEmpty() ? 1 : 0;
}
