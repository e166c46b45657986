// TSCSIDevice over the emulation and a stand-in kernel: discovery, selection, sending, the
// debug stream.

#include "drive/AspiEvent.h"
#include "drive/DrvLib.h"
#include "tests/drive/FakePassThrough.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace vemor;
using namespace vemor::test;

namespace {

// Four fake nodes, sr0 to sr3, with their addresses and inquiry replies; each reply text is the
// 8-character vendor, the 16-character product and the 4-character revision run together. The disk
// sr2 sits at 0:3:0 while sr3 sits at 0:2:1, so node order and address order differ.
std::vector<FakeDrive> Drives() {
    std::vector<FakeDrive> drives(4);
    drives[0].path = "/dev/sr0";
    drives[0].address = TScsiAddress{0, 0, 0};
    drives[0].inquiry = Inquiry(5, "VENDOR  PRODUCT ONE     1.00");
    drives[1].path = "/dev/sr1";
    drives[1].address = TScsiAddress{0, 1, 0};
    drives[1].inquiry = Inquiry(4, "WORM    WRITE ONCE      0.10");
    drives[2].path = "/dev/sr2";
    drives[2].address = TScsiAddress{0, 3, 0};
    drives[2].inquiry = Inquiry(0, "DISK    NOT A CD DRIVE  9.99");
    drives[3].path = "/dev/sr3";
    drives[3].address = TScsiAddress{0, 2, 1};
    drives[3].inquiry = Inquiry(5, "LUNONE  SECOND LUN      1.00");
    return drives;
}

// Records each debug line with its type, in the order they arrive.
struct Lines {
    std::vector<std::pair<std::string, int>> lines;
    void Attach(TSCSIDevice& d) {
        d.OnDebugMessage = [this](void*, const std::string& msg, std::uint8_t type) {
            lines.emplace_back(msg, type);
        };
    }
};

// Members are built in declaration order, so the fake pass-through exists before the device
// initialises over it; the recorder is attached after InitializeASPI, so lines from initialisation
// are not recorded.
class DeviceOverFake : public ::testing::Test {
protected:
    FakePassThrough os{Drives()};
    TSCSIDevice device;
    Lines debug;
    void SetUp() override {
        ASSERT_TRUE(device.InitializeASPI(true));
        debug.Attach(device);
    }
};

} // namespace

TEST_F(DeviceOverFake, RescanListsCdAndWriteOnceUnits) {
    device.DoDebug = true;
    // Letters follow node order, sr0 as D through sr3 as G, so the disk at sr2 leaves F out of the
    // list. The write-once unit stays listed but is marked (not supported), and the two debug
    // lines come from the scan itself, at type 1.
    device.RescanDevices();
    EXPECT_EQ(device.DeviceList, (std::vector<std::string>{
                                     "0:0:0,D: VENDOR  PRODUCT ONE     1.00",
                                     "0:1:0,E: WORM    WRITE ONCE      0.10 (not supported)",
                                     "0:2:1,G: LUNONE  SECOND LUN      1.00",
                                 }));
    ASSERT_EQ(debug.lines.size(), 2u);
    EXPECT_EQ(debug.lines[0], std::make_pair(std::string(">>> ZQASPI32"), 1));
    EXPECT_EQ(debug.lines[1], std::make_pair(std::string(">>> VEMOR SG_IO ASPI (SPTI 0)"), 1));
    EXPECT_EQ(device.HostAdapter, NoAddress) << "the scan leaves the selection as it was";
}

