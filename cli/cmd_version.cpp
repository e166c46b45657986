/*
 * Registers the version command, which prints the program name with VEMOR_VERSION and exits with
 * status 0.
 */
#include "Command.h"
#include "drive/Media.h"

#include <cstdio>

namespace vemor::cli {
namespace {

CommandRegistration version("version", "print the program version", [](CLI::App&) -> CommandRunner {
    return [] {
        std::printf("vemor-cli %s\n", VEMOR_VERSION);
        return 0;
    };
});

} // namespace
} // namespace vemor::cli
