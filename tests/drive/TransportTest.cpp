// The pass-through emulation and the loading of the transport, over a stand-in kernel.

#include "drive/ASPI.h"
#include "drive/AspiRecords.h"
#include "drive/DrvLib.h"
#include "drive/SPTI.h"
#include "tests/drive/FakePassThrough.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

// sr0 has an address (host 0); sr1 and sr3 cannot tell theirs.
std::vector<FakeDrive> ThreeDrives() {
    // Node numbers 0, 1 and 3 are expected to give letters D, E and G, leaving F empty.
    std::vector<FakeDrive> drives(3);
    drives[0].path = "/dev/sr0";
    drives[0].address = TScsiAddress{0, 4, 0};
    drives[0].inquiry = Inquiry(5, "FIRST   DRIVE ONE       1.00");
    drives[1].path = "/dev/sr1";
    drives[1].inquiry = Inquiry(5, "SECOND  DRIVE TWO       2.00");
    drives[2].path = "/dev/sr3";
    drives[2].inquiry = Inquiry(5, "THIRD   DRIVE THREE     3.00");
    return drives;
}

// Builds an execute request with a six-byte CDB. Passing a buffer makes it data-in, and without
// one no direction flag is set. SenseLen 14 reaches the ASCQ at byte 13.
SRB_ExecSCSICmd Command(std::uint8_t adapter, std::uint8_t target, std::uint8_t opcode, void* buf = nullptr,
                        std::uint32_t len = 0) {
    SRB_ExecSCSICmd srb{};
    srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
    srb.SRB_HaId = adapter;
    srb.SRB_Target = target;
    srb.SRB_Flags = buf ? SRB_DIR_IN : 0;
    srb.SRB_BufPointer = buf;
    srb.SRB_BufLen = len;
    srb.SRB_SenseLen = 14;
    srb.SRB_CDBLen = 6;
    srb.CDBByte[0] = opcode;
    return srb;
}

} // namespace

// Drives without an address go on one extra adapter after the real one, here adapter 1, and take
// targets 0 and 1 in scan order. Handles stay -1 because nodes are closed after the scan. In the
// support info the high byte is the status and the low byte the adapter count, 2.
TEST(SPTIScan, DrivesWithoutAddressFormOneExtraAdapter) {
    FakePassThrough os(ThreeDrives());
    EXPECT_EQ(SPTIScanDrives(), 3);
    const TSPTIDriveTable& t = SPTIDrives();
    struct Expect {
        int letter;
        int adapter, target, lun;
        const char* vendor;
    } rows[] = {
        {'D' - 'A', 0, 4, 0, "FIRST   "}, {'E' - 'A', 1, 0, 0, "SECOND  "}, {'G' - 'A', 1, 1, 0, "THIRD   "}};
    for (const auto& r : rows) {
        const TSPTIDrive& d = t.drives[r.letter];
        SCOPED_TRACE(r.vendor);
        EXPECT_TRUE(d.present);
        EXPECT_EQ(d.letter, r.letter);
        EXPECT_EQ(d.adapter, r.adapter);
        EXPECT_EQ(d.target, r.target);
        EXPECT_EQ(d.lun, r.lun);
        EXPECT_EQ(d.handle, -1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(d.inquiry) + 8, 8), r.vendor);
        EXPECT_EQ(SPTIFindDrive(static_cast<std::uint8_t>(r.adapter), static_cast<std::uint8_t>(r.target), 0),
                  r.letter);
    }
    EXPECT_FALSE(t.drives['F' - 'A'].present);
    EXPECT_EQ(t.adapterCount, 2);
    EXPECT_EQ(SPTIGetASPI32SupportInfo(), 0x0102u);
    EXPECT_EQ(os.openNow, 0) << "every node is closed again after the scan";
    EXPECT_EQ(SPTIScanDrives(), 0) << "the table is built once";
    const auto inquiries = os.Sent(0x12);
    ASSERT_EQ(inquiries.size(), 3u);
    // Each inquiry asks for 96 bytes (0x60 in cdb[4]).
    EXPECT_EQ(inquiries[0].cdb, (std::vector<std::uint8_t>{0x12, 0, 0, 0, 0x60, 0}));
    EXPECT_EQ(inquiries[0].length, 96u);
}

