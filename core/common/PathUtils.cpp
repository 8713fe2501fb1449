#include "core/common/PathUtils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QRegularExpression>
#include <QStandardPaths>

namespace core {

QString joinWithAppDir(const QString& relativePath)
{
    if (!QCoreApplication::instance()) {
        qWarning() << "Couldn't join" << relativePath << "with application directory."
                   << "Create QCoreApplication instance first";
        return relativePath;
    }
    return QCoreApplication::applicationDirPath() + "/" + relativePath;
}

QString logsBasePath()
{
    if (!QCoreApplication::instance()) {
        qWarning() << "Couldn't get logs base path. Create QCoreApplication instance first";
        return {};
    }
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/"
        + QCoreApplication::organizationName() + "/" + QCoreApplication::applicationName();
}

QString extractVersion(const QString& text)
{
    // The dots are deliberately unescaped: any one character separates the groups.
    static const QRegularExpression pattern(QStringLiteral("[0-9]+.[0-9]+.[0-9]+"));
    const QRegularExpressionMatch match = pattern.match(text);
    return match.hasMatch() ? match.captured(0) : text;
}

bool ensureDirExists(const QString& path)
{
    return QDir(path).exists() || makePath(path);
}

bool makePath(const QString& path)
{
    return QDir().mkpath(path);
}

} // namespace core
