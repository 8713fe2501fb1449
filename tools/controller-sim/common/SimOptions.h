#pragma once

#include <string>
#include <vector>

namespace sim {

// What a controller program is told on its command line. The option texts come
// from the installation's runtime configuration, so the parser is lenient about
// their form ("--name=value", "--name value", "-name value") and about their
// names; a bare address is taken as the channel, because that is how the
// address arrives when no channel option is configured.
struct SimOptions {
    std::string channel;
    std::string logFile;
    std::string parent;
    std::string scenario;
    std::vector<std::string> arguments;
    std::vector<std::string> ignored;
};

enum class OptionRole { None, Channel, LogFile, Parent, Scenario };

// Extra option texts, each matched exactly as written (e.g. "-c" or
// "grpc-address"), on top of the built-in names.
struct OptionTexts {
    std::vector<std::string> channel;
    std::vector<std::string> logFile;
    std::vector<std::string> parent;
};

OptionTexts optionTextsFromEnvironment();
std::string scenarioFromArguments(const std::vector<std::string>& arguments);
SimOptions parseSimOptions(const std::vector<std::string>& arguments, const OptionTexts& extra);

} // namespace sim
