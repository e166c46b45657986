// End to end through the real loading path: the program folder's libwnaspi32.so (the virtual
// recorder) found by LoadASPILayer on a machine without optical drives, then discovery,
// selection and the information queries against discs the test puts into its drives.

#include "drive/ASPI.h"
#include "drive/DriveLists.h"
#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "drive/PassThrough.h"
#include "tests/OpticalDrive.h"
#include "tests/drive/FakePassThrough.h"
#include "vdrive/Config.h"
#include "vdrive/Medium.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <numeric>
#include <thread>
#include <unistd.h>

using namespace vemor;
namespace fs = std::filesystem;
namespace vd = vemor::vdrive;

namespace {

enum class Recording { TrackAtOnce, DiscAtOnce, Overwrite };

class VirtualRecorder : public ::testing::Test {
protected:
    test::VirtualRecorderOnly onlyRecorder;
    fs::path folder;
    TSCSIDevice* device = nullptr;

    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "vemor-drive-e2e-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        ::setenv("VEMOR_VDRIVE_DIR", folder.c_str(), 1);
        const char* bin = std::getenv("VEMOR_BIN_DIR");
        SetProgramFolder(bin && *bin ? bin : VEMOR_PROGRAM_FOLDER);
        ShutdownASPILayer();
    }
    void TearDown() override {
        delete device;
        CurrentMediaType = mtUnknown;
        ShutdownASPILayer();
        SetProgramFolder("");
        ::unsetenv("VEMOR_VDRIVE_DIR");
        if (!folder.empty())
            fs::remove_all(folder);
    }

    // Drives with short blank and format times, so that erasing ends within the test.
    void Configure(int count, std::uint32_t blankMs = 300,
                   const std::function<void(vd::DriveConfig&)>& tweak = {}) {
        std::vector<vd::DriveConfig> drives(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            drives[i].name = "vdrive" + std::to_string(i);
            drives[i].product = "RECORDER " + std::to_string(i);
            drives[i].blankMinimalMs = blankMs;
            drives[i].blankFullMs = 2 * blankMs;
            drives[i].formatMs = blankMs + 100;
            if (tweak)
                tweak(drives[i]);
        }
        std::string error;
        ASSERT_TRUE(vd::SaveConfig(folder, drives, error)) << error;
    }
    void Insert(const std::optional<vd::MediumKind>& kind, int drive = 0) {
        vd::DiscStore store(folder / ("vdrive" + std::to_string(drive)));
        fs::create_directories(store.Folder());
        std::string error;
        if (!kind)
            store.Remove();
        else
            ASSERT_TRUE(store.Save(vd::Medium::Blank(*kind, 0), error)) << error;
    }
    // Puts another disc into the open drive; the drive reports the change once.
    void Change(const std::optional<vd::MediumKind>& kind) {
        Insert(kind);
        device->TestUnitReady();
    }
    std::optional<vd::Medium> Stored(int drive = 0) {
        std::string error;
        return vd::DiscStore(folder / ("vdrive" + std::to_string(drive))).Load(error);
    }
    // Writes `blocks` blocks of 5Ah at the disc's next writable address the way the writers do
    // and closes what the method closes: a track and a session, or (disc at once) the disc.
    void Burn(int code, Recording how, std::uint32_t blocks) {
        // A CD track holds at least 300 blocks; writers pad a shorter one.
        if (code == mtCDR || code == mtCDRW)
            blocks = std::max(blocks, 304u);
        device->FinalizeDisc = false;
        CurrentMediaType = code;
        if (how != Recording::Overwrite) {
            ASSERT_TRUE(device->SetWriteParameters(false, false, static_cast<std::uint16_t>(code)))
                << device->LastError;
        }
        ASSERT_TRUE(device->ReadTrackInformation(code >= mtDVDROM ? 1 : 0xFF)) << device->LastError;
        std::uint32_t lba = device->TrackInfoField(tiNextWritable);
        if (how == Recording::DiscAtOnce) {
            ASSERT_TRUE(device->ReserveTrack(blocks)) << device->LastError;
        }
        std::vector<std::uint8_t> data(16 * 2048, 0x5A);
        for (std::uint32_t done = 0; done < blocks; done += 16, lba += 16)
            ASSERT_TRUE(
                device->Write10(lba, 16, FlagsOut, data.data(), static_cast<std::uint32_t>(data.size())))
                << device->LastError;
        ASSERT_TRUE(device->SynchronizeCache(60000, false)) << device->LastError;
        if (how == Recording::Overwrite)
            return;
        ASSERT_TRUE(device->CloseLastTrack(false)) << device->LastError;
        if (how == Recording::TrackAtOnce) {
            ASSERT_TRUE(device->CloseTrackSession(false, false, false)) << device->LastError;
        }
    }
    void Open() {
        ASSERT_TRUE(LoadASPILayer(true));
        ASSERT_EQ(ActiveLayerName(), "WNASPI32.DLL");
        device = new TSCSIDevice; // the transport is loaded, so it scans at once
        device->SleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50)); };
        ASSERT_FALSE(device->DeviceList.empty());
        device->SelectDevice(device->DeviceList.front());
        ASSERT_EQ(device->HostAdapter, 0);
    }
};

} // namespace

