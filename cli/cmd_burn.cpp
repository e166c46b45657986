// burn and burn-iso: a data disc of files and folders, or an image file sector for sector, with
// the stages and figures of the write window as text. Ctrl-C asks whether to abort.

#include "Burn.h"
#include "Command.h"
#include "Drive.h"
#include "JobRun.h"
#include "Progress.h"
#include "audio/CueBurner.h"
#include "drive/ASPI.h"
#include "drive/Media.h"
#include "isowriter/CDBC.h"
#include "isowriter/DiscCheck.h"
#include "isowriter/ISOBurner.h"
#include "model/FileSearch.h"
#include "model/Folder.h"
#include "model/Transfer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <poll.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace vemor::cli {
namespace {

// The settings the options dialog gives the data burner.
bool Configure(TZelBurner& zel, const std::string& speed, bool finalize, bool test) {
    // This is 4 MiB of cache. Every data burn and image burn goes through this function, so all of
    // them get the same cache size, OPC and per-track finalization.
    zel.SetCacheSize(4194304);
    zel.PerformOPC = true;
    zel.FinalizeTrack = true;
    zel.FinalizeDisc = finalize;
    zel.TestWrite = test;
    zel.WritePostGap = false;
    // With "max" no speed is set and the burner keeps its own. Any other text was already accepted
    // by SpeedProblem when the option was parsed, so stoi receives a number; for example, "16"
    // gives SetWriteSpeed(16).
    if (speed != "max")
        zel.SetWriteSpeed(static_cast<std::uint16_t>(std::stoi(speed)));
    // Every path shown here returns true. Callers chain this call after OpenDrive with ||, so a
    // failed open skips the configuration.
    return true;
}

// The compilation of the paths, handed to the burner folder by folder; "" when the image holds it.
// What was left out or renamed is listed before anything is written.
std::string AddPaths(TZelBurner& zel, const BurnOptions& o, TBurnJobControl& job) {
    // The tree is first built apart from the burner, so a missing path stops the command before
    // anything reaches zel.
    TFolder root;
    TScanCallbacks quiet;
    std::vector<std::string> special;
    // AddNamedPaths returns the name of the first path it could not find, or an empty string.
    // Paths that are neither files nor folders are collected in special instead of going into
    // root.
    if (const std::string missing =
            AddNamedPaths(root, o.paths, o.replace, special, quiet, ScanRules(o.links));
        !missing.empty())
        return missing + " not found";
    // A pipe or a device: the burner refuses it and lists it with the files it left out.
    for (const std::string& path : special)
        zel.AddFile("\\", path, false);
    // The whole scanned tree goes in below the burner's root "\\". TransferToBurner gets the same
    // quiet callbacks as the scan, so neither step prints anything.
    TransferToBurner(zel, "\\", root, quiet);
    // Joliet naming runs only after every file, including the special ones added above, is in the
    // burner.
    zel.NameJolietTree();
    // The summary is read from the burner after naming, so it covers the refused special paths as
    // well as anything the transfer or naming dropped. Each line is passed to the job's messages.
    const TLeftOutSummary leftOut = LeftOutSummary(zel);
    for (const std::string& line : leftOut.Lines)
        job.Message(line, true);
    return {};
}

// The image file looked at before the drive is touched: refused when it cannot be burned (a pipe
// or a device, which would block the burn, or an empty file); a file that is no ISO 9660 image may
// still be wanted and is burned after a warning. Its size in sectors, or -1 when refused.
std::int64_t CheckedImageSectors(const std::string& file) {
    // The file is checked on its own, before any drive is opened, so a refused file never claims
    // the drive.
    const TImageFileCheck check = CheckImageFile(file);
    if (!check.Error.empty()) {
        std::fprintf(stderr, "vemor-cli burn-iso: %s\n", check.Error.c_str());
        return -1;
    }
    if (!check.Iso9660)
        std::fprintf(stderr,
                     "warning: %s is not an ISO 9660 image (no volume descriptor at sector 16); "
                     "it is burned as it is\n",
                     file.c_str());
    // The size is rounded up to whole 2048-byte sectors. For example, 4096 bytes gives 2 sectors,
    // and 4097 bytes gives (4097 + 2047) / 2048 = 3 sectors.
    return (check.Size + 2047) / 2048;
}

// Runs burn-iso: the signal handling is set up, the image is checked, then the drive is opened and
// configured. The burn itself is handed to RunBurnJob as an image job.
int BurnIso(const BurnOptions& o) {
    CatchSignals();
    // front() always has an element, because the option is required and takes exactly one value.
    const std::string& file = o.paths.front();
    if (CheckedImageSectors(file) < 0)
        return 1;
    // RunBurnJob takes both a data burner and a cue burner, so a cue burner is built even though
    // this job writes an image.
    TZelBurner zel;
    TCueBurner cue;
    if (!OpenDrive(zel, o.drive) || !Configure(zel, o.speed, o.finalize, o.test))
        return 1;
    TBurnJobSettings job;
    job.Kind = TBurnKind::Image;
    job.ImageFile = file;
    job.EraseFirst = o.erase;
    job.Verify = o.verify;
    return RunBurnJob(zel, cue, std::move(job));
}

// The data burn fills the burner lazily. The compilation is built only when RunBurnJob calls Fill,
// and Fill returns an empty string or the text of the problem.
CommandRegistration burn("burn", "burn files and folders as a data disc (ISO 9660 + Joliet)",
                         [](CLI::App& sub) -> CommandRunner {
                             // The options are shared between the setup lambda, the runner and the
                             // Fill closure, so all three see the values CLI11 parsed.
                             auto o = std::make_shared<BurnOptions>();
                             AddDataBurnOptions(sub, *o);
                             sub.add_option("paths", o->paths, "files and folders to burn")->required();
                             return [o] {
                                 TBurnJobSettings job;
                                 job.Fill = [o](TZelBurner& zel, TBurnJobControl& control) {
                                     return AddPaths(zel, *o, control);
                                 };
                                 return BurnData(*o, "burn", std::move(job));
                             };
                         });

CommandRegistration
    burnIso("burn-iso", "burn an image file onto a blank disc, sector for sector",
            [](CLI::App& sub) -> CommandRunner {
                auto o = std::make_shared<BurnOptions>();
                AddDriveOptions(sub, *o);
                // expected(1) makes CLI11 refuse a second file, which keeps paths.front() in
                // BurnIso the only image.
                sub.add_option("file", o->paths, "the .iso image file")->required()->expected(1);
                return [o] { return BurnIso(*o); };
            });

} // namespace

