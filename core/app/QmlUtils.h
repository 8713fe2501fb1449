#pragma once

#include <QObject>
#include <QString>

namespace core {

// Stateless path and URL helpers for the QML screens.
class QmlUtils : public QObject
{
    Q_OBJECT
public:
    enum FilePathError {
        FPErrNoErrors = 0,
        FPErrNotExist = 1,
        FPErrNotAccessable = 2,
    };
    Q_ENUM(FilePathError)

    explicit QmlUtils(QObject* parent = nullptr);

    Q_INVOKABLE core::QmlUtils::FilePathError validateFilePath(const QString& imgPath) const;
    Q_INVOKABLE core::QmlUtils::FilePathError validateDirPath(const QString& dirPath) const;
    Q_INVOKABLE QString fileName(const QString& filePath) const;
    Q_INVOKABLE QString dirPath(const QString& filePath) const;
    // Empty for a URL that is not a local file.
    Q_INVOKABLE QString urlToPath(const QString& url) const;
    Q_INVOKABLE QString pathToUrl(const QString& path) const;
    Q_INVOKABLE QString fileSuffix(const QString& filePath) const;
};

} // namespace core