TEST_F(VirtualRecorder, LayerIsFoundInTheProgramFolderAndListsItsDrives) {
    Configure(2);
    Insert(vd::MediumKind::CDR, 0);
    Insert(vd::MediumKind::DVDPlusRW, 1);
    Open();
    EXPECT_EQ(device->DeviceList, (std::vector<std::string>{"0:0:0,V: VEMOR   RECORDER 0      1.00",
                                                            "0:1:0,W: VEMOR   RECORDER 1      1.00"}));
    EXPECT_EQ(device->AdapterCount, 1);
    EXPECT_EQ(device->DeviceDescription, "VEMOR    RECORDER 0       1.00");
    EXPECT_EQ(device->GetDriveLetter(), 'V');
    EXPECT_NE(device->Capabilities & 0x1F600u, 0u) << "a writer";

    EXPECT_TRUE(device->SelectDeviceByLetter('W'));
    EXPECT_EQ(device->DeviceID, "0:1:0 W:");
    EXPECT_EQ(device->GetMediaType(), mtDVDPlusRW);
    EXPECT_FALSE(device->SelectDeviceByLetter('X'));
    EXPECT_EQ(device->DeviceID, "0:1:0 W:") << "no drive there: the selection stays";

    EXPECT_TRUE(LoadASPILayer(true)) << "a second load keeps the layer";
    EXPECT_EQ(ActiveLayerName(), "WNASPI32.DLL");
}

