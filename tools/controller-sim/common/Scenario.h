#pragma once

#include <QJsonObject>

#include <string>

namespace sim {

// The shared scenario: one JSON document ("scenario.json") that tests and the
// control command edit while the simulators run. It is re-read on every use,
// so a change takes effect at the next call or stream tick; the control
// command replaces the file by rename, so a reader never sees half a file.
class Scenario {
public:
    // `path` names a directory holding "scenario.json", or the file itself.
    // The journal always lies in the same directory.
    explicit Scenario(const std::string& path);

    bool isSet() const { return !_file.empty(); }
    QJsonObject load() const;
    const std::string& directory() const { return _directory; }
    std::string journalPath() const;

private:
    std::string _file;
    std::string _directory;
};

qint64 nowMs();

} // namespace sim
