// vemor-cli: Vemor's burners from a shell, without windows.

#include "Command.h"

#include <csignal>
#include <cstdio>
#include <map>

namespace vemor::cli {

std::vector<CommandInfo>& Commands() {
    static std::vector<CommandInfo> commands;
    return commands;
}

bool& DebugRequested() {
    static bool debug = false;
    return debug;
}

} // namespace vemor::cli

int main(int argc, char** argv) {
    using namespace vemor::cli;
    // A file past the size limit (ulimit -f) fails its write with EFBIG, which is reported like a
    // full disk, instead of the signal ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Vemor: compile and burn data, photo and audio discs"};
    app.require_subcommand(1);
    app.footer("Exit status: 0 done; 1 failed or refused (nothing written, or a burn that did not end\n"
               "well); 3 the disc or the image file was written, but without some of the entries asked\n"
               "for (skipped: unreadable files, links to nothing or in a loop, links not followed where\n"
               "they cannot be stored, /proc, /sys and /dev, pipes and devices, files of 2 TiB or more,\n"
               "names given twice, more files or folders than an image holds) or with\n"
               "some under another name (renamed: names cut or mapped for Joliet, case twins, folders\n"
               "merged), each listed on standard error; 100 and above: the command line was not\n"
               "understood.");
    app.add_flag("--debug", DebugRequested(),
                 "log the drive's failed commands with the data they carried (a write's data in hex)");
    app.fallthrough();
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