// A recorder folder of the test's own, with one drive, and the program folder whose layer reaches
// it: what the machine tests below start from.
static void UseRecorderFolder(const char* prefix, fs::path& folder) {
    std::string pattern = (fs::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder = pattern;
    std::string error;
    ASSERT_TRUE(vd::SaveConfig(folder, {vd::DriveConfig{}}, error)) << error;
    ::setenv("VEMOR_VDRIVE_DIR", folder.c_str(), 1);
    const char* bin = std::getenv("VEMOR_BIN_DIR");
    SetProgramFolder(bin && *bin ? bin : VEMOR_PROGRAM_FOLDER);
}

// A machine with a recorder of its own, played by a stand-in kernel: the drive layer takes that
// drive over the program folder's layer, as it must for a user, and a test holding
// VirtualRecorderOnly reaches the virtual recorder all the same.
TEST(MachineWithADrive, TheTestsReachTheVirtualRecorderAllTheSame) {
    fs::path folder;
    ASSERT_NO_FATAL_FAILURE(UseRecorderFolder("vemor-own-drive", folder));
    const char* hideBefore = std::getenv(HideOpticalDrivesVariable);
    const std::string hiddenBefore = hideBefore ? hideBefore : "(not set)";

    test::FakePassThrough machine({test::FakeDrive{"/dev/sr0", TScsiAddress{0, 0, 0}}});
    ASSERT_TRUE(LoadASPILayer(true));
    EXPECT_EQ(ActiveLayerName(), SPTILayerName) << "the machine's own drive wins";
    {
        const test::VirtualRecorderOnly onlyRecorder;
        ASSERT_TRUE(LoadASPILayer(true));
        EXPECT_EQ(ActiveLayerName(), ASPILayerName);
        TSCSIDevice device;
        ASSERT_EQ(device.DeviceList.size(), 1u);
        EXPECT_NE(device.DeviceList.front().find(",V: VEMOR"), std::string::npos)
            << device.DeviceList.front();
        const char* hide = std::getenv(HideOpticalDrivesVariable);
        EXPECT_STREQ(hide, "1") << "the programs the test starts hide the machine's drives too";
    }
    EXPECT_EQ(&PassThroughOs(), &machine) << "the layer in use before is back";
    const char* hideAfter = std::getenv(HideOpticalDrivesVariable);
    EXPECT_EQ(hideAfter ? hideAfter : "(not set)", hiddenBefore);
    ShutdownASPILayer();
    SetProgramFolder("");
    ::unsetenv("VEMOR_VDRIVE_DIR");
    fs::remove_all(folder);
}

// A machine whose recorder this user may not open (outside the cdrom group), played by a stand-in
// kernel: the virtual recorder is not taken in its place, so a burn finds no drive instead of
// writing to a file and saying "done", and the drive is named with what to do, in the words
// `vemor-cli drives` uses. A drive that is not there for another reason does not count, and the
// tests, which hide the machine's drives, still reach the recorder.
TEST(MachineWithALockedDrive, TheVirtualRecorderIsNotTakenInItsPlace) {
    fs::path folder;
    ASSERT_NO_FATAL_FAILURE(UseRecorderFolder("vemor-locked-drive", folder));

    test::FakeDrive locked{"/dev/sr0", TScsiAddress{0, 0, 0}};
    locked.openable = false;
    test::FakeDrive gone{"/dev/sr0", TScsiAddress{0, 0, 0}};
    gone.openable = false;
    gone.openError = ENXIO;
    const struct {
        const char* name;
        std::vector<test::FakeDrive> drives;
        bool recorder;
    } cases[] = {
        {"a drive this user may not open", {locked}, false},
        {"a drive node that answers nothing", {gone}, true},
        {"no drive", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakePassThrough machine(c.drives);
        for (const bool sptiFirst : {true, false}) {
            ShutdownASPILayer();
            EXPECT_EQ(LoadASPILayer(sptiFirst), c.recorder);
            EXPECT_EQ(ActiveLayerName(), c.recorder ? ASPILayerName : "");
        }
        ShutdownASPILayer();
        TSCSIDevice device;
        EXPECT_EQ(device.InitializeASPI(true), c.recorder);
        EXPECT_EQ(device.DeviceList.empty(), !c.recorder);
        const std::vector<TLockedDrive> named = LockedDriveNodes();
        EXPECT_EQ(named.size(), c.recorder ? 0u : 1u);
        if (!named.empty()) {
            EXPECT_NE(named[0].Reason.find("sudo usermod -aG cdrom $USER"), std::string::npos)
                << named[0].Reason;
        }
        if (!c.recorder) {
            const test::VirtualRecorderOnly onlyRecorder;
            EXPECT_TRUE(LoadASPILayer(true))
                << "hidden, the machine's drive leaves the recorder to the tests";
            EXPECT_EQ(ActiveLayerName(), ASPILayerName);
        }
        ShutdownASPILayer();
    }
    SetProgramFolder("");
    ::unsetenv("VEMOR_VDRIVE_DIR");
    fs::remove_all(folder);
}

// The speed box of a BD lists the drive's write speeds from GET PERFORMANCE in BD multiples; a
// chosen one is the speed the drive then writes at.
TEST_F(VirtualRecorder, BdWriteSpeedsComeFromTheDrive) {
    Configure(1);
    Insert(vd::MediumKind::BDR);
    Open();
    EXPECT_EQ(device->WriteSpeedsKBs(), (std::vector<std::uint32_t>{35960, 26970, 17980, 8990}));
    std::vector<std::string> items;
    int selected = -1;
    ASSERT_TRUE(FillSpeedBox(*device, items, selected));
    EXPECT_EQ(items, (std::vector<std::string>{"Max", "08X (30,600 KB/s)", "06X (22,950 KB/s)",
                                               "04X (15,300 KB/s)", "02X (7,650 KB/s)"}));
    device->SetWriteSpeed(ParseSpeedText(items[2], mtBDR));
    EXPECT_EQ(device->CurrentWriteSpeedX(), 153) << "6x BD, not the next speed down";
    Change(vd::MediumKind::BDRE);
    EXPECT_EQ(device->WriteSpeedsKBs(), (std::vector<std::uint32_t>{8990}));
}

TEST_F(VirtualRecorder, BlankMediaAsTheDriveWasSetUp) {
    Configure(1);
    const struct {
        vd::MediumKind kind;
        int code;
        const char* discName;
        bool erasable;
    } rows[] = {
        {vd::MediumKind::CDR, mtCDR, "CD-R", false},
        {vd::MediumKind::CDRW, mtCDRW, "CD-RW", true},
        {vd::MediumKind::DVDR, mtDVDR, "DVD-R", false},
        {vd::MediumKind::DVDRW, mtDVDRW, "DVD-RW Sequential Recording", true},
        {vd::MediumKind::DVDPlusR, mtDVDPlusR, "DVD+R", false},
        {vd::MediumKind::DVDPlusRW, mtDVDPlusRW, "DVD+RW", true},
        {vd::MediumKind::DVDRAM, mtDVDRAM, "DVD-RAM", true},
        {vd::MediumKind::DVDPlusRDL, mtDVDPlusRDL, "DVD+R DL", false},
        {vd::MediumKind::DVDRDL, mtDVDRDL, "DVD-R DL Sequential Recording", false},
        {vd::MediumKind::BDR, mtBDR, "BD-R Sequential Recording", false},
        {vd::MediumKind::BDRE, mtBDRE, "BD-RE", true},
    };
    Insert(vd::MediumKind::CDR);
    Open();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.discName);
        Change(r.kind);
        const vd::Medium medium = *Stored();
        const auto capacity = static_cast<std::uint32_t>(medium.capacity);
        EXPECT_EQ(device->GetMediaType(), r.code);
        EXPECT_EQ(device->IsErasable(), r.erasable);
        TDisc disc;
        device->GetDiscInfo(disc);
        EXPECT_TRUE(disc.Ready);
        EXPECT_EQ(disc.MediaName, r.discName);
        EXPECT_EQ(disc.Profile, medium.Profile());
        EXPECT_EQ(disc.Erasable, r.erasable);
        // A DVD-RAM comes formatted: the drive shows it as one complete session.
        const int sessions = r.code == mtDVDRAM ? 1 : 0;
        EXPECT_EQ(disc.FirstSession, sessions);
        EXPECT_EQ(disc.LastSession, sessions);
        EXPECT_EQ(device->GetLastSession(), sessions);
        EXPECT_EQ(disc.Capacity, capacity);
        if (r.code < mtDVDROM)
            EXPECT_EQ(device->GetDiscCapacity(), capacity + 150) << "the ATIP lead-out start in frames";
        else
            EXPECT_EQ(device->GetDiscCapacity(), capacity);
        EXPECT_EQ(device->GetFreeBlocks(), capacity);
    }
}