// A re-plugged USB burner gets a new SCSI host number (10, then 130, ...): the hosts that hold
// drives are numbered compactly, so that each is listed and selectable by its one-digit
// identifier.
TEST(SPTIScan, HighHostNumbersAreNumberedCompactly) {
    std::vector<FakeDrive> drives(2);
    drives[0].path = "/dev/sr0";
    drives[0].address = TScsiAddress{130, 0, 0};
    drives[0].inquiry = Inquiry(5, "LATER   USB BURNER      1.00");
    drives[1].path = "/dev/sr1";
    drives[1].address = TScsiAddress{10, 0, 0};
    drives[1].inquiry = Inquiry(5, "EARLIER USB BURNER      1.00");
    FakePassThrough os(drives);
    // Adapters are handed out by ascending host number, so host 10 becomes 0 even though its node
    // is sr1.
    ASSERT_TRUE(LoadASPILayer(true));
    const TSPTIDriveTable& t = SPTIDrives();
    EXPECT_EQ(t.adapterCount, 2);
    EXPECT_EQ(t.drives['D' - 'A'].adapter, 1) << "host 130 after host 10";
    EXPECT_EQ(t.drives['E' - 'A'].adapter, 0);

    TSCSIDevice device;
    ASSERT_EQ(device.DeviceList.size(), 2u);
    EXPECT_EQ(device.DeviceList[0].rfind("0:0:0,E: EARLIER", 0), 0u) << device.DeviceList[0];
    EXPECT_EQ(device.DeviceList[1].rfind("1:0:0,D: LATER", 0), 0u) << device.DeviceList[1];
    // SelectDevice takes the address and letter without the product text.
    device.SelectDevice("1:0:0 D:");
    EXPECT_EQ(device.HostAdapter, 1);
    EXPECT_EQ(device.DeviceType, 5);
    EXPECT_EQ(device.GetDriveLetter(), 'D');
    ASSERT_TRUE(device.SelectDeviceByLetter('E'));
    EXPECT_EQ(device.HostAdapter, 0);
    EXPECT_EQ(device.DeviceID.rfind("0:0:0", 0), 0u);
}

// A command that never reaches the drive (the system refuses it, the drive is unplugged) is a
// transport failure: not busy, and its text says so.
TEST(SPTIEmulation, TransportFailuresAreNotBusy) {
    FakePassThrough os(ThreeDrives());
    // The fourth FakeReply field makes the call itself fail, so no status comes back from the
    // drive.
    os.drives[0].answer = [](const FakeCommand&) { return FakeReply{0, {}, {}, true}; };
    ASSERT_TRUE(LoadASPILayer(true));
    TSCSIDevice device;
    device.SelectDevice("0:4:0 D:");
    ASSERT_EQ(device.DeviceType, 5);
    std::uint8_t block[2048] = {};
    EXPECT_FALSE(device.Write10(0, 1, 0x50, block, sizeof block));
    const TCommandResult& r = device.LastResult();
    EXPECT_TRUE(r.transportFailed);
    EXPECT_FALSE(r.Busy());
    EXPECT_FALSE(r.targetBusy);
    EXPECT_NE(r.error.find("CAN NO LONGER BE REACHED"), std::string::npos) << r.error;
    EXPECT_EQ(device.LastError, r.error);
    int sleeps = 0;
    device.SleepMs = [&](int) { ++sleeps; };
    // Given a 60000 ms budget, RetryWhileBusy must still return without a single sleep, because
    // the failure is not a busy target.
    EXPECT_FALSE(device.RetryWhileBusy([&] { return device.TestUnitReady(); }, 60000));
    EXPECT_EQ(sleeps, 0) << "a lost drive is not waited for";
}

TEST(SPTIScan, NoDrivesMeansNoAdapters) {
    FakePassThrough os({});
    EXPECT_EQ(SPTIScanDrives(), 0);
    // Status 0xE8 in the high byte with no adapters in the low byte.
    EXPECT_EQ(SPTIGetASPI32SupportInfo(), 0xE800u);
}

