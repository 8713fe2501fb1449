#pragma once

#include <QJsonObject>
#include <QStringList>

#include <string>

namespace sim {

// One reading of the scenario file. A missing file is the empty scenario; a
// file that exists but cannot be read, or is no JSON object, is a problem.
struct ScenarioRead {
    QJsonObject data;
    std::string problem;
    bool readable() const { return problem.empty(); }
};

// The shared scenario: one JSON document ("scenario.json") that tests and the
// control command edit while the simulators run. It is re-read on every use,
// so a change takes effect at the next call or stream tick; the control
// command replaces the file by rename, so a reader never sees half a file.
class Scenario
{
public:
    // `path` names a directory holding "scenario.json", or the file itself.
    // The journal always lies in the same directory.
    explicit Scenario(const std::string& path);

    bool isSet() const { return !_file.empty(); }
    const std::string& file() const { return _file; }
    ScenarioRead read() const;
    // The data of read(): empty when the file is missing or unreadable.
    QJsonObject load() const { return read().data; }

    // Turns the bus ports' relative times ("plug_after_ms", "unplug_after_ms")
    // into moments since the epoch counted from `originMs`, in the file
    // itself, under the lock the control command takes. Every process then
    // reads the same moment. The rewritten file keeps the owner and mode of
    // the one it replaces, as far as this process may set them. Returns the
    // ports it changed; none when the file cannot be read or rewritten (the
    // caller keeps counting on its own).
    QStringList resolveRelativeMoments(qint64 originMs) const;
    const std::string& directory() const { return _directory; }
    std::string journalPath() const;

private:
    std::string _file;
    std::string _directory;
};

qint64 nowMs();

// Whether any port of the scenario's bus still has a relative time.
bool hasRelativeMoments(const QJsonObject& scenario);

} // namespace sim