TEST_F(VirtualRecorder, WrittenMediaAreSeenAsRecorded) {
    Configure(1);
    const struct {
        vd::MediumKind kind;
        int code;
        Recording how;
        std::uint8_t discStatus;
    } rows[] = {
        {vd::MediumKind::CDR, mtCDR, Recording::TrackAtOnce, 1},
        {vd::MediumKind::CDRW, mtCDRW, Recording::TrackAtOnce, 1},
        {vd::MediumKind::DVDR, mtDVDR, Recording::DiscAtOnce, 2},
        {vd::MediumKind::DVDRW, mtDVDRW, Recording::DiscAtOnce, 2},
        {vd::MediumKind::DVDPlusR, mtDVDPlusR, Recording::TrackAtOnce, 1},
        {vd::MediumKind::DVDPlusRW, mtDVDPlusRW, Recording::Overwrite, 2},
        {vd::MediumKind::DVDRAM, mtDVDRAM, Recording::Overwrite, 2},
    };
    Insert(vd::MediumKind::CDR);
    Open();
    for (const auto& r : rows) {
        SCOPED_TRACE(MediaName(r.code));
        Change(r.kind);
        const std::uint32_t capacity = static_cast<std::uint32_t>(Stored()->capacity);
        Burn(r.code, r.how, 320);

        const vd::Medium medium = *Stored();
        if (r.how == Recording::Overwrite) {
            EXPECT_EQ(medium.randomExtent, 320);
        } else {
            ASSERT_EQ(medium.tracks.size(), 1u);
            EXPECT_EQ(medium.tracks[0].recorded, 320);
        }
        TDisc disc;
        device->GetDiscInfo(disc);
        EXPECT_EQ(disc.FirstSession, 1);
        EXPECT_EQ(disc.LastSession, 1);
        EXPECT_EQ(disc.DiscStatus, r.discStatus) << "appendable, or complete";
        EXPECT_EQ(disc.Profile, medium.Profile());
        EXPECT_EQ(device->GetLastSession(), 1);
        const std::uint32_t free = device->GetFreeBlocks();
        if (r.how == Recording::Overwrite) {
            EXPECT_EQ(free, capacity) << "an overwritable disc is free all over";
        } else if (r.code == mtDVDPlusR) {
            EXPECT_EQ(free, capacity - 320) << "the next session on the next ECC block";
        } else if (r.how == Recording::TrackAtOnce) {
            EXPECT_EQ(free, capacity - (320 + 6750 + 4500 + 150)) << "after the lead-out, lead-in and pregap";
        }
        std::vector<std::uint8_t> back(2048);
        ASSERT_TRUE(device->Read10(5, 1, back.data(), 2048)) << device->LastError;
        EXPECT_EQ(back[0], 0x5A);
    }
}