// Inquiring about adapter 1, the extra one, reports 2 adapters and host id 7, while id 2 is beyond
// the count. A target with no drive gets device type 0x1F. Disk info requests return SS_ERR and
// leave the block's own status pending.
TEST(SPTIEmulation, AnswersTheAspiRequests) {
    FakePassThrough os(ThreeDrives());
    ASSERT_TRUE(LoadASPILayer(true));
    EXPECT_EQ(ActiveLayerName(), "ZQASPI32");

    SRB_HAInquiry ha{};
    ha.SRB_HaId = 1;
    EXPECT_EQ(SendASPI32Command(&ha), SS_COMP);
    EXPECT_EQ(ha.HA_Count, 2);
    EXPECT_EQ(ha.HA_SCSI_ID, 7);
    EXPECT_STREQ(ha.HA_Identifier, "SPTI 1");
    EXPECT_EQ(ha.HA_Unique[0], 7);
    EXPECT_EQ(ha.HA_Unique[3], 8);
    ha.SRB_HaId = 2;
    EXPECT_EQ(SendASPI32Command(&ha), SS_INVALID_HA);

    SRB_GDEVBlock type{};
    type.SRB_Cmd = SC_GET_DEV_TYPE;
    type.SRB_HaId = 0;
    type.SRB_Target = 4;
    EXPECT_EQ(SendASPI32Command(&type), SS_COMP);
    EXPECT_EQ(type.SRB_DeviceType, 5);
    type.SRB_Target = 5;
    EXPECT_EQ(SendASPI32Command(&type), SS_NO_DEVICE);
    EXPECT_EQ(type.SRB_DeviceType, 0x1F);

    SRB_GetDiskInfo disk{};
    disk.SRB_Cmd = SC_GET_DISK_INFO;
    disk.SRB_HaId = 0;
    disk.SRB_Target = 4;
    EXPECT_EQ(SendASPI32Command(&disk), SS_ERR);
    EXPECT_EQ(disk.SRB_Status, SS_PENDING);

    SRB_ExecSCSICmd unknown = Command(0, 4, 0x00);
    unknown.SRB_Cmd = 9;
    EXPECT_EQ(SendASPI32Command(&unknown), SS_ERR);
    // An unknown command code and a null block both return SS_ERR.
    EXPECT_EQ(SPTISendASPI32Command(nullptr), SS_ERR);

    // sr0 sits at target 4, so target 0 on adapter 0 has no drive.
    SRB_ExecSCSICmd nobody = Command(0, 0, 0x00);
    EXPECT_EQ(SendASPI32Command(&nobody), SS_NO_DEVICE);
}

TEST(SPTIEmulation, InquiryComesFromTheTableAndNeverOverrunsTheBuffer) {
    FakePassThrough os(ThreeDrives());
    ASSERT_TRUE(LoadASPILayer(true));
    const std::size_t sentBefore = os.sent.size();
    os.drives[0].openable = false; // another program holds the drive now

    std::uint8_t full[64];
    // The 0xEE fill marks bytes that were left untouched.
    std::memset(full, 0xEE, sizeof full);
    SRB_ExecSCSICmd srb = Command(0, 4, 0x12, full, sizeof full);
    EXPECT_EQ(SendASPI32Command(&srb), SS_COMP);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(full) + 8, 28), "FIRST   DRIVE ONE       1.00");
    EXPECT_EQ(full[36], 0xEE) << "36 bytes are copied";

    std::uint8_t small[16];
    std::memset(small, 0xEE, sizeof small);
    SRB_ExecSCSICmd shortRequest = Command(0, 4, 0x12, small, 8);
    EXPECT_EQ(SendASPI32Command(&shortRequest), SS_COMP);
    EXPECT_EQ(small[0], 5);
    EXPECT_EQ(small[8], 0xEE) << "a short buffer gets only what it asked for";
    // No command reached the kernel: the inquiry was answered from the copy taken at scan time.
    EXPECT_EQ(os.sent.size(), sentBefore);
}

