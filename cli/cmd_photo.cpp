// Photo disc commands: the album database on its own.

#include <unistd.h>

#include <cstdio>

#include "Command.h"
#include "app/Folder.h"
#include "photo/AlbumDatabase.h"

namespace vemor::cli {
namespace {

// Each folder named on the command line becomes one album, named after the folder.
bool AddAlbums(TFolder& root, const std::vector<std::string>& folders) {
    TScanCallbacks quiet;
    for (const std::string& folder : folders) {
        const auto rec = FindFile(folder);
        if (!rec || !rec->IsDirectory) {
            std::fprintf(stderr, "vemor-cli: %s is not a folder\n", folder.c_str());
            return false;
        }
        root.AddSourceDir(folder, *rec, quiet);
    }
    return true;
}

int BuildDatabase(const std::string& output, const std::vector<std::string>& folders) {
    TFolder root;
    if (!AddAlbums(root, folders))
        return 2;
    const bool terminal = isatty(STDOUT_FILENO);
    const AlbumBuildResult r = BuildAlbumDatabase(root, output, nullptr, [&](int percent, const std::string& path) {
        if (terminal)
            std::printf("\r%3d%% %-70.70s", percent, path.c_str());
        else
            std::printf("%d%% %s\n", percent, path.c_str());
        std::fflush(stdout);
        return false;
    });
    if (terminal)
        std::printf("\n");
    for (const SkippedPicture& s : r.skipped)
        std::fprintf(stderr, "skipped %s: %s\n", s.path.c_str(), s.reason.c_str());
    if (!r.ok) {
        std::fprintf(stderr, "vemor-cli: the album database could not be written: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("%s: %d pictures in %d albums\n", output.c_str(), r.pictures, root.Count());
    return 0;
}

CommandRegistration albumDb("album-db", "build a photo disc's album database from album folders",
                            [](CLI::App& sub) -> CommandRunner {
                                auto output = std::make_shared<std::string>();
                                auto folders = std::make_shared<std::vector<std::string>>();
                                sub.add_option("-o,--output", *output, "database file to write")->required();
                                sub.add_option("albums", *folders, "album folders, one album each")->required();
                                return [=] { return BuildDatabase(*output, *folders); };
                            });

} // namespace
} // namespace vemor::cli