TEST_F(VirtualRecorder, EmptyTrayAndTheTray) {
    Configure(1);
    Insert(std::nullopt);
    Open();
    EXPECT_EQ(device->GetMediaType(), mtUnknown);
    TDisc disc;
    device->GetDiscInfo(disc);
    EXPECT_FALSE(device->Disc.Ready);
    EXPECT_EQ(device->GetFreeBlocks(), 0u);
    EXPECT_FALSE(device->TestUnitReady());
    EXPECT_EQ(device->LastError.rfind("NOT READY (MEDIUM NOT PRESENT", 0), 0u) << device->LastError;

    Change(vd::MediumKind::CDR);
    ASSERT_TRUE(device->StartStopUnit(true)) << device->LastError;
    EXPECT_FALSE(device->TestUnitReady());
    EXPECT_EQ(device->LastError, "NOT READY (MEDIUM NOT PRESENT - TRAY OPEN)");
    ASSERT_TRUE(device->StartStopUnit(false));
    device->TestUnitReady(); // the medium change is reported once
    EXPECT_TRUE(device->TestUnitReady()) << device->LastError;
    EXPECT_EQ(device->GetMediaType(), mtCDR);
}

TEST_F(VirtualRecorder, EraseCdRwAndFormatDvdPlusRwObservedFromAnotherThread) {
    Configure(1);
    const struct {
        vd::MediumKind kind;
        std::uint8_t blankType;
        std::uint8_t opcode;
        const char* line;
    } rows[] = {
        {vd::MediumKind::CDRW, 1, 0xA1, ">>> STARTING ERASE PROCESS ON CD-RW AT "},
        {vd::MediumKind::CDRW, 0, 0xA1, ">>> STARTING ERASE PROCESS ON CD-RW AT "},
        {vd::MediumKind::DVDPlusRW, 1, 0x04, ">>> STARTING ERASE PROCESS ON DVD+RW AT "},
        // Formatted without certification, which would take minutes (the recorder's default).
        {vd::MediumKind::DVDRAM, 1, 0x04, ">>> STARTING ERASE PROCESS ON DVD-RAM AT "},
    };
    Insert(vd::MediumKind::CDRW);
    Open();
    for (const auto& r : rows) {
        SCOPED_TRACE(r.line);
        Change(r.kind);
        const bool plusRw = r.kind == vd::MediumKind::DVDPlusRW, ram = r.kind == vd::MediumKind::DVDRAM;
        Burn(plusRw ? mtDVDPlusRW
             : ram  ? mtDVDRAM
                    : mtCDRW,
             plusRw || ram ? Recording::Overwrite : Recording::TrackAtOnce, 64);
        ASSERT_FALSE(Stored()->IsBlank());
        std::vector<std::string> lines;
        device->OnDebugMessage = [&](void*, const std::string& msg, std::uint8_t) { lines.push_back(msg); };
        std::atomic<int> done{0};
        std::atomic<bool> withError{true};
        std::atomic<bool> erasingAtEvent{false};
        device->OnEraseDone = [&](void*, bool error) {
            withError = error;
            erasingAtEvent = device->Erasing();
            ++done;
        };
        ASSERT_TRUE(device->Erase(r.blankType)) << device->LastError;
        int seenErasing = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (device->Erasing() && std::chrono::steady_clock::now() < deadline) {
            ++seenErasing;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        device->WaitForEraseEnd();
        EXPECT_GT(seenErasing, 0);
        EXPECT_FALSE(device->Erasing());
        EXPECT_EQ(done, 1);
        EXPECT_FALSE(withError);
        EXPECT_TRUE(erasingAtEvent);
        EXPECT_EQ(device->EraseProgress(), 100);
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front().rfind(r.line, 0), 0u) << lines.front();
        const vd::Medium medium = *Stored();
        EXPECT_TRUE(medium.IsBlank());
        if (plusRw || ram) {
            EXPECT_TRUE(medium.formatted);
        } else {
            TDisc disc;
            device->GetDiscInfo(disc);
            EXPECT_EQ(disc.DiscStatus, 0) << "empty again";
        }
    }
}

