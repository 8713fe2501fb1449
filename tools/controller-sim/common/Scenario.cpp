#include "Scenario.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryFile>

#include <cstdio>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sim {
namespace {

const char* const kRelativeKeys[][2] = {{"plug_after_ms", "plug_at"}, {"unplug_after_ms", "unplug_at"}};

// The control command's lock file beside the scenario, held while it lives.
class ScenarioLock
{
public:
    explicit ScenarioLock(const std::string& directory)
    {
        const std::string path = directory + "/.scenario.lock";
        _fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        // Made by another user: a read-only descriptor locks as well.
        if (_fd < 0)
            _fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (_fd >= 0 && ::flock(_fd, LOCK_EX) != 0) {
            ::close(_fd);
            _fd = -1;
        }
    }
    ~ScenarioLock()
    {
        if (_fd >= 0)
            ::close(_fd);
    }
    ScenarioLock(const ScenarioLock&) = delete;
    ScenarioLock& operator=(const ScenarioLock&) = delete;
    bool held() const { return _fd >= 0; }

private:
    int _fd = -1;
};

// The replacement belongs to whoever owned the old file, with its mode: a
// scenario of another user must stay readable by that user. Only root may
// give a file away; anyone else keeps at least the group when it may.
bool keepOwnerAndMode(int fd, const struct stat& replaced)
{
    if (::fchmod(fd, replaced.st_mode & 07777) != 0)
        return false;
    if (::fchown(fd, replaced.st_uid, replaced.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), replaced.st_gid);
    return true;
}

} // namespace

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

ScenarioRead Scenario::read() const
{
    if (_file.empty())
        return {};
    QFile file(QString::fromStdString(_file));
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, "cannot be read: " + file.errorString().toStdString()};
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (file.error() != QFileDevice::NoError)
        return {{}, "cannot be read: " + file.errorString().toStdString()};
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return {{}, "is not a JSON object"};
    return {document.object(), {}};
}

QStringList Scenario::resolveRelativeMoments(qint64 originMs) const
{
    if (_file.empty())
        return {};
    ScenarioLock lock(_directory);
    if (!lock.held())
        return {};
    const ScenarioRead current = read();
    if (!current.readable())
        return {};
    QJsonObject scenario = current.data;
    QJsonObject bus = scenario.value("bus").toObject();
    QJsonObject ports = bus.value("ports").toObject();
    QStringList changed;
    for (auto it = ports.begin(); it != ports.end(); ++it) {
        QJsonObject port = it.value().toObject();
        bool portChanged = false;
        for (const auto& [relative, absolute] : kRelativeKeys) {
            if (!port.contains(relative))
                continue;
            port.insert(absolute, static_cast<double>(originMs + static_cast<qint64>(port.value(relative).toDouble())));
            port.remove(relative);
            portChanged = true;
        }
        if (portChanged) {
            it.value() = port;
            changed << it.key();
        }
    }
    if (changed.isEmpty())
        return {};
    bus.insert("ports", ports);
    scenario.insert("bus", bus);
    // Written aside and renamed, as the control command does: readers see the
    // old file or the new one. (Not QSaveFile: it refuses to replace a file
    // of another user, which the directory allows.)
    struct stat replaced { };
    if (::stat(_file.c_str(), &replaced) != 0)
        return {};
    QTemporaryFile file(QString::fromStdString(_directory) + "/.scenario.XXXXXX");
    file.setAutoRemove(false);
    if (!file.open())
        return {};
    const QByteArray text = QJsonDocument(scenario).toJson(QJsonDocument::Indented);
    const bool written = file.write(text) == text.size() && file.flush() && keepOwnerAndMode(file.handle(), replaced);
    file.close();
    if (!written || ::rename(QFile::encodeName(file.fileName()).constData(), _file.c_str()) != 0) {
        QFile::remove(file.fileName());
        return {};
    }
    return changed;
}

std::string Scenario::journalPath() const
{
    return _directory.empty() ? std::string() : _directory + "/journal.jsonl";
}

qint64 nowMs()
{
    return QDateTime::currentMSecsSinceEpoch();
}

bool hasRelativeMoments(const QJsonObject& scenario)
{
    const QJsonObject ports = scenario.value("bus").toObject().value("ports").toObject();
    for (auto it = ports.begin(); it != ports.end(); ++it) {
        const QJsonObject port = it.value().toObject();
        for (const auto& keys : kRelativeKeys)
            if (port.contains(keys[0]))
                return true;
    }
    return false;
}

} // namespace sim