// Every case sends TEST UNIT READY to sr1 on adapter 1. A check condition sets target status 2 and
// copies sense with response 0x70, while a node that cannot be opened reports a selection timeout
// as host status.
TEST(SPTIEmulation, CommandOutcomesAndSense) {
    FakePassThrough os(ThreeDrives());
    ASSERT_TRUE(LoadASPILayer(true));
    struct Case {
        const char* name;
        FakeReply reply;
        bool openable;
        std::uint8_t status, targStat, asc, haStat;
    } cases[] = {
        {"good", FakeReply{}, true, SS_COMP, 0, 0, 0},
        {"check condition", CheckCondition(2, 0x3A, 0x01), true, SS_ERR, 2, 0x3A, 0},
        // Transport failures are marked as such by the host status, never as a busy target.
        {"call fails", FakeReply{0, {}, {}, true}, true, SS_ERR, 0, 0, HASTAT_BUS_FREE},
        {"node cannot be opened", FakeReply{}, false, SS_ERR, 0, 0, HASTAT_SEL_TO},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os.drives[1].answer = [&](const FakeCommand&) { return c.reply; };
        os.drives[1].openable = c.openable;
        SRB_ExecSCSICmd srb = Command(1, 0, 0x00);
        EXPECT_EQ(SendASPI32Command(&srb), c.status);
        EXPECT_EQ(srb.SRB_Status, c.status);
        EXPECT_EQ(srb.SRB_TargStat, c.targStat);
        EXPECT_EQ(srb.SRB_HaStat, c.haStat);
        EXPECT_EQ(srb.SenseArea[12], c.asc);
        EXPECT_EQ(srb.SenseArea[0], c.asc ? 0x70 : 0);
    }
    // The last TEST UNIT READY went out with no data direction and a 120000 ms timeout.
    const auto last = os.Sent(0x00).back();
    EXPECT_EQ(last.direction, SG_DXFER_NONE);
    EXPECT_EQ(last.timeoutMs, 120000u);
}

// By default every command opens and closes the node, so two commands mean two opens. With
// CloseHandleAfterCommand false, the second command reuses the first one's handle, which stays
// open until SPTICloseDrives. The global is set back to true before the checks.
TEST(SPTIEmulation, HandleStaysOpenOnlyWhileAskedTo) {
    FakePassThrough os(ThreeDrives());
    ASSERT_TRUE(LoadASPILayer(true));
    const int opensBefore = os.opens;
    SRB_ExecSCSICmd a = Command(0, 4, 0x00), b = Command(0, 4, 0x00);
    SendASPI32Command(&a);
    SendASPI32Command(&b);
    EXPECT_EQ(os.opens - opensBefore, 2);
    EXPECT_EQ(os.openNow, 0);

    CloseHandleAfterCommand = false;
    SRB_ExecSCSICmd c = Command(0, 4, 0x00), d = Command(0, 4, 0x00);
    SendASPI32Command(&c);
    SendASPI32Command(&d);
    CloseHandleAfterCommand = true;
    EXPECT_EQ(os.opens - opensBefore, 3);
    EXPECT_EQ(os.openNow, 1);
    SPTICloseDrives();
    EXPECT_EQ(os.openNow, 0);
}

// An empty temporary program folder means no layer library is found there. With no drives, loading
// fails and SendASPI32Command returns SS_ILLEGAL_MODE. With drives, the emulation loads even when
// false is passed. A second load keeps the layer without scanning, and ReloadASPILayer rescans and
// finds the cleared list empty.
TEST(LoadASPILayer, FallsBackAndKeepsWhatIsLoaded) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("vemor-transport-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    SetProgramFolder(folder.string());
    {
        FakePassThrough os({});
        EXPECT_FALSE(LoadASPILayer(true)) << "no drive and no layer library";
        EXPECT_FALSE(GetASPIInitialized());
        EXPECT_EQ(GetASPI32SupportInfo(), 0xE800u);
        SRB_HAInquiry ha{};
        EXPECT_EQ(SendASPI32Command(&ha), SS_ILLEGAL_MODE);
    }
    {
        FakePassThrough os(ThreeDrives());
        EXPECT_TRUE(LoadASPILayer(false)) << "the emulation is the last resort too";
        EXPECT_EQ(ActiveLayerName(), "ZQASPI32");
        const std::size_t sent = os.sent.size();
        os.drives.clear();
        EXPECT_TRUE(LoadASPILayer(true));
        EXPECT_EQ(os.sent.size(), sent) << "a second load does not scan again";
        ReloadASPILayer();
        EXPECT_FALSE(GetASPIInitialized()) << "a reload scans afresh and finds the drives gone";
    }
    SetProgramFolder("");
    std::filesystem::remove_all(folder);
}

TEST(LoadASPILayer, ALayerLackingAnEntryPointIsRefused) {
    FakePassThrough os({});
    // The layer library in this folder lacks an entry point, so loading throws and must leave
    // nothing installed.
    SetProgramFolder(VEMOR_BAD_LAYER_FOLDER);
    EXPECT_THROW(LoadASPILayer(true), std::runtime_error);
    EXPECT_FALSE(GetASPIInitialized());
    EXPECT_EQ(ActiveLayerName(), "");
    SRB_HAInquiry ha{};
    EXPECT_EQ(SendASPI32Command(&ha), SS_ILLEGAL_MODE) << "nothing half installed answers";
    TSCSIDevice device;
    EXPECT_FALSE(device.InitializeASPI(true)) << "the device reports the transport as not initialised";
    EXPECT_TRUE(device.DeviceList.empty());
    SetProgramFolder("");
}

