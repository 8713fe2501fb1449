#pragma once

#include <QStringList>

#include <utility>

namespace svc {

// Collects the command-line arguments of one launch.
class CliArgumentsBuilder
{
public:
    // The kinds of value passed to a controller program.
    enum class ArgKey {
        LogFile = 0,
        Channel = 1,
        Parent = 2,
    };

    virtual ~CliArgumentsBuilder() = default;

    virtual void add(ArgKey key, const QString& value) = 0;

    // Leaves the builder empty, so that each launch starts afresh.
    QStringList takeArguments() { return std::exchange(arguments, {}); }

protected:
    QStringList arguments;
};

} // namespace svc
