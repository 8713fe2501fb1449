/*
 * Sorts command-line words into channel, log file, parent and scenario. parseSimOptions tries each
 * word as an exact extra text, then as such a text with "=value", then as a dashed built-in name,
 * and last as a bare address; what fits nowhere lands in ignored. The extra texts come from the
 * caller, for instance from optionTextsFromEnvironment.
 */
#include "SimOptions.h"

#include <cstdlib>
#include <sstream>

namespace sim {
namespace {

// An unset variable gives an empty list, and empty items are dropped: "-c,,--chan" yields two
// texts. Spaces are kept as part of a text.
std::vector<std::string> splitList(const char* text)
{
    std::vector<std::string> parts;
    if (!text)
        return parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ','))
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

bool contains(const std::vector<std::string>& list, const std::string& text)
{
    for (const auto& item : list)
        if (item == text)
            return true;
    return false;
}

// A text listed under several roles takes the first in this order: channel, log file, parent.
OptionRole roleOfExactText(const std::string& text, const OptionTexts& extra)
{
    if (contains(extra.channel, text))
        return OptionRole::Channel;
    if (contains(extra.logFile, text))
        return OptionRole::LogFile;
    if (contains(extra.parent, text))
        return OptionRole::Parent;
    return OptionRole::None;
}

OptionRole roleOfName(const std::string& name)
{
    static const std::vector<std::string> channel{"channel", "listen", "address", "grpc-address", "grpc_address"};
    static const std::vector<std::string> logFile{"logfile", "log", "log-file", "log_file", "logFile"};
    static const std::vector<std::string> parent{"parent", "parent-pid", "parent_pid", "ppid"};
    if (contains(channel, name))
        return OptionRole::Channel;
    if (contains(logFile, name))
        return OptionRole::LogFile;
    if (contains(parent, name))
        return OptionRole::Parent;
    if (name == "scenario")
        return OptionRole::Scenario;
    return OptionRole::None;
}

// Only leading dashes go: "--log-file" becomes "log-file", and a word of dashes alone becomes
// empty.
std::string stripDashes(const std::string& text)
{
    const auto first = text.find_first_not_of('-');
    return first == std::string::npos ? std::string() : text.substr(first);
}

// Splits "<option>=<value>" when <option> is one of the exact texts.
OptionRole exactWithValue(const std::string& argument, const OptionTexts& extra, std::string* value)
{
    // Splits at the first '=', so the value may contain more of them. The value is written only on
    // a match, which leaves the caller's string empty for the next attempt.
    const auto equals = argument.find('=');
    if (equals == std::string::npos)
        return OptionRole::None;
    const OptionRole role = roleOfExactText(argument.substr(0, equals), extra);
    if (role != OptionRole::None)
        *value = argument.substr(equals + 1);
    return role;
}

// A repeated option overwrites the earlier value, so the last one wins.
void assign(SimOptions& options, OptionRole role, const std::string& value)
{
    switch (role) {
    case OptionRole::Channel:
        options.channel = value;
        break;
    case OptionRole::LogFile:
        options.logFile = value;
        break;
    case OptionRole::Parent:
        options.parent = value;
        break;
    case OptionRole::Scenario:
        options.scenario = value;
        break;
    case OptionRole::None:
        break;
    }
}

} // namespace

OptionTexts optionTextsFromEnvironment()
{
    OptionTexts texts;
    texts.channel = splitList(std::getenv("VANTREL_SIM_CHANNEL_OPTION"));
    texts.logFile = splitList(std::getenv("VANTREL_SIM_LOGFILE_OPTION"));
    texts.parent = splitList(std::getenv("VANTREL_SIM_PARENT_OPTION"));
    return texts;
}

std::string scenarioFromArguments(const std::vector<std::string>& arguments)
{
    // Works without extra texts, because the scenario must be found before the texts it may name
    // can be read; only the scenario field of this parse is used.
    return parseSimOptions(arguments, {}).scenario;
}

SimOptions parseSimOptions(const std::vector<std::string>& arguments, const OptionTexts& extra)
{
    SimOptions options;
    options.arguments = arguments;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument.empty())
            continue; // the launcher puts an empty word after a bare address
        std::string value;
        OptionRole role = roleOfExactText(argument, extra);
        bool valueFollows = role != OptionRole::None;
        if (role == OptionRole::None) {
            role = exactWithValue(argument, extra, &value);
        }
        // A lone "-" is no option and ends up in ignored.
        if (role == OptionRole::None && argument.size() > 1 && argument[0] == '-') {
            std::string name = stripDashes(argument);
            const auto equals = name.find('=');
            if (equals != std::string::npos) {
                // The value must be cut out before name is shortened: "--listen=host:5" gives
                // "host:5", then "listen".
                value = name.substr(equals + 1);
                name = name.substr(0, equals);
            } else {
                // Set before the role is known, but harmless for an unknown option: that branch
                // continues without taking the next word, which is then parsed on its own.
                valueFollows = true;
            }
            role = roleOfName(name);
        }
        if (role == OptionRole::None) {
            // Only the first bare word with a colon becomes the channel, and only while none is
            // set; a channel option later on still replaces it.
            if (argument[0] != '-' && options.channel.empty() && argument.find(':') != std::string::npos)
                options.channel = argument;
            else
                options.ignored.push_back(argument);
            continue;
        }
        if (valueFollows) {
            // The next word is taken as it stands, even with a leading dash, and skipped by the
            // loop. An option at the very end gets an empty value.
            if (i + 1 < arguments.size())
                value = arguments[++i];
        }
        assign(options, role, value);
    }
    return options;
}

} // namespace sim