// These are the options shared by burn-iso and the data burns. The --speed check is the one that
// lets Configure call stoi without a guard.
void AddDriveOptions(CLI::App& sub, BurnOptions& o) {
    AddDriveOption(sub, o.drive);
    sub.add_option("--speed", o.speed,
                   "write speed in multiples of CD speed, 1 to 999 (the burn says when the disc takes "
                   "another), or max")
        ->check([](const std::string& s) { return SpeedProblem(s); });
    sub.add_flag(
        "--finalize", o.finalize,
        "close the disc: no further session (a DVD-R DL, and a DVD-R or DVD-RW written with --dao, is "
        "always closed)");
    sub.add_flag("--erase", o.erase, "erase a rewritable disc first");
    sub.add_flag("--test", o.test, "simulate the write (laser off; CD-R/RW and DVD-R/RW only, none on BD)");
    sub.add_flag("--verify", o.verify,
                 "read the disc back after writing and compare it with what was written");
}

void AddBootOptions(CLI::App& sub, std::string& boot, bool& noEmulation, std::uint16_t& loadSize) {
    sub.add_option(
        "--boot", boot,
        "El Torito boot image: a floppy of 1.2, 1.44 or 2.88 MB, a hard disk with one partition, or "
        "with --boot-no-emulation a boot loader");
    sub.add_flag("--boot-no-emulation", noEmulation, "load the boot image as it is, emulating no disk");
    sub.add_option("--boot-load-size", loadSize,
                   "with --boot-no-emulation: 512-byte sectors the BIOS loads (default 4)")
        ->check(CLI::Range(1, 65535));
}

// Adds the full option set of a data burn: the drive options, then the label, boot, import, DAO,
// replace and Rock Ridge options.
void AddDataBurnOptions(CLI::App& sub, BurnOptions& o) {
    AddDriveOptions(sub, o);
    sub.add_option("--label", o.label, "volume label");
    AddBootOptions(sub, o.boot, o.bootNoEmulation, o.bootLoadSize);
    sub.add_flag("--import", o.import, "carry the disc's last session over into the new one");
    sub.add_flag("--dao", o.dao,
                 "DVD-R and DVD-RW: write disc at once and close the disc, instead of adding a session "
                 "incrementally");
    sub.add_flag("--replace", o.replace,
                 "a file given again replaces the file of that name (with --import: the disc's file; the "
                 "earlier session keeps the old one)");
    AddRockRidgeOptions(sub, o.noRockRidge, o.keepOwners, o.links);
}

