#include "core/app/QmlUtils.h"

#include <QFileInfo>
#include <QUrl>

namespace core {

QmlUtils::QmlUtils(QObject* parent)
    : QObject(parent)
{
}

QmlUtils::FilePathError QmlUtils::validateFilePath(const QString& imgPath) const
{
    const QFileInfo info(imgPath);
    if (!info.exists() || !info.isFile())
        return FPErrNotExist;
    return info.isReadable() ? FPErrNoErrors : FPErrNotAccessable;
}

QmlUtils::FilePathError QmlUtils::validateDirPath(const QString& dirPath) const
{
    const QFileInfo info(dirPath);
    return info.exists() && info.isDir() ? FPErrNoErrors : FPErrNotExist;
}

QString QmlUtils::fileName(const QString& filePath) const
{
    return QFileInfo(filePath).fileName();
}

QString QmlUtils::dirPath(const QString& filePath) const
{
    return QFileInfo(filePath).absolutePath();
}

QString QmlUtils::urlToPath(const QString& url) const
{
    return QUrl(url, QUrl::TolerantMode).toLocalFile();
}

QString QmlUtils::pathToUrl(const QString& path) const
{
    return QUrl::fromLocalFile(path).toString();
}

QString QmlUtils::fileSuffix(const QString& filePath) const
{
    // The part after the last dot: "fw.tar.gz" gives "gz", not "tar.gz".
    return QFileInfo(filePath).suffix();
}

} // namespace core
