#include "Scenario.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace sim {

Scenario::Scenario(const std::string& path)
{
    if (path.empty())
        return;
    const QFileInfo info(QString::fromStdString(path));
    if (info.isDir()) {
        _directory = info.absoluteFilePath().toStdString();
        _file = _directory + "/scenario.json";
    } else {
        _file = info.absoluteFilePath().toStdString();
        _directory = info.absolutePath().toStdString();
    }
}

QJsonObject Scenario::load() const
{
    if (_file.empty())
        return {};
    QFile file(QString::fromStdString(_file));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QJsonDocument::fromJson(file.readAll()).object();
}

std::string Scenario::journalPath() const
{
    return _directory.empty() ? std::string() : _directory + "/journal.jsonl";
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

} // namespace sim
