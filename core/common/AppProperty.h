#pragma once

#include <QObject>
#include <QString>

namespace core {
Q_NAMESPACE

// Per-run values kept as dynamic properties of the application object,
// named by the key text.
enum AppProperty {
    FlasherVersion = 0,
    SessionLogsDirPath = 1,
    LogsUiLogFileName = 2,
    QuaboTempDirPath = 3,
    DownloadDirPath = 4,
    JsonLogFilePath = 5,
};
Q_ENUM_NS(AppProperty)

QString appPropertyKey(AppProperty key);
// The value as text; an unset key logs a warning and gives an empty string.
QString appProperty(AppProperty key);
void setAppProperty(AppProperty key, const QString& value);

} // namespace core