void AddRockRidgeOptions(CLI::App& sub, bool& noRockRidge, bool& keepOwners, std::string& links) {
    sub.add_flag("--no-rock-ridge", noRockRidge,
                 "leave out the Rock Ridge names, modes, owners and times Linux readers show");
    sub.add_flag("--keep-owners", keepOwners,
                 "write owners and permissions exactly (for backups); by default owner 0 and "
                 "everything readable by everyone");
    sub.add_option("--links", links,
                   "symbolic links: follow (default; a link to a file inside the folders given is a copy "
                   "of it; a link to a folder inside them, or to anything outside them, is stored as a "
                   "link, or left out and listed with --no-rock-ridge), store (every link as a link, "
                   "which Rock Ridge readers show; the Joliet tree, which has no links, leaves them out) "
                   "or follow-all (a copy of what each link points to, wherever it leads, each folder "
                   "once). /proc, /sys and /dev are never entered")
        ->check(CLI::IsMember({"follow", "store", "follow-all"}));
}

// Turns the three link and Rock Ridge options into tree settings, and returns an error text for a
// combination that cannot be written. "follow" and "follow-all" both give TLinkMode::Follow; how
// far a link is followed is set separately by ScanRules.
std::string TreeOptions(bool noRockRidge, bool keepOwners, const std::string& links, TDataTreeOptions& tree) {
    tree.RockRidge = !noRockRidge;
    tree.KeepOwners = keepOwners;
    tree.Links = links == "store" ? TLinkMode::Store : TLinkMode::Follow;
    // The setting is kept even on error. For example, --no-rock-ridge --links store sets RockRidge
    // false and Links Store, and the returned text then stops BurnData.
    if (noRockRidge && tree.Links == TLinkMode::Store)
        return "--links store needs Rock Ridge: only its entries can hold a link";
    return {};
}

TScanRules ScanRules(const std::string& links) {
    TScanRules rules;
    // Only "follow-all" lets the scan leave the given folders. Both "follow" and "store" give
    // TLinks::Inside.
    rules.Links = links == "follow-all" ? TScanRules::TLinks::All : TScanRules::TLinks::Inside;
    return rules;
}

// Copies the tree settings onto the burner field by field. Nothing is checked here, because
// TreeOptions has already refused the Store-without-Rock-Ridge case.
void ApplyTreeOptions(TZelBurner& zel, const TDataTreeOptions& tree) {
    zel.RockRidge = tree.RockRidge;
    zel.KeepOwners = tree.KeepOwners;
    zel.Links = tree.Links;
}

// Runs a data burn with Fill already set by the caller. The option conflicts are checked first, so
// a refused combination exits 1 before the signal handling is set up and before the drive is
// opened.
int BurnData(const BurnOptions& o, const std::string& command, TBurnJobSettings job) {
    if (o.import && o.erase) {
        std::fprintf(stderr,
                     "vemor-cli %s: --import keeps the disc's files, --erase removes them: choose one\n",
                     command.c_str());
        return 1;
    }
    // TreeOptions writes into job.Tree, so the job carries the Rock Ridge and link settings into
    // RunBurnJob.
    if (const std::string problem = TreeOptions(o.noRockRidge, o.keepOwners, o.links, job.Tree);
        !problem.empty()) {
        std::fprintf(stderr, "vemor-cli %s: %s\n", command.c_str(), problem.c_str());
        return 1;
    }
    CatchSignals();
    TZelBurner zel;
    TCueBurner cue;
    if (!OpenDrive(zel, o.drive) || !Configure(zel, o.speed, o.finalize, o.test))
        return 1;
    zel.DiscAtOnce = o.dao;
    zel.IdVolume = o.label;
    zel.ReplaceFile = o.replace;
    // Both dates come from a single NowDateTime call, so they are equal.
    zel.DateCreation = zel.DateModification = NowDateTime();
    if (!o.boot.empty()) {
        zel.BootEmulation = o.bootNoEmulation ? TBootEmulation::NoEmulation : TBootEmulation::Auto;
        zel.BootLoadSectors = o.bootLoadSize;
        // The image is examined with the emulation and load size just set. An error ends the
        // command before Bootable is set, so the burner is never left marked bootable with a
        // refused image.
        const TBootEntry entry = ExamineBootImage(o.boot, zel.BootEmulation, zel.BootLoadSectors);
        if (!entry.Error.empty()) {
            std::fprintf(stderr, "vemor-cli %s: %s\n", command.c_str(), entry.Error.c_str());
            return 1;
        }
        zel.Bootable = true;
        zel.BootImage = o.boot;
    }
    job.ImportLastSession = o.import;
    job.EraseFirst = o.erase;
    job.Verify = o.verify;
    return RunBurnJob(zel, cue, std::move(job));
}

} // namespace vemor::cli