// A drive still blanking when the worker's time budget is spent: the erase has not finished
// and the medium may be unusable, so the end is reported as an error.
TEST_F(VirtualRecorder, EraseThatOutlastsItsBudgetEndsWithError) {
    Configure(1, 3600 * 1000);
    Insert(vd::MediumKind::CDRW);
    Open();
    device->SleepMs = [](int) {}; // the budget is counted in the worker's own sleeps
    std::atomic<int> done{0};
    std::atomic<bool> withError{false};
    device->OnEraseDone = [&](void*, bool error) {
        withError = error;
        ++done;
    };
    ASSERT_TRUE(device->Erase(1)) << device->LastError;
    device->WaitForEraseEnd();
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(withError);
    EXPECT_FALSE(device->Erasing());
    EXPECT_FALSE(device->TestUnitReady());
    EXPECT_EQ(device->LastError, "NOT READY (LOGICAL UNIT NOT READY, OPERATION IN PROGRESS)")
        << "still blanking";
}

// The windows poll the drive while a burn runs. Each command has its own result: a poll between
// a failed WRITE and the writer's look at it neither turns the failure into "busy" nor loses its
// text. (Runs under ThreadSanitizer too.)
TEST_F(VirtualRecorder, APollDuringABurnLeavesTheWritersFailureAlone) {
    Configure(1, 300, [](vd::DriveConfig& d) {
        d.faults.failWriteLba = 320;
        d.faults.failKey = 3, d.faults.failAsc = 0x0C, d.faults.failAscq = 0x00;
    });
    Insert(vd::MediumKind::CDR);
    Open();
    CurrentMediaType = mtCDR;
    ASSERT_TRUE(device->SetWriteParameters(false, false, mtCDR)) << device->LastError;
    std::atomic<bool> writing{true};
    std::atomic<int> polls{0};
    std::thread poller([&] {
        while (writing) {
            device->TestUnitReady();
            ++polls;
        }
    });
    TCommandResult failure;
    std::vector<std::uint8_t> data(16 * 2048, 0x5A);
    for (std::uint32_t lba = 0; lba < 1000; lba += 16) {
        if (!device->Write10(lba, 16, FlagsOut, data.data(), static_cast<std::uint32_t>(data.size()))) {
            // Give the poller time to run commands of its own before the writer looks.
            const int seen = polls;
            while (polls < seen + 20)
                std::this_thread::yield();
            failure = device->LastResult();
            break;
        }
    }
    writing = false;
    poller.join();
    EXPECT_FALSE(failure.completed);
    EXPECT_FALSE(failure.Busy());
    EXPECT_EQ(failure.Key(), 3);
    EXPECT_EQ(failure.Asc(), 0x0C);
    EXPECT_NE(failure.error.find("WRITE ERROR"), std::string::npos) << failure.error;
    EXPECT_TRUE(device->LastResult().error.empty() || device->LastResult().error == failure.error)
        << "this thread's own last result";
}

