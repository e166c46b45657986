// vemor-cli mkiso: writes an ISO 9660 + Joliet image file of files and folders through the data
// burner's pipeline, the way the application would burn them: the paths become a compilation,
// the compilation is handed to the burner, and the burner writes the image in file mode.

#include "Burn.h"
#include "Command.h"
#include "ImageFile.h"
#include "drive/DateTime.h"
#include "isowriter/CDBC.h"
#include "isowriter/Names.h"
#include "model/FileSearch.h"
#include "model/Folder.h"
#include "model/Transfer.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <malloc.h>

namespace vemor::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

struct Options {
    std::string output, label, boot;
    bool noJoliet = false, bootNoEmulation = false, noRockRidge = false, keepOwners = false;
    std::string links = "follow";
    std::uint16_t bootLoadSize = 0;
    std::vector<std::string> paths;
};

int Fail(const std::string& text) {
    std::fprintf(stderr, "vemor-cli mkiso: %s\n", text.c_str());
    return 1;
}

// An image file that already exists inside one of the folders would be read while it is being
// overwritten; it is taken out of the compilation.
void LeaveOut(TFolder& folder, const fs::path& output) {
    for (std::size_t i = 0; i < folder.Items.size();) {
        TFileRec& item = *folder.Items[i];
        std::error_code ec;
        if (item.Folder) {
            LeaveOut(*item.Folder, output);
        } else if (item.Name == output.filename().string() && fs::equivalent(item.SourcePath, output, ec)) {
            folder.Items.erase(folder.Items.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

// The compilation of the paths, as the application's add makes it: a folder with everything
// below it, a file on its own, all at the top of the disc.
bool Compile(TFolder& root, TZelBurner& zel, const Options& o) {
    TScanCallbacks quiet;
    std::vector<std::string> special;
    if (const std::string missing = AddNamedPaths(root, o.paths, false, special, quiet, ScanRules(o.links));
        !missing.empty()) {
        Fail(missing + " not found");
        return false;
    }
    // A pipe or a device: the burner refuses it and lists it with the files it left out.
    for (const std::string& path : special)
        zel.AddFile("\\", path, false);
    std::error_code ec;
    if (fs::exists(o.output, ec))
        LeaveOut(root, o.output);
    return true;
}

int MakeIso(const Options& o) {
    TZelBurner zel;
    zel.ClearImage(65535, 8191);
    zel.IdVolume = o.label;
    zel.JolietFileSystem = !o.noJoliet;
    TDataTreeOptions tree;
    if (const std::string problem = TreeOptions(o.noRockRidge, o.keepOwners, o.links, tree); !problem.empty())
        return Fail(problem);
    ApplyTreeOptions(zel, tree);
    // A disc dated 1899 is no use to anyone: the image carries the moment it was made.
    zel.DateCreation = zel.DateModification = NowDateTime();
    if (!o.boot.empty()) {
        zel.BootEmulation = o.bootNoEmulation ? TBootEmulation::NoEmulation : TBootEmulation::Auto;
        zel.BootLoadSectors = o.bootLoadSize;
        // A disc that claims to boot and does not is refused before anything is read.
        const TBootEntry entry = ExamineBootImage(o.boot, zel.BootEmulation, zel.BootLoadSectors);
        if (!entry.Error.empty())
            return Fail(entry.Error);
        zel.Bootable = true;
        zel.BootImage = o.boot;
    }

    const auto scanStart = Clock::now();
    TFolder root;
    if (!Compile(root, zel, o))
        return 1;
    const double scanSeconds = SecondsSince(scanStart);
    const auto transferStart = Clock::now();
    TScanCallbacks quiet;
    TransferToBurner(zel, "\\", root, quiet);
    const double transferSeconds = SecondsSince(transferStart);
    // The compilation has served its purpose; its memory goes back to the system before the
    // header and the read-ahead need theirs.
    root.Clear();
    ::malloc_trim(0);
    // What the burner refused or renamed is listed before anything is written, as the application
    // shows it.
    zel.NameJolietTree();
    for (const std::string& line : LeftOutSummary(zel).Lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (const std::string label = IsoVolumeLabel(o.label); label != AsciiUpper(o.label)) {
        // The label as the user gave it, escaped where it would not print as it stands (a label of
        // escape bytes would otherwise drive the terminal).
        std::string given = QuotedName(o.label);
        if (given == o.label)
            given = "\"" + given + "\"";
        std::fprintf(stderr, "label %s is written as \"%s\" in the ISO 9660 volume descriptor\n",
                     given.c_str(), label.c_str());
    }
    if (zel.FileCount() == 0 && zel.DirectoryCount() == 0)
        return Fail("nothing to write");
    std::printf("added %d files in %d folders (scan %.3f s, image tree %.3f s)\n",
                zel.FileCount() - zel.DirectoryCount(), zel.DirectoryCount(), scanSeconds, transferSeconds);
    std::fflush(stdout);

    return WriteImageFile(zel, o.output, "mkiso");
}

CommandRegistration
    mkiso("mkiso", "write an ISO 9660 + Joliet image file of files and folders",
          [](CLI::App& sub) -> CommandRunner {
              auto o = std::make_shared<Options>();
              sub.add_option("-o,--output", o->output, "image file to write")->required();
              sub.add_option("--label", o->label, "volume label");
              AddBootOptions(sub, o->boot, o->bootNoEmulation, o->bootLoadSize);
              sub.add_flag("--no-joliet", o->noJoliet, "primary ISO 9660 tree only");
              AddRockRidgeOptions(sub, o->noRockRidge, o->keepOwners, o->links);
              sub.add_option("paths", o->paths, "files and folders to put into the image")->required();
              return [o] { return MakeIso(*o); };
          });

} // namespace
} // namespace vemor::cli