// The kernel's own layer, on a node with the numbers of the first SCSI CD-ROM drive: it counts as
// a drive unless VEMOR_HIDE_OPTICAL_DRIVES asks for the machine's drives to be hidden, which is
// how programs started by the tests (vemor-cli) see only the virtual recorder.
TEST(KernelPassThrough, TheHideVariableHidesTheMachinesDrives) {
    const auto folder = std::filesystem::temp_directory_path() / ("vemor-hide-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string node = (folder / "sr0").string(), plain = (folder / "plain").string();
    // Making the node needs privileges, so errno is saved at once before later calls can change
    // it.
    const bool made = ::mknod(node.c_str(), S_IFBLK | 0600, ::makedev(11, 0)) == 0;
    const int error = errno;
    if (!made) {
        std::filesystem::remove_all(folder);
        // Only a permission failure skips the test. Any other errno fails it.
        ASSERT_TRUE(error == EPERM || error == EACCES) << "mknod: " << std::strerror(error);
        GTEST_SKIP() << "making a device node needs privileges this run does not have";
    }
    std::ofstream(plain) << "not a drive";
    std::optional<std::string> before;
    // The variable's earlier value is kept and restored after the loop, so the environment ends as
    // it started.
    if (const char* value = std::getenv(HideOpticalDrivesVariable))
        before = value;
    SetPassThroughOs(nullptr);
    const struct {
        const char* value; // nullptr: not set
        bool hidden;
    } cases[] = {{nullptr, false}, {"1", true}, {"yes", true}, {"0", false}, {"", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? std::string("\"") + c.value + "\"" : std::string("not set"));
        if (c.value)
            ::setenv(HideOpticalDrivesVariable, c.value, 1);
        else
            ::unsetenv(HideOpticalDrivesVariable);
        EXPECT_EQ(PassThroughOs().IsCdromDevice(node), !c.hidden);
        EXPECT_FALSE(PassThroughOs().IsCdromDevice(plain)) << "a plain file is never a drive";
    }
    if (before)
        ::setenv(HideOpticalDrivesVariable, before->c_str(), 1);
    else
        ::unsetenv(HideOpticalDrivesVariable);
    std::filesystem::remove_all(folder);
}

// A drive node that refuses this user is named with what to do, instead of vanishing from the
// drive list; a node refused for another reason (no medium support, a vanished device), or one
// that opens, is not.
TEST(LockedDrives, NodesThatRefuseThisUserAreNamedWithWhatToDo) {
    // sr0 is refused with the fake's default error and group, sr1 with EPERM and group root, and
    // sr2 with ENXIO, while sr3 opens. Only the first two are listed, in path order, and each gets
    // advice that fits its group.
    FakeDrive cdromGroup{"/dev/sr0", TScsiAddress{0, 0, 0}};
    cdromGroup.openable = false;
    FakeDrive rootOnly{"/dev/sr1", TScsiAddress{0, 1, 0}};
    rootOnly.openable = false;
    rootOnly.openError = EPERM;
    rootOnly.group = "root";
    FakeDrive gone{"/dev/sr2", TScsiAddress{0, 2, 0}};
    gone.openable = false;
    gone.openError = ENXIO;
    FakeDrive usable{"/dev/sr3", TScsiAddress{0, 3, 0}};
    FakePassThrough os({cdromGroup, rootOnly, gone, usable});

    const std::vector<TLockedDrive> locked = LockedDriveNodes();
    ASSERT_EQ(locked.size(), 2u);
    EXPECT_EQ(locked[0].Path, "/dev/sr0");
    EXPECT_NE(locked[0].Reason.find("permission denied"), std::string::npos) << locked[0].Reason;
    EXPECT_NE(locked[0].Reason.find("sudo usermod -aG cdrom $USER"), std::string::npos) << locked[0].Reason;
    EXPECT_EQ(locked[1].Path, "/dev/sr1");
    EXPECT_NE(locked[1].Reason.find("ask the administrator"), std::string::npos) << locked[1].Reason;
    EXPECT_EQ(os.openNow, 0) << "the usable node is closed again";
}
