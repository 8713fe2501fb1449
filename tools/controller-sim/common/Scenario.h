#pragma once

#include <QJsonObject>
#include <QStringList>

#include <string>

namespace sim {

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
    QJsonObject load() const;

    // Turns the bus ports' relative times ("plug_after_ms", "unplug_after_ms")
    // into moments since the epoch counted from `originMs`, in the file
    // itself, under the lock the control command takes. Every process then
    // reads the same moment. Returns the ports it changed; none when the file
    // cannot be rewritten (the caller keeps counting on its own).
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
