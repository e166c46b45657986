// vemor-vdisc: puts discs into the virtual recorders, takes them out, shows them and exports
// what was burned onto them.

#include "vdrive/DriveSet.h"
#include "vdrive/Export.h"

#include <CLI/CLI.hpp>
#include <csignal>
#include <filesystem>
#include <iostream>

using namespace vemor::vdrive;

namespace {

// The drive named on the command line, or nullptr after a line on stderr. `replacing`: the
// command puts in or takes out the disc, so that a drive without a folder yet is no news (a
// damaged disc still is).
VirtualDrive* Pick(DriveSet& set, const std::string& name, bool replacing) {
    VirtualDrive* drive = set.Find(name);
    if (!drive) {
        std::cerr << "vemor-vdisc: no drive \"" << name << "\"\n";
        return nullptr;
    }
    std::error_code ec;
    const bool noFolder = !std::filesystem::exists(drive->Folder(), ec);
    if (auto error = drive->LoadError(); !error.empty() && !(replacing && noFolder))
        std::cerr << "vemor-vdisc: " << error << "; the drive has no medium\n";
    return drive;
}

int List(DriveSet& set) {
    for (std::size_t i = 0; i < set.Count(); ++i) {
        VirtualDrive& d = set.At(i);
        char letter = DriveSet::LetterOf(i);
        auto m = d.CurrentMedium();
        std::cout << d.Config().name << " " << (letter ? std::string(1, letter) + ":" : std::string("?:"))
                  << " " << i / 8 << ":" << i % 8 << ":0 " << (m ? m->Info().name : "none");
        if (m)
            std::cout << " "
                      << (m->finalized || m->Info().rom ? "finalised"
                          : m->IsBlank()                ? "blank"
                                                        : "appendable");
        if (d.TrayOpen())
            std::cout << " (tray open)";
        std::cout << "\n";
        if (auto error = d.LoadError(); !error.empty())
            std::cerr << "vemor-vdisc: " << error << "\n";
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // Past the file size limit (ulimit -f) a write fails with EFBIG and is reported, not a signal.
    std::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"Puts discs into Vemor's virtual recorders and gets them out again"};
    app.require_subcommand(1);
    std::string driveName, type, file, out;
    std::int32_t capacity = 0;
    int session = 0;

    auto* list = app.add_subcommand("list", "One drive a line: name, letter, address, medium, tray");
    auto* insert = app.add_subcommand("insert", "Insert a blank disc, or a pressed one made from an .iso");
    insert->add_option("drive", driveName)->required();
    insert
        ->add_option("type", type,
                     "cd-r, cd-rw, dvd-r, dvd-rw, dvd+r, dvd+rw, dvd-ram, dvd+r-dl, dvd-r-dl, bd-r, bd-re, "
                     "cd-rom, dvd-rom")
        ->required();
    insert->add_option("image", file, "the .iso of a cd-rom or dvd-rom");
    insert->add_option("--capacity", capacity, "blocks (a 74-minute CD-R has 332850)");
    std::string size;
    insert->add_option("--size", size, "GB: 25, 50 or 100 for bd-r and bd-re; 8.5 for dvd+r-dl and dvd-r-dl")
        ->excludes("--capacity");
    bool force = false;
    insert->add_flag("--force", force, "replace a disc that holds a recording (the recording is lost)");
    auto* eject = app.add_subcommand("eject", "Take the disc out (its recording is gone)");
    eject->add_option("drive", driveName)->required();
    auto* status = app.add_subcommand("status", "Medium, sessions, tracks and addresses");
    status->add_option("drive", driveName)->required();
    auto* image = app.add_subcommand("export-image", "Data blocks at their LBAs, 2048 bytes each");
    image->add_option("drive", driveName)->required();
    image->add_option("out", out)->required();
    image->add_option("--session", session, "only sessions 1 to N (the disc as it was after session N)");
    auto* audio = app.add_subcommand("export-audio", "trackNN.wav per audio track plus disc.cue/disc.bin");
    audio->add_option("drive", driveName)->required();
    audio->add_option("dir", out)->required();
    CLI11_PARSE(app, argc, argv);

    auto set = DriveSet::FromEnvironment();
    if (!set->Config().error.empty()) {
        std::cerr << "vemor-vdisc: " << set->Config().error << "\n";
        return 1;
    }
    if (list->parsed())
        return List(*set);
    VirtualDrive* drive = Pick(*set, driveName, insert->parsed() || eject->parsed());
    if (!drive)
        return 1;
    std::string error;
    bool ok = true;
    // A disc that another program has claimed is being burned or erased: taking it out or putting
    // another in its place would pull it from under that program.
    if ((insert->parsed() || eject->parsed()) && drive->ClaimedElsewhere()) {
        std::cerr << "vemor-vdisc: " << drive->Config().name
                  << " is claimed by another program (a burn or an erase is running on it): wait until it "
                     "ends\n";
        return 1;
    }
    if (insert->parsed()) {
        auto kind = KindFromToolName(type);
        if (!kind) {
            std::cerr << "vemor-vdisc: unknown disc type \"" << type << "\"\n";
            return 2;
        }
        if (!size.empty()) {
            // The sizes discs are sold in: a BD of one, two or four layers, a double-layer DVD.
            const bool bd = InfoOf(*kind).bd;
            const bool dl = *kind == MediumKind::DVDPlusRDL || *kind == MediumKind::DVDRDL;
            if (bd && (size == "25" || size == "50" || size == "100"))
                capacity = BdCapacity(std::stoi(size));
            else if (dl && size == "8.5")
                capacity = InfoOf(*kind).defaultCapacity;
            else {
                std::cerr << "vemor-vdisc: a " << InfoOf(*kind).name << " does not come in " << size
                          << " GB\n";
                return 2;
            }
        }
        if (InfoOf(*kind).rom != !file.empty()) {
            std::cerr << "vemor-vdisc: "
                      << (file.empty() ? "a pressed disc needs an image"
                                       : "only cd-rom and dvd-rom take an image")
                      << "\n";
            return 2;
        }
        // A recorded disc is somebody's burn: it is thrown away only when asked (a pressed one is
        // a copy of its image and goes without a word).
        if (const auto current = drive->CurrentMedium();
            current && !current->IsBlank() && !current->Info().rom && !force) {
            std::cerr << "vemor-vdisc: " << drive->Config().name
                      << " holds a recorded disc: eject it first, or insert with --force to replace it\n";
            return 1;
        }
        ok = file.empty() ? drive->InsertBlank(*kind, capacity, error)
                          : drive->InsertImage(*kind, file, error);
    } else if (eject->parsed()) {
        drive->Eject();
    } else if (status->parsed()) {
        std::cout << "drive: " << drive->Config().name << "\n" << DescribeDisc(*drive);
    } else if (image->parsed()) {
        ok = ExportImage(*drive, out, session, error);
    } else if (audio->parsed()) {
        ok = ExportAudio(*drive, out, error);
    }
    if (!ok) {
        std::cerr << "vemor-vdisc: " << error << "\n";
        return 1;
    }
    return 0;
}
