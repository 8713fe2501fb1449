#pragma once

#include <QObject>
#include <QString>

namespace core {

// Packs the session logs into one archive for QML's "Export logs".
class LogsExporter : public QObject
{
    Q_OBJECT

public:
    explicit LogsExporter(QObject* parent = nullptr);

signals:
    // The written archive, or an empty text when the export failed.
    void finished(const QString& zipPath);

public:
    // Returns at once; the outcome comes with finished().
    Q_INVOKABLE virtual void exportTo(const QString& destFile) = 0;
    // A file name without a directory.
    Q_INVOKABLE virtual QString fileNameToExportTo() = 0;
};

} // namespace core
