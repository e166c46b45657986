// Drive commands: list the drives, show the inserted disc, erase it, open and close the tray.

#include "Command.h"
#include "Drive.h"
#include "JobRun.h"
#include "drive/ASPI.h"
#include "drive/DriveLists.h"
#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "drive/PassThrough.h"
#include "isowriter/DiscCheck.h"
#include "job/BurnTexts.h"
#include "job/CloseSession.h"
#include "job/KeepAwake.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <string>
#include <thread>

namespace vemor::cli {
namespace {

// Set by the erase command's SIGINT and SIGTERM handlers, and consumed by its polling loop through
// exchange(false), so each signal is seen once.
std::atomic<bool> eraseInterrupted{false};

// The drive for one command alone, from its first command to its last: a command that erases,
// closes or moves the disc while another program burns on the drive would spoil that burn, so it
// is refused instead, as a second burn is.
class TCommandClaim {
public:
    explicit TCommandClaim(TSCSIDevice& device) : device_(device) {}
    // The drive is released on every exit once a claim object exists, including the early returns
    // after a failed Take or a failed command.
    ~TCommandClaim() { device_.ReleaseDrive(); }
    TCommandClaim(const TCommandClaim&) = delete;
    TCommandClaim& operator=(const TCommandClaim&) = delete;
    // Claims the drive and, on refusal, prints the device's LastError under the command's name.
    // The caller returns 1 when this gives false.
    bool Take(const char* command) {
        if (device_.ClaimDrive())
            return true;
        std::fprintf(stderr, "vemor-cli %s: %s\n", command, device_.LastError.c_str());
        return false;
    }

private:
    TSCSIDevice& device_;
};

CommandRegistration drives("drives", "list the CD/DVD drives", [](CLI::App&) -> CommandRunner {
    return [] {
        TSCSIDevice device;
        // When the pass-through layer cannot be set up, TellLockedDrives gets the first chance to
        // explain. The generic message is printed only when it reports nothing, and both paths
        // exit 1.
        if (!device.InitializeASPI(true)) {
            if (!TellLockedDrives())
                std::fprintf(stderr, "no drive access: neither a CD/DVD drive nor %s was found\n",
                             ASPILibraryFile);
            return 1;
        }
        std::printf("layer: %s\n", ActiveLayerName().c_str());
        for (const std::string& line : device.DeviceList)
            std::printf("%s\n", line.c_str());
        // A drive this user may not open is listed with what to do, not left out.
        for (const TLockedDrive& locked : LockedDriveNodes())
            std::printf("%s: cannot be opened: %s\n", locked.Path.c_str(), locked.Reason.c_str());
        return 0;
    };
});

// Joins the entries FillSpeedBox produces with ", ", for example two items "a" and "b" become "a,
// b". The selected index is filled but not used.
std::string SpeedList(TSCSIDevice& device) {
    std::vector<std::string> items;
    int selected = 0;
    FillSpeedBox(device, items, selected);
    std::string text;
    for (const std::string& item : items)
        text += (text.empty() ? "" : ", ") + item;
    return text;
}

// What the disc's status means for the next burn, in words.
std::string DiscStateText(const TDiscState& state) {
    if (state.Overwritable)
        return state.Status == 0 ? "blank" : "written in place: a burn grows or replaces what it holds";
    if (HasUnfinishedSession(state))
        return "the last session is open (" + std::to_string(state.Sessions) +
               (state.Sessions == 1 ? " session" : " sessions") +
               "), as an interrupted burn leaves it: readers find nothing of it and no burn can follow "
               "until it is closed. Close it with 'vemor-cli close-session'" +
               (state.Erasable ? ", or erase the disc" : "");
    switch (state.Status) {
    case 0:
        return "blank";
    case 1:
        return "appendable: every session closed, the disc takes another one ('vemor-cli burn --import' "
               "keeps its files)";
    case 2:
        return std::string("closed (finalized): nothing more can be written on it") +
               (state.Erasable ? " until it is erased" : "");
    // Any status other than 0, 1 and 2 falls here.
    default:
        return "in a state the drive cannot write to";
    }
}

CommandRegistration discInfo("disc-info", "show the drive and the disc in it",
                             [](CLI::App& sub) -> CommandRunner {
                                 auto drive = std::make_shared<std::string>();
                                 AddDriveOption(sub, *drive);
                                 return [drive] {
                                     TSCSIDevice device;
                                     if (!OpenDrive(device, *drive))
                                         return 1;
                                     std::printf("drive: %s\n", device.DeviceID.c_str());
                                     std::printf("description: %s\n", device.DeviceDescription.c_str());
                                     std::printf("capabilities: %05X\n", device.Capabilities);
                                     std::printf("max write speed: %u\n", device.DeviceMaxWriteSpeed);
                                     std::printf("max read speed: %u\n", device.DeviceMaxReadSpeed);
                                     TDisc disc;
                                     // GetDiscInfo fills disc and also device.Disc. The ready flag
                                     // is read from the device.
                                     device.GetDiscInfo(disc);
                                     std::printf("ready: %s\n", device.Disc.Ready ? "yes" : "no");
                                     // With no disc ready, only the drive lines and "ready: no"
                                     // are printed, and the exit code is still 0.
                                     if (!device.Disc.Ready)
                                         return 0;
                                     const int media = device.GetMediaType();
                                     std::printf("media: %d %s\n", media, MediaName(media));
                                     std::printf("disc name: %s\n", disc.MediaName.c_str());
                                     std::printf("profile: %04X\n", disc.Profile);
                                     std::printf("disc status: %u\n", disc.DiscStatus);
                                     TDiscState state;
                                     // ReadDiscState returns an error text. The state line is
                                     // printed only when that text is empty, and the other lines
                                     // follow in either case.
                                     if (ReadDiscState(device, state).empty())
                                         std::printf("state: %s\n", DiscStateText(state).c_str());
                                     std::printf("erasable: %s\n", disc.Erasable ? "yes" : "no");
                                     std::printf("first session: %u\n", disc.FirstSession);
                                     std::printf("last session: %u\n", disc.LastSession);
                                     std::printf("capacity: %u\n", disc.Capacity);
                                     std::printf("blocks: %u\n", disc.Blocks);
                                     std::printf("block length: %u\n", disc.BlockLength);
                                     std::printf("disc capacity: %u\n", device.GetDiscCapacity());
                                     std::printf("free blocks: %u\n", device.GetFreeBlocks());
                                     std::printf("write speeds: %s\n", SpeedList(device).c_str());
                                     return 0;
                                 };
                             });

CommandRegistration
    erase("erase", "erase a rewritable disc (quick unless --full)", [](CLI::App& sub) -> CommandRunner {
        auto drive = std::make_shared<std::string>();
        auto full = std::make_shared<bool>(false);
        AddDriveOption(sub, *drive);
        sub.add_flag("--full", *full, "blank the whole disc");
        return [drive, full] {
            TSCSIDevice device;
            if (!OpenDrive(device, *drive))
                return 1;
            TCommandClaim claim(device);
            if (!claim.Take("erase"))
                return 1;
            // The device's debug messages go to standard error, so they do not mix with the
            // progress on standard output.
            device.OnDebugMessage = [](void*, const std::string& msg, std::uint8_t) {
                std::fprintf(stderr, "%s\n", msg.c_str());
            };
            // The value stays -1 until OnEraseDone runs, then becomes 0 or 1.
            std::atomic<int> outcome{-1};
            device.OnEraseDone = [&outcome](void*, bool withError) { outcome = withError ? 1 : 0; };
            // The erase closes the tray itself; the disc has to be seen before that to be judged.
            device.StartStopUnit(false);
            // The second test gives a drive that reports the tray change on its first answer one
            // more try. The command gives up only after two failures.
            if (!device.TestUnitReady() && !device.TestUnitReady()) { // the first may report the change
                std::fprintf(stderr, "the drive is not ready%s%s\n", device.LastError.empty() ? "" : ": ",
                             device.LastError.c_str());
                return 1;
            }
            if (!device.IsErasable()) {
                std::fprintf(stderr, "the disc is not rewritable\n");
                return 1;
            }
            const TKeepAwake awake("Erasing a disc");
            if (!awake.Held())
                std::fprintf(stderr, "%s\n", awake.Warning().c_str());
            // Erase(0) is the full blank and Erase(1) the quick one, following --full.
            if (!device.Erase(*full ? 0 : 1)) {
                std::fprintf(stderr, "erase failed%s%s\n", device.LastError.empty() ? "" : ": ",
                             device.LastError.c_str());
                return 1;
            }
            int shown = -1;
            eraseInterrupted.store(false);
            // The previous handlers are saved and restored after the wait, so the interrupt
            // handling is changed only while the erase is polled.
            auto previous = std::signal(SIGINT, [](int) { eraseInterrupted.store(true); });
            auto previousTerm = std::signal(SIGTERM, [](int) { eraseInterrupted.store(true); });
            bool abandoned = false;
            while (device.Erasing()) {
                // Only the first interrupt abandons the wait. Later ones are consumed by
                // exchange(false) and ignored, because abandoned is already true.
                if (eraseInterrupted.exchange(false) && !abandoned) {
                    std::fprintf(stderr, "%s\n", EraseCannotStop);
                    device.AbandonEraseWait();
                    abandoned = true;
                }
                const int progress = device.EraseProgress();
                if (progress != shown)
                    std::printf("erasing: %d%%\n", shown = progress);
                std::fflush(stdout);
                // The loop polls every 250 ms, so each progress value that differs from the last
                // shown one is printed once, as the polling sees it.
                std::this_thread::sleep_for(std::chrono::milliseconds(250));
            }
            device.WaitForEraseEnd();
            std::signal(SIGINT, previous);
            std::signal(SIGTERM, previousTerm);
            if (abandoned) {
                std::fprintf(stderr, "aborted: %s\n", Lines(EraseLeftRunningText).c_str());
                return 1;
            }
            // The test catches both an erase reported with an error (1) and one whose end was
            // never reported (-1).
            if (outcome != 0) {
                std::fprintf(stderr, "the erase did not finish\n");
                return 1;
            }
            std::printf("erasing: 100%%\nerased\n");
            return 0;
        };
    });

CommandRegistration
    closeSession("close-session",
                 "close the last session a burn left open (an interrupted burn), so that the disc can be "
                 "continued with burn --import",
                 [](CLI::App& sub) -> CommandRunner {
                     auto drive = std::make_shared<std::string>();
                     AddDriveOption(sub, *drive);
                     return [drive] {
                         TSCSIDevice device;
                         if (!OpenDrive(device, *drive))
                             return 1;
                         // The same close as the window's Close Session, from the claim to the release.
                         const TCloseSessionResult closed = CloseUnfinishedSession(device);
                         if (!closed.Problem.empty()) {
                             std::fprintf(stderr, "vemor-cli close-session: %s\n", closed.Problem.c_str());
                             return 1;
                         }
                         if (!closed.Closed) {
                             std::printf("the disc has no unfinished session: nothing to close\n");
                             return 0;
                         }
                         if (const std::string padded = PaddingText(closed); !padded.empty())
                             std::printf("%s\n", padded.c_str());
                         std::printf("session closed\n");
                         return 0;
                     };
                 });

// Builds the eject and load runners. StartStopUnit(true) opens the tray and StartStopUnit(false)
// closes it, after this command has claimed the drive.
CommandRunner TrayRunner(const std::shared_ptr<std::string>& drive, bool eject) {
    return [drive, eject] {
        TSCSIDevice device;
        if (!OpenDrive(device, *drive))
            return 1;
        TCommandClaim claim(device);
        if (!claim.Take(eject ? "eject" : "load"))
            return 1;
        // The claim locks the tray as well; this command is the one that may open it.
        device.PreventAllowRemoval(true);
        if (!device.StartStopUnit(eject)) {
            std::fprintf(stderr, "%s failed%s%s\n", eject ? "eject" : "load",
                         device.LastError.empty() ? "" : ": ", device.LastError.c_str());
            return 1;
        }
        return 0;
    };
}

// eject and load differ only in the bool passed to TrayRunner.
CommandRegistration eject("eject", "open the drive's tray", [](CLI::App& sub) -> CommandRunner {
    auto drive = std::make_shared<std::string>();
    AddDriveOption(sub, *drive);
    return TrayRunner(drive, true);
});

CommandRegistration load("load", "close the drive's tray", [](CLI::App& sub) -> CommandRunner {
    auto drive = std::make_shared<std::string>();
    AddDriveOption(sub, *drive);
    return TrayRunner(drive, false);
});

} // namespace
} // namespace vemor::cli
