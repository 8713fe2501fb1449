/*
 * Appends JSON event records and timestamped log lines to files, and turns protobuf messages into
 * JSON for those records. Journal and LogFile each own a descriptor, opened in the constructor and
 * closed in the destructor, and hand complete lines to writeAll under their own mutex. Without a
 * usable file, their writes do nothing.
 */
#include "Journal.h"

#include "Scenario.h"

#include <google/protobuf/message.h>
#include <google/protobuf/util/json_util.h>

#include <QDateTime>
#include <QJsonDocument>

#include <fcntl.h>
#include <unistd.h>

namespace sim {
namespace {

// Continues after a partial write: if 60 of 100 bytes go out, the next round sends the other 40.
// An error ends the loop without a report to the caller.
void writeAll(int fd, const std::string& data)
{
    const char* cursor = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, left);
        if (written <= 0)
            return;
        cursor += written;
        left -= static_cast<std::size_t>(written);
    }
}

} // namespace

Journal::Journal(const std::string& path, std::string service)
    : _service(std::move(service))
{
    // An empty path or a failed open leaves _fd negative, which turns write into a no-op.
    if (!path.empty())
        _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

Journal::~Journal()
{
    if (_fd >= 0)
        ::close(_fd);
}

void Journal::setChannel(const std::string& channel)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _channel = channel;
}

void Journal::setPortPath(const std::string& portPath)
{
    std::lock_guard<std::mutex> lock(_mutex);
    _portPath = portPath;
}

void Journal::write(const QString& event, QJsonObject fields)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd < 0)
        return;
    // These inserts replace fields of the same name from the caller, whereas a port_path given by
    // the caller wins over the stored one.
    fields.insert("t", nowMs());
    fields.insert("pid", static_cast<qint64>(::getpid()));
    fields.insert("service", QString::fromStdString(_service));
    fields.insert("event", event);
    if (!_channel.empty())
        fields.insert("channel", QString::fromStdString(_channel));
    if (!_portPath.empty() && !fields.contains("port_path"))
        fields.insert("port_path", QString::fromStdString(_portPath));
    // Compact output holds no line breaks, so one record is exactly one line.
    QByteArray line = QJsonDocument(fields).toJson(QJsonDocument::Compact);
    line.append('\n');
    writeAll(_fd, line.toStdString());
}

QJsonObject messageToJson(const google::protobuf::Message& message)
{
    google::protobuf::util::JsonPrintOptions options;
    // Defaults must show: a test asserting is_one_shot or an empty port path
    // needs the field present.
    options.always_print_primitive_fields = true;
    // Keeps the .proto spelling, is_one_shot rather than isOneShot.
    options.preserve_proto_field_names = true;
    std::string text;
    if (!google::protobuf::util::MessageToJsonString(message, &text, options).ok())
        return {};
    return QJsonDocument::fromJson(QByteArray::fromStdString(text)).object();
}

LogFile::LogFile(const std::string& path)
{
    if (!path.empty())
        _fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

LogFile::~LogFile()
{
    if (_fd >= 0)
        ::close(_fd);
}

void LogFile::write(const std::string& text)
{
    std::lock_guard<std::mutex> lock(_mutex);
    if (_fd < 0)
        return;
    // The time is taken under the lock, so threads write their lines in the order they were
    // stamped.
    const std::string line
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")).toStdString() + text + "\n";
    writeAll(_fd, line);
}

} // namespace sim