TEST_F(DeviceOverFake, SelectDeviceTakesOnlyWellFormedIdentifiers) {
    const struct {
        const char* id;
        bool selected;
        bool invalidLine;
    } cases[] = {
        {"0:0:0,D: VENDOR  PRODUCT ONE     1.00", true, false},
        {"", false, false},
        {"1:2", false, true},
        {"0:2:1 G:", true, false},
        {"0:0:01,D:", false, true}, // a LUN of two digits is not LUN 0
        {"10:0:0,D: X", false, true},
        {"0-0-0,D:", false, true},
        {"0:3:0,F: DISK", false, true}, // not a CD or DVD drive
        {"0:5:0,?:", false, true},      // nothing there
        {"0:1:0,E: WORM", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // Selecting a good id first shows that a failed selection clears the previous one,
        // address, type and id alike, rather than leaving it in place.
        device.SelectDevice("0:0:0,D:"); // something selected before
        ASSERT_EQ(device.HostAdapter, 0);
        debug.lines.clear();
        device.SelectDevice(c.id);
        if (c.selected) {
            EXPECT_EQ(device.DeviceID, c.id);
            EXPECT_NE(device.HostAdapter, NoAddress);
        } else {
            EXPECT_EQ(device.HostAdapter, NoAddress);
            EXPECT_EQ(device.Target, NoAddress);
            EXPECT_EQ(device.Lun, NoAddress);
            EXPECT_EQ(device.DeviceType, NoDeviceType);
            EXPECT_EQ(device.DeviceID, "");
        }
        const bool invalid =
            !debug.lines.empty() &&
            debug.lines.back() == std::make_pair(std::string("INVALID DEVICE ID / NOT A CD OR DVD DRIVE"), 0);
        // Only malformed ids and ids naming no CD or DVD drive log the INVALID line; an empty id
        // just clears the selection, and the write-once unit can be selected even though the scan
        // marks it.
        EXPECT_EQ(invalid, c.invalidLine);
    }
    device.SelectDevice("0:2:1,G:");
    // The description joins vendor, product and revision with one space each and keeps their
    // padding: LUNONE plus its two pad spaces plus the joining space gives three spaces.
    EXPECT_EQ(device.DeviceDescription, "LUNONE   SECOND LUN       1.00");
    EXPECT_EQ(device.GetDriveLetter(), 'G');
}

TEST_F(DeviceOverFake, SelectDeviceByLetterUsesTheNodesAddress) {
    EXPECT_TRUE(device.SelectDeviceByLetter('G'));
    // The id built from a letter uses a space rather than a comma after the address.
    EXPECT_EQ(device.DeviceID, "0:2:1 G:");
    EXPECT_FALSE(device.SelectDeviceByLetter('F')); // a disk, not a drive
    EXPECT_EQ(device.HostAdapter, NoAddress);
}

TEST_F(DeviceOverFake, CommandsCarryTheLunAndSpeedWords) {
    device.SelectDevice("0:2:1,G:");
    os.sent.clear();
    ASSERT_TRUE(device.SetCDSpeed(0, 4));
    const auto speed = os.Sent(0xBB);
    ASSERT_EQ(speed.size(), 1u);
    // Byte 1 carries the LUN in its top three bits, 1 << 5 = 0x20 for LUN 1, ahead of the same
    // speed words as the bare command.
    EXPECT_EQ(speed[0].cdb,
              (std::vector<std::uint8_t>{0xBB, 0x20, 0xFF, 0xFF, 0x02, 0xC4, 0, 0, 0, 0, 0, 0}));
    device.ReadSpeed = 8;
    device.SetWriteSpeed(16);
    EXPECT_EQ(device.WriteSpeed(), 16);
    // SetWriteSpeed resends SET CD SPEED with the current ReadSpeed; only the low bytes are
    // checked: 8 * 177 = 1416 gives 0x88, and 16 * 177 = 2832 gives 0x10.
    EXPECT_EQ(os.Sent(0xBB).back().cdb[3], (8 * 177) & 0xFF);
    EXPECT_EQ(os.Sent(0xBB).back().cdb[5], (16 * 177) & 0xFF);
}

TEST_F(DeviceOverFake, FailedCommandsLogOneLineUnlessRoutine) {
    device.SelectDevice("0:0:0,D:");
    std::uint8_t reply = 0x05;
    // A write of two blocks, with bytes 7 and 8 equal to 0 and 2, gets NOT READY with 04/08; any
    // other command gets sense key reply with 21/02.
    os.drives[0].answer = [&](const FakeCommand& c) {
        if (c.cdb[0] == 0x2A && c.cdb[7] == 0 && c.cdb[8] == 2)
            return CheckCondition(2, 0x04, 0x08);
        return CheckCondition(reply, 0x21, 0x02);
    };
    // The data the command carried only with debugging asked for: a write's would fill a line
    // per retry.
    for (const bool debugging : {false, true}) {
        SCOPED_TRACE(debugging ? "debugging" : "not debugging");
        device.DoDebug = debugging;
        debug.lines.clear();
        const std::uint8_t data[4] = {1, 2, 3, 4};
        EXPECT_FALSE(device.Write10(0x10, 1, FlagsOut, data, sizeof data));
        EXPECT_EQ(device.LastError, "ILLEGAL REQUEST (INVALID ADDRESS FOR WRITE)");
        // Each failure gives exactly one line at type 0, and the data bytes appear after the bar
        // only when DoDebug is on.
        ASSERT_EQ(debug.lines.size(), 1u);
        EXPECT_EQ(debug.lines[0].first,
                  std::string("<<< WRITE (10)             (2A) {50|0A} - 0:0:0 <04> [0004] "
                              "00 00 00 00 10 00 00 01 00 00 00 00 00 00 00  | ") +
                      (debugging ? "01 02 03 04 " : "") +
                      "= 00 02 70 05 ASC:21,ASQ:02 ILLEGAL REQUEST (INVALID ADDRESS FOR WRITE)");
        EXPECT_EQ(debug.lines[0].second, 0);
        // Byte 12 of the fixed-format sense data is the additional sense code, 0x21 here.
        EXPECT_EQ(device.LastSense[12], 0x21);
    }
    device.DoDebug = false;

    debug.lines.clear();
    std::uint8_t page[128];
    reply = 0x02;
    EXPECT_FALSE(device.ModeSense10(0x2A, false, page, sizeof page));
    EXPECT_FALSE(device.TestUnitReady());
    EXPECT_EQ(device.LastError, "NOT READY (INVALID ADDRESS FOR WRITE)");
    std::vector<std::uint8_t> big(300, 0xAB);
    EXPECT_FALSE(device.Write10(0, 2, FlagsOut, big.data(), 2)); // long write in progress
    // With sense key 2 the mode sense failure, the test unit ready failure and the two-block write
    // log nothing, though each of them failed.
    EXPECT_TRUE(debug.lines.empty());

    device.DoDebug = true;
    EXPECT_FALSE(device.Write10(0, 1, FlagsOut, big.data(), static_cast<std::uint32_t>(big.size())));
    ASSERT_EQ(debug.lines.size(), 1u);
    const std::string& line = debug.lines[0].first;
    const std::size_t from = line.find(" | ") + 3, to = line.find("= ");
    // Each dumped byte takes three characters, so the span between the bar and = divided by 3
    // counts them; [012C] is the buffer's 300 bytes in hex.
    EXPECT_EQ((to - from) / 3, 257u) << "at most 257 bytes of the buffer";
    EXPECT_NE(line.find("[012C]"), std::string::npos);
}

TEST_F(DeviceOverFake, ReadBufferCapacityTakesUnknownFreeAsAll) {
    device.SelectDevice("0:0:0,D:");
    std::uint32_t free = 0xFFFFFFFF;
    os.drives[0].answer = [&](const FakeCommand&) {
        FakeReply r;
        // A 12-byte reply: bytes 4 to 7 hold the buffer size 0x00200000, and bytes 8 to 11 hold
        // the free size, written big-endian from free.
        r.data = {0, 30, 0, 0, 0x00, 0x20, 0x00, 0x00};
        for (int i = 0; i < 4; ++i)
            r.data.push_back(static_cast<std::uint8_t>(free >> (24 - 8 * i)));
        return r;
    };
    ASSERT_TRUE(device.ReadBufferCapacity());
    EXPECT_EQ(device.DeviceBufferSize, 0x200000u);
    // A free size of 0xFFFFFFFF is read as the whole buffer, 0x200000.
    EXPECT_EQ(device.DeviceFreeBufferSize, 0x200000u);
    free = 0x1000;
    ASSERT_TRUE(device.ReadBufferCapacity());
    EXPECT_EQ(device.DeviceFreeBufferSize, 0x1000u);
    os.drives[0].answer = [](const FakeCommand&) { return CheckCondition(2, 0x3A, 0); };
    EXPECT_FALSE(device.ReadBufferCapacity());
    // A failed read sets the free size to 0 rather than keeping the earlier 0x1000.
    EXPECT_EQ(device.DeviceFreeBufferSize, 0u);
}

TEST_F(DeviceOverFake, NothingIsSentWithoutASelection) {
    os.sent.clear();
    SRB_ExecSCSICmd srb{};
    srb.CDBByte[0] = 0x00;
    // With no drive selected the request is refused as SS_ILLEGAL_MODE, and its status is left at
    // SS_PENDING.
    EXPECT_EQ(device.ExecuteSRB(srb, 5000), SS_ILLEGAL_MODE);
    EXPECT_EQ(srb.SRB_Status, SS_PENDING);
    const std::uint8_t data[2048] = {};
    EXPECT_FALSE(device.Write10(0, 1, FlagsOut, data, sizeof data)) << "an unsent write is no success";
    EXPECT_EQ(device.LastError, "");
    // Neither call reached the pass-through, and the refused write set no error text.
    EXPECT_TRUE(os.sent.empty());
}

// A second device object on a drive the first one found (the drive watcher's): making it scans
// nothing and it sends nothing until it has an address; then its commands reach that drive.
TEST_F(DeviceOverFake, UnscannedDeviceSendsNothingUntilAddressed) {
    device.SelectDevice("0:2:1,G:");
    os.sent.clear();
    // A device made with TUnscanned skips the scan, so its list is empty and it has no address.
    TSCSIDevice second{TSCSIDevice::TUnscanned{}};
    EXPECT_TRUE(second.DeviceList.empty());
    EXPECT_FALSE(second.TestUnitReady(100)) << "no address yet";
    EXPECT_TRUE(os.sent.empty());

    second.HostAdapter = device.HostAdapter;
    second.Target = device.Target;
    second.Lun = device.Lun;
    EXPECT_TRUE(second.TestUnitReady(100));
    ASSERT_EQ(os.sent.size(), 1u);
    EXPECT_EQ(os.sent[0].cdb[0], 0x00);
    // Byte 1 shifted right by 5 is the LUN, 1, so the command reached drive 0:2:1.
    EXPECT_EQ(os.sent[0].cdb[1] >> 5, 1) << "to the first object's drive, LUN 1";
}

TEST_F(DeviceOverFake, WaitUntilReadyPollsWithinItsBudget) {
    device.SelectDevice("0:0:0,D:");
    int notReadyPolls = 3, slept = 0;
    // SleepMs is replaced so that the waits add up in slept instead of passing in real time; only
    // READ DISC INFORMATION (0x51) gets the not-ready replies.
    device.SleepMs = [&](int ms) { slept += ms; };
    os.drives[0].answer = [&](const FakeCommand& c) {
        if (c.cdb[0] == 0x51 && notReadyPolls > 0) {
            --notReadyPolls;
            return CheckCondition(2, 0x04, 0x01);
        }
        return FakeReply{};
    };
    EXPECT_TRUE(device.WaitUntilReady(30000, 5000));
    // Three not-ready replies followed by a ready one cost four sleeps of 5000 ms.
    EXPECT_EQ(slept, 4 * 5000);

    notReadyPolls = 100;
    slept = 0;
    EXPECT_FALSE(device.WaitUntilReady(30000, 5000));
    // A drive that never becomes ready costs 7 * 5000 = 35000 ms of sleep, which passes the 30000
    // ms budget.
    EXPECT_EQ(slept, 7 * 5000) << "the budget runs out on the seventh poll";
}

namespace {

// An ASPI layer of the test's own: one adapter reporting no adapter count, and commands that
// complete on another thread.
std::atomic<int> haInquiries[8];
// Answers adapter inquiries with a count of 0 and counts them per adapter id, with ids above 6 all
// in slot 7. INQUIRY (0x12) finds no device, and other SCSI commands return SS_PENDING and
// complete 30 ms later on a detached thread. Any other request fails with SS_ERR in its second
// byte.
std::uint32_t AsyncSend(void* request) {
    auto* header = static_cast<std::uint8_t*>(request);
    if (header[0] == SC_HA_INQUIRY) {
        auto& ha = *static_cast<SRB_HAInquiry*>(request);
        ++haInquiries[std::min<int>(ha.SRB_HaId, 7)];
        ha.HA_Count = 0;
        ha.SRB_Status = SS_COMP;
        return SS_COMP;
    }
    if (header[0] != SC_EXEC_SCSI_CMD) {
        header[1] = SS_ERR;
        return SS_ERR;
    }
    auto* srb = static_cast<SRB_ExecSCSICmd*>(request);
    if (srb->CDBByte[0] == 0x12) {
        srb->SRB_Status = SS_NO_DEVICE;
        return SS_NO_DEVICE;
    }
    std::thread([srb] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // The status is stored through atomic_ref because the test thread may read the same field
        // at the same time, and it is stored before the completion event in SRB_PostProc is set.
        std::atomic_ref<std::uint8_t>(srb->SRB_Status).store(SS_COMP);
        static_cast<AspiCompletionEvent*>(srb->SRB_PostProc)->Set();
    }).detach();
    return SS_PENDING;
}
std::uint32_t AsyncInfo() {
    return 0x0101;
}

} // namespace

