#pragma once
// vemor-cli's sub-commands register themselves: each cmd_*.cpp file defines one
// CommandRegistration that adds its sub-command to the parser and runs it.

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace vemor::cli {

// Returns the process exit status.
using CommandRunner = std::function<int()>;
// Adds the sub-command's options to `sub` and returns what runs it once they are parsed.
using CommandSetup = std::function<CommandRunner(CLI::App& sub)>;

struct CommandInfo {
    std::string name;
    std::string description;
    CommandSetup setup;
};

std::vector<CommandInfo>& Commands();

// --debug: the drive's failed commands are logged with the data they carried.
bool& DebugRequested();

struct CommandRegistration {
    CommandRegistration(std::string name, std::string description, CommandSetup setup) {
        Commands().push_back({std::move(name), std::move(description), std::move(setup)});
    }
};

} // namespace vemor::cli
