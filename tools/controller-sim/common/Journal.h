#pragma once

#include <QJsonObject>

#include <mutex>
#include <string>

namespace google::protobuf {
class Message;
}

namespace sim {

// Every call and life-cycle event as one JSON line appended to the scenario's
// "journal.jsonl". Several simulator processes append to the same file; each
// line goes out in a single write on an O_APPEND descriptor, so lines never
// interleave. Lines also reach the disk before a crash fault kills the process.
class Journal
{
public:
    Journal(const std::string& path, std::string service);
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void setChannel(const std::string& channel);
    void setPortPath(const std::string& portPath);
    void write(const QString& event, QJsonObject fields);

private:
    int _fd = -1;
    std::string _service;
    std::mutex _mutex;
    std::string _channel;
    std::string _portPath;
};

QJsonObject messageToJson(const google::protobuf::Message& message);

// Plain-text log in the file the launcher names.
class LogFile
{
public:
    explicit LogFile(const std::string& path);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(const std::string& text);

private:
    int _fd = -1;
    std::mutex _mutex;
};

} // namespace sim