TEST(DeviceOverLayer, WaitsForTheCompletionEventAndScansSevenAdaptersWhenCountIsZero) {
    FakePassThrough os({});
    UseASPIEntryPoints(&AsyncSend, &AsyncInfo, "TEST LAYER");
    TSCSIDevice device;
    device.QueryHostAdapter(0);
    // An adapter count of 0 is taken as 7 adapters.
    EXPECT_EQ(device.AdapterCount, 7);
    // The counters are cleared after QueryHostAdapter so that only the rescan's inquiries count:
    // one for each of adapters 0 to 6 and none beyond.
    for (auto& n : haInquiries)
        n = 0;
    device.RescanDevices();
    for (int adapter = 0; adapter < 7; ++adapter)
        EXPECT_EQ(haInquiries[adapter], 1) << adapter;
    EXPECT_EQ(haInquiries[7], 0);

    device.HostAdapter = device.Target = device.Lun = 0;
    // The command returned SS_PENDING, so this succeeds only once the detached thread has
    // completed it and set the event.
    EXPECT_TRUE(device.TestUnitReady(100));
    ShutdownASPILayer();
}

// A claim is made for certain or not at all: the node opened exclusively and the medium locked.
// Another program's hold is named as such; any other failure of either leaves the drive
// unclaimed, with the exclusive node closed again, except a drive that does not know the lock
// command, which the exclusive open alone then guards.
TEST_F(DeviceOverFake, AClaimIsMadeForCertainOrNotAtAll) {
    const struct {
        const char* what;
        int openError;
        FakeReply prevent;
        bool claimed;
        const char* says;
    } cases[] = {
        {"both taken", 0, {}, true, ""},
        {"the node held by another program", EBUSY, {}, false, "IN USE BY ANOTHER PROGRAM"},
        {"the node not to be opened",
         EACCES,
         {},
         false,
         "THE DRIVE COULD NOT BE CLAIMED FOR THIS PROGRAM ALONE: /dev/sr0: Permission denied"},
        {"the lock held by another program", 0, CheckCondition(0x02, 0x04, 0x07), false,
         "IN USE BY ANOTHER PROGRAM"},
        {"a drive without a lock command", 0, CheckCondition(0x05, 0x20, 0x00), true, ""},
        {"a lock the drive fails", 0, CheckCondition(0x04, 0x44, 0x00), false,
         "THE DRIVE COULD NOT BE CLAIMED FOR THIS PROGRAM ALONE"},
    };
    ASSERT_TRUE(device.SelectDeviceByLetter('D'));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // exclusiveError is the errno the fake gives the exclusive open, with 0 letting it
        // succeed; prevent is the reply to PREVENT ALLOW MEDIUM REMOVAL (0x1E).
        os.exclusiveError = c.openError;
        os.drives[0].answer = [&c](const FakeCommand& command) {
            return command.cdb[0] == 0x1E ? c.prevent : FakeReply{};
        };
        const int openBefore = os.openNow;
        os.sent.clear();
        EXPECT_EQ(device.ClaimDrive(), c.claimed);
        // Claimed is true only when the lock was taken too, so a drive without the lock command
        // passes ClaimDrive yet reports Claimed false.
        EXPECT_EQ(device.Claimed(), c.claimed && c.prevent.status == 0);
        if (c.claimed)
            EXPECT_EQ(os.openNow, openBefore + 1) << "the exclusive node stays open";
        else {
            EXPECT_NE(device.LastError.find(c.says), std::string::npos) << device.LastError;
            EXPECT_EQ(os.openNow, openBefore) << "nothing stays open of a failed claim";
        }
        // No lock is asked for when the node could not be had.
        EXPECT_EQ(os.Sent(0x1E).size(), c.openError == 0 ? 1u : 0u);
        device.ReleaseDrive();
        // Each round ends with the open-node count back where it began, so the next case starts
        // unclaimed.
        EXPECT_EQ(os.openNow, openBefore);
    }
}
