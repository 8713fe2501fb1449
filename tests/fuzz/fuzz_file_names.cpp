// File names derived from a URL (the index's "url", a download) and from an
// archive's name (its extraction directory): always one plain entry of the
// folder it is joined to. Rejecting: the URL's name falls back to "download",
// so nothing of the URL reached the name.
#include "core/common/FileNames.h"
#include "core/common/FileUtils.h"
#include "core/firmware/impl/FirmwareExtractor.h"
#include "tests/fuzz/FuzzSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

namespace {

void checkPlainInFolder(const QString& name, const QString& folder, const QString& input)
{
    fuzz::check(core::isPlainFileName(name), "a name that is not plain", input + QStringLiteral(" -> ") + name);
    const QString path = core::makeUniqueFilePath(folder + QLatin1Char('/') + name);
    if (path.isEmpty())
        return;
    fuzz::check(QFileInfo(path).path() == folder, "a name that leaves its folder",
                input + QStringLiteral(" -> ") + path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return; // too long for the file system, say
    file.close();
    const QStringList entries
        = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    fuzz::check(entries.size() == 1 && QFileInfo(folder + QLatin1Char('/') + entries.first()).isFile(),
                "a name that does not make one file in its folder",
                input + QStringLiteral(" -> ") + entries.join(QLatin1Char('|')));
    QFile::remove(path);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString folder = [] {
        fuzz::silenceQtMessages();
        const QString path = fuzz::freshPath();
        QDir().mkpath(path);
        return path;
    }();

    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), int(size));
    // As the index's "url" reaches the download.
    const QString downloadName = core::downloadFileName(QUrl(text));
    fuzz::checkAccepted(downloadName != QLatin1String("download"), "the URL gave no name of its own", text);
    checkPlainInFolder(downloadName, folder, text);
    // As a URL typed or pasted by hand.
    checkPlainInFolder(core::downloadFileName(QUrl::fromUserInput(text)), folder, text);
    // As the extractor names its directory after the archive.
    const QString base = QFileInfo(text).completeBaseName();
    checkPlainInFolder(core::plainFileName(base), folder, text);
    checkPlainInFolder(core::impl::FirmwareExtractor::reuseName(text), folder, text);
    return 0;
}
