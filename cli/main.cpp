// vemor-cli: Vemor's burners from a shell, without windows.

#include "Command.h"

#include <cstdio>
#include <map>

namespace vemor::cli {

std::vector<CommandInfo>& Commands() {
    static std::vector<CommandInfo> commands;
    return commands;
}

} // namespace vemor::cli

int main(int argc, char** argv) {
    using namespace vemor::cli;
    CLI::App app{"Vemor: compile and burn data, photo and audio discs"};
    app.require_subcommand(1);
    std::map<CLI::App*, CommandRunner> runners;
    for (auto& command : Commands()) {
        CLI::App* sub = app.add_subcommand(command.name, command.description);
        runners[sub] = command.setup(*sub);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    for (auto& [sub, run] : runners)
        if (sub->parsed())
            return run();
    return 1;
}