// One BUSY answer while the drives are scanned is asked again; the drive is listed.
TEST_F(VirtualRecorder, ABusyAnswerDuringTheScanStillListsTheDrive) {
    Configure(1, 300, [](vd::DriveConfig& d) { d.faults.busy = 1; });
    Insert(vd::MediumKind::CDR);
    Open();
    EXPECT_EQ(device->DeviceList, (std::vector<std::string>{"0:0:0,V: VEMOR   RECORDER 0      1.00"}));
}

// A drive stuck on BUSY is asked again with growing pauses for a bounded time; the wait is
// visible while it lasts and the end says the drive stayed busy.
TEST_F(VirtualRecorder, AStuckBusyDriveIsWaitedForABoundedTime) {
    Configure(1, 300, [](vd::DriveConfig& d) {
        d.faults.busyWriteLba = 0;
        d.faults.busyWriteCount = 1000000;
    });
    Insert(vd::MediumKind::CDR);
    Open();
    CurrentMediaType = mtCDR;
    ASSERT_TRUE(device->SetWriteParameters(false, false, mtCDR)) << device->LastError;
    std::vector<int> pauses, shown;
    device->SleepMs = [&](int ms) {
        pauses.push_back(ms);
        shown.push_back(device->BusyWaitMs());
    };
    std::vector<std::uint8_t> data(16 * 2048, 0x5A);
    const bool written = device->RetryWhileBusy(
        [&] {
            return device->Write10(0, 16, FlagsOut, data.data(), static_cast<std::uint32_t>(data.size()));
        },
        5000);
    EXPECT_FALSE(written);
    EXPECT_TRUE(device->LastResult().Busy());
    EXPECT_TRUE(device->LastResult().targetBusy);
    ASSERT_GE(pauses.size(), 3u);
    EXPECT_EQ(pauses[0], 2) << "the first pause is short, for a buffer that drains fast";
    EXPECT_EQ(*std::max_element(pauses.begin(), pauses.end()), 100);
    const int total = std::accumulate(pauses.begin(), pauses.end(), 0);
    EXPECT_GE(total, 5000);
    EXPECT_LT(total, 5000 + 100);
    EXPECT_EQ(shown.front(), 0);
    EXPECT_GT(shown.back(), 4800) << "the wait shows while it lasts";
    EXPECT_EQ(device->BusyWaitMs(), 0) << "and is gone when it ended";
}

// After SYNCHRONIZE CACHE or CLOSE SESSION with Immed the drive stays busy; WaitWhileBusy
// returns once it answers again.
TEST_F(VirtualRecorder, WaitWhileBusyOutlastsAnImmedClose) {
    Configure(1, 300, [](vd::DriveConfig& d) { d.immedBusyMs = 400; });
    Insert(vd::MediumKind::CDR);
    Open();
    device->SleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    CurrentMediaType = mtCDR;
    ASSERT_TRUE(device->SetWriteParameters(false, false, mtCDR)) << device->LastError;
    std::vector<std::uint8_t> data(20 * 2048, 0x5A);
    for (std::uint32_t lba = 0; lba < 300; lba += 20)
        ASSERT_TRUE(device->Write10(lba, 20, FlagsOut, data.data(), static_cast<std::uint32_t>(data.size())))
            << device->LastError;
    ASSERT_TRUE(device->SynchronizeCache(60000, true)) << device->LastError;
    EXPECT_FALSE(device->TestUnitReady());
    EXPECT_TRUE(device->LastResult().Busy()) << device->LastResult().error;
    EXPECT_TRUE(device->WaitWhileBusy(10000));
    EXPECT_TRUE(device->TestUnitReady()) << device->LastError;
    ASSERT_TRUE(device->CloseTrackSession(false, true, false)) << device->LastError;
    EXPECT_FALSE(device->SetWriteParameters(false, false, mtCDR))
        << "the page cannot go in while the drive closes";
    EXPECT_TRUE(device->WaitWhileBusy(10000));
    EXPECT_TRUE(device->SetWriteParameters(false, false, mtCDR)) << device->LastError;
    EXPECT_EQ(Stored()->sessions.size(), 1u);
    EXPECT_TRUE(Stored()->sessions.front().closed);
}
