// Drive and disc information, the write parameters page, speed lists and erasing, against a
// small recorder behind the stand-in kernel.

#include "drive/DriveLists.h"
#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "tests/drive/MiniDrive.h"

#include <gtest/gtest.h>
#include <thread>

using namespace vemor;
using namespace vemor::test;

namespace {

// Fixture wiring one FakeDrive at /dev/sr0 to mini. Every command the device sends is answered
// from mini's fields as they stand at that moment, so tests may change mini between calls without
// restarting.
class InfoOverFake : public ::testing::Test {
protected:
    MiniDrive mini;
    std::unique_ptr<FakePassThrough> os;
    std::unique_ptr<TSCSIDevice> device;
    // Total of every sleep the device asks for. Start replaces SleepMs, so polling loops add to
    // this counter instead of waiting.
    int sleptMs = 0;

    // Call it after setting any mini fields the device reads while initialising. The identity is
    // the 28-byte vendor, product and revision text of the inquiry, and it also decides the
    // quirks.
    void Start(const std::string& identity = "VENDOR  RECORDER        1.00") {
        FakeDrive drive;
        drive.path = "/dev/sr0";
        drive.address = TScsiAddress{0, 0, 0};
        drive.inquiry = Inquiry(5, identity);
        // Captures this rather than a copy of mini, so later edits to mini reach the drive.
        drive.answer = [this](const FakeCommand& c) { return mini(c); };
        os = std::make_unique<FakePassThrough>(std::vector<FakeDrive>{drive});
        device = std::make_unique<TSCSIDevice>();
        device->SleepMs = [this](int ms) { sleptMs += ms; };
        ASSERT_TRUE(device->InitializeASPI(true));
        // The fake kernel offers one drive, so DeviceList has exactly one entry. at(0) throws
        // instead of reading past an empty list.
        device->SelectDevice(device->DeviceList.at(0));
        ASSERT_EQ(device->HostAdapter, 0);
    }
    // Waits for any background erase first, because the erase callbacks touch the device and test
    // locals captured by reference. Then it resets the process-wide CurrentMediaType and
    // SlowReadyQuirk, which queries and quirk detection leave set, so they do not carry over into
    // the next test.
    void TearDown() override {
        if (device)
            device->WaitForEraseEnd();
        // The device is released before the fake kernel it sends through.
        device.reset();
        os.reset();
        CurrentMediaType = mtUnknown;
        SlowReadyQuirk = false;
    }
};

} // namespace

// Page speeds are read as multiples of the CD rate: 7056 kB/s is 40x, 8467 is 48x and 2822 is 16x.
TEST_F(InfoOverFake, CapabilitiesAndSpeeds) {
    mini.maxWriteKBs = 7056;
    mini.curWriteKBs = 2822;
    mini.maxReadKBs = 8467;
    mini.features = {0x2A};
    Start();
    ASSERT_TRUE(device->ReadCapabilities());
    EXPECT_EQ(device->DeviceMaxWriteSpeed, 40);
    EXPECT_EQ(device->DeviceMaxReadSpeed, 48);
    EXPECT_EQ(device->MaxWriteSpeedX(), 40);
    EXPECT_EQ(device->CurrentWriteSpeedX(), 16);
    // The second read, after mini changes, shows that ReadCapabilities rebuilds these fields from
    // the fresh page and features instead of keeping the earlier result.
    EXPECT_EQ(device->Capabilities,
              0x7Fu | 0x180u | 0x200u | 0x400u | 0x800u | 0x3000u | 0x4000u | 0x18000u | 0x40000u);

    // Zero speeds from a drive that writes only DVD-RAM are expected to come out as 1x, not 0.
    mini.maxWriteKBs = 0;
    mini.curWriteKBs = 0;
    mini.writeBits = 0x20; // DVD-RAM only
    mini.byte4 = 0;
    mini.features = {};
    ASSERT_TRUE(device->ReadCapabilities());
    EXPECT_EQ(device->DeviceMaxWriteSpeed, 1);
    EXPECT_EQ(device->CurrentWriteSpeedX(), 1) << "a DVD-RAM writer's speeds read as 177 kB/s";
    EXPECT_EQ(device->Capabilities & 0x40000u, 0u);
}

// Each row sets the current profile and expects GetMediaType's code and GetDiscInfo's name.
// Profiles 0x0003 and 0x0040 have no media code of their own, report mtCDR, and still get a name.
TEST_F(InfoOverFake, MediaCodesAndNamesByProfile) {
    Start();
    const struct {
        std::uint16_t profile;
        int code;
        const char* discName;
        bool erasable;
    } rows[] = {
        {0x0008, mtCDROM, "CD-ROM", false},
        {0x0009, mtCDR, "CD-R", false},
        {0x000A, mtCDRW, "CD-RW", true},
        {0x0010, mtDVDROM, "DVD-ROM", false},
        {0x0011, mtDVDR, "DVD-R", false},
        {0x0012, mtDVDRAM, "DVD-RAM", false},
        {0x0013, mtDVDRW, "DVD-RW Restricted Overwrite", true},
        {0x0014, mtDVDRW, "DVD-RW Sequential Recording", true},
        {0x001A, mtDVDPlusRW, "DVD+RW", true},
        {0x001B, mtDVDPlusR, "DVD+R", false},
        {0x0022, mtDDCDRW, "DDCD-RW", true},
        {0x0015, mtDVDRDL, "DVD-R DL Sequential Recording", false},
        {0x002B, mtDVDPlusRDL, "DVD+R DL", false},
        {0x0041, mtBDR, "BD-R Sequential Recording", false},
        {0x0043, mtBDRE, "BD-RE", true},
        {0x0003, mtCDR, "MO Eraseable", true},
        {0x0040, mtCDR, "???????", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.discName);
        mini.profile = r.profile;
        // 0x01 gives DiscStatus 1 with the erasable bit clear, so every row expects Erasable
        // false, rewritable media included.
        mini.discInfo2 = 0x01;
        EXPECT_EQ(device->GetMediaType(), r.code);
        TDisc disc;
        device->GetDiscInfo(disc);
        EXPECT_TRUE(disc.Ready);
        EXPECT_EQ(disc.MediaName, r.discName);
        EXPECT_EQ(disc.Profile, r.profile);
        EXPECT_EQ(disc.DiscStatus, 1);
        EXPECT_FALSE(disc.Erasable) << "the disc information has the last word";
    }
    EXPECT_STREQ(MediaName(mtDVDPlusR), "DVD+R");
}

// With GET CONFIGURATION refused, the type comes from the ATIP descriptor byte: 0xC0 is CD-RW,
// 0x80 is CD-R and 0x00 is CD-ROM. Without an ATIP, disc information byte 2 = 0x10 still gives
// CD-RW and erasable, and a not-ready drive gives mtUnknown.
TEST_F(InfoOverFake, MediaTypeFallbacksWithoutConfiguration) {
    mini.configurationFails = true;
    Start();
    mini.atipLeadOut = std::array<std::uint8_t, 3>{79, 59, 74};
    mini.atipDescriptor2 = 0xC0;
    EXPECT_EQ(device->GetMediaType(), mtCDRW);
    mini.atipDescriptor2 = 0x80;
    EXPECT_EQ(device->GetMediaType(), mtCDR);
    mini.atipDescriptor2 = 0x00;
    EXPECT_EQ(device->GetMediaType(), mtCDROM);
    mini.atipLeadOut.reset();
    mini.discInfo2 = 0x10;
    EXPECT_EQ(device->GetMediaType(), mtCDRW);
    EXPECT_TRUE(device->IsErasable());
    mini.notReady = true;
    EXPECT_EQ(device->GetMediaType(), mtUnknown);
}

// With disc information failing, IsErasable must decide from the media type alone, so DVD-RAM
// counts as erasable here, unlike the profile test above. Each call also leaves the global
// CurrentMediaType equal to GetMediaType.
TEST_F(InfoOverFake, ErasableByMediaTypeWhenDiscInformationFails) {
    mini.discInfoFails = true;
    Start();
    const struct {
        std::uint16_t profile;
        bool erasable;
    } rows[] = {{0x0009, false}, {0x000A, true}, {0x0011, false}, {0x0012, true},
                {0x0014, true},  {0x001A, true}, {0x001B, false}, {0x0022, true}};
    for (const auto& r : rows) {
        mini.profile = r.profile;
        EXPECT_EQ(device->IsErasable(), r.erasable) << r.profile;
        EXPECT_EQ(CurrentMediaType, device->GetMediaType());
    }
}

// The ATIP lead-out 79:59:74 is (79*60+59)*75+74 = 359999 frames, the expected GetDiscCapacity.
// GetFreeBlocks and disc.Capacity instead carry the track's free-block field, 359849.
TEST_F(InfoOverFake, BlankCdrCapacityAndFreeBlocks) {
    mini.atipLeadOut = std::array<std::uint8_t, 3>{79, 59, 74};
    mini.nextWritable = 0;
    mini.freeBlocks = 359849;
    Start();
    TDisc disc;
    device->GetDiscInfo(disc);
    EXPECT_EQ(disc.FirstSession, 0);
    EXPECT_EQ(disc.Capacity, 359849u);
    EXPECT_EQ(disc.Blocks, 0u);
    EXPECT_EQ(disc.BlockLength, 2048u);
    EXPECT_EQ(device->GetDiscCapacity(), 359999u);
    EXPECT_EQ(device->GetFreeBlocks(), 359849u);
    // Sent(0x52) lists every READ TRACK INFORMATION in order, and only the last one is checked.
    EXPECT_EQ(os->Sent(0x52).back().cdb[5], 0xFF) << "a CD asks for the incomplete track";
}

// With no medium, GetDiscInfo must leave the caller's record untouched. The device's own Disc is
// marked not ready and free blocks read 0.
TEST_F(InfoOverFake, EmptyTrayLeavesTheCallersRecordAlone) {
    mini.notReady = true;
    Start();
    TDisc disc;
    disc.MediaName = "kept";
    device->GetDiscInfo(disc);
    EXPECT_EQ(disc.MediaName, "kept");
    EXPECT_FALSE(device->Disc.Ready);
    EXPECT_EQ(device->GetFreeBlocks(), 0u);
}

// Each row checks the write parameters page sent back by MODE SELECT. The 8-byte header comes
// first, so page byte n is sent[8+n]. Page bytes 2 to 5 vary with medium, finalize and test-write,
// and page bytes 14 and 15 must pass through from MODE SENSE as 0x0096.
TEST_F(InfoOverFake, WriteParametersPerMedium) {
    Start();
    device->UnderrunProtection = true;
    const struct {
        int media;
        bool finalize, testWrite;
        std::uint8_t byte2, byte3, byte4, byte5;
    } rows[] = {
        {mtCDR, false, false, 0x41, 0xC4, 8, 0},  {mtCDR, true, false, 0x41, 0x04, 8, 0},
        {mtCDRW, false, true, 0x51, 0x04, 8, 0},  {mtDVDR, false, false, 0x42, 0x05, 8, 0},
        {mtDVDRW, false, true, 0x52, 0x05, 8, 0}, {mtDVDPlusR, false, false, 0x62, 0xC4, 8, 0x10},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(MediaName(r.media));
        device->FinalizeDisc = r.finalize;
        mini.modeSelects.clear();
        ASSERT_TRUE(device->SetWriteParameters(r.testWrite, true, static_cast<std::uint16_t>(r.media)));
        ASSERT_EQ(mini.modeSelects.size(), 1u);
        const auto& sent = mini.modeSelects[0];
        ASSERT_EQ(sent.size(), 60u);
        EXPECT_EQ(sent[8], 0x05);
        EXPECT_EQ(sent[9], 0x32);
        EXPECT_EQ(sent[10], r.byte2);
        EXPECT_EQ(sent[11], r.byte3);
        EXPECT_EQ(sent[12], r.byte4);
        EXPECT_EQ(sent[13], r.byte5);
        EXPECT_EQ(sent[22], 0x00);
        EXPECT_EQ(sent[23], 0x96) << "the pause length stays as the drive reported it";
    }
    mini.modeSelects.clear();
    // DVD-RAM succeeds without sending any page.
    EXPECT_TRUE(device->SetWriteParameters(false, true, mtDVDRAM));
    EXPECT_TRUE(mini.modeSelects.empty());
}

// Quirks come from the inquiry identity at Start. Row 3 shows the TDK match is on the vendor
// field, not on text anywhere in the identity. Row 5 shows that DVR-104 followed by another
// character gets no DVD quirk.
TEST_F(InfoOverFake, QuirksFollowTheIdentity) {
    const struct {
        const char* identity;
        bool slow, dvd, linkSize, closeImmediate;
    } rows[] = {
        {"AB      UJDA750         1.00", true, false, false, true},
        {"TDK     CDRW321040X     1.00", true, false, false, false},
        {"AB      TDKDRIVE        1.00", false, false, false, true},
        {"PIONEER DVD-RW  DVR-104 1.00", false, true, false, true},
        {"PIONEER DVD-RW  DVR-104X1.00", false, false, false, true},
        {"X       CD-RW  CRX800E  1.00", false, false, true, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.identity);
        Start(r.identity);
        EXPECT_EQ(SlowReadyQuirk.load(), r.slow);
        EXPECT_EQ(device->DVDQuirk, r.dvd);
        EXPECT_EQ(device->LinkSizeQuirk, r.linkSize);
        EXPECT_EQ(CloseImmediate.load(), r.closeImmediate);
        // Both are released so that the next Start builds a fresh fake kernel and device.
        device.reset();
        os.reset();
    }
}

// The drive offers 4, 8, 16 and 24x. The list puts Max first, then the speeds fastest first as
// two-digit multiples with 150 kB/s per x, so 24 gives 3,600.
TEST_F(InfoOverFake, SpeedListOfACdWriter) {
    mini.speeds = {4, 8, 16, 24};
    mini.maxWriteKBs = 4235;
    Start();
    std::vector<std::string> items;
    int selected = 3;
    ASSERT_TRUE(FillSpeedBox(*device, items, selected));
    EXPECT_EQ(items, (std::vector<std::string>{"Max", "24X (3,600 KB/s)", "16X (2,400 KB/s)",
                                               "08X (1,200 KB/s)", "04X (600 KB/s)"}));
    EXPECT_EQ(selected, 3);
    EXPECT_EQ(device->WriteSpeed(), 1);
    EXPECT_EQ(ParseSpeedText(items[1], mtCDR), 24);
    EXPECT_EQ(ParseSpeedText("Max", mtCDR), 0);

    // Once the drive stops answering, FillSpeedBox reports failure and the list shrinks to Max
    // alone.
    mini.notReady = true;
    selected = 2;
    EXPECT_FALSE(FillSpeedBox(*device, items, selected));
    EXPECT_EQ(items, std::vector<std::string>{"Max"});
}

// DVD entries count 7 CD multiples per X. 31 shows as 04X (31/7 is 4.4), and 04X parses back to
// 4*7 = 28. In every row the kB/s part is the CD multiple times 150, so 31 gives 4,650. Empty or
// non-numeric text parses to 0.
TEST(SpeedTexts, DvdUnitsAndParsing) {
    EXPECT_EQ(SpeedEntryText(31, mtDVDR), "04X (4,650 KB/s)");
    EXPECT_EQ(ParseSpeedText("04X (4,650 KB/s)", mtDVDR), 28);
    // BD's 1x is 25.5 times CD's: 8x BD (35960 kB/s) is 204 times, and 8x asks for no less.
    EXPECT_EQ(SpeedEntryText(204, mtBDR), "08X (30,600 KB/s)");
    EXPECT_EQ(SpeedEntryText(51, mtBDRE), "02X (7,650 KB/s)");
    EXPECT_EQ(ParseSpeedText("08X (30,600 KB/s)", mtBDR), 204);
    EXPECT_EQ(ParseSpeedText("06X", mtBDR), 153);
    EXPECT_EQ(SpeedEntryText(48, mtCDRW), "48X (7,200 KB/s)");
    EXPECT_EQ(SpeedEntryText(112, mtDVDPlusRW), "16X (16,800 KB/s)");
    EXPECT_EQ(SpeedEntryText(0, mtCDR), "Max");
    EXPECT_EQ(ParseSpeedText("", mtCDR), 0);
    EXPECT_EQ(ParseSpeedText("fast", mtCDR), 0);
}

// After the comma it keeps the drive letter, the trimmed vendor and the first word of the product,
// dropping the revision and any trailing note.
TEST(DriveTexts, DisplayTextKeepsLetterVendorAndFirstProductWord) {
    EXPECT_EQ(DriveDisplayText("1:0:0,E: VENDOR  PRODUCT NAME    1.00"), "E: VENDOR PRODUCT");
    EXPECT_EQ(DriveDisplayText("0:1:0,?: WORM    WRITE ONCE      0.10 (not supported)"), "?: WORM WRITE");
    EXPECT_EQ(DriveDisplayText("0:0:0 V:"), "0:0:0 V:") << "without a comma nothing is cut";
    EXPECT_EQ(DriveDisplayText(""), "");
}

// Host 0's drive is listed as letter D, and with -1 passed the index returned is the selected
// drive's, 0.
TEST_F(InfoOverFake, DriveBoxSelectsTheCurrentDrive) {
    Start();
    std::vector<std::string> items;
    EXPECT_EQ(FillDriveBox(*device, items, -1), 0);
    EXPECT_EQ(items, std::vector<std::string>{"D: VENDOR RECORDER"});
}

// BLANK is accepted, then the drive goes not-ready, so the background erase keeps polling disc
// information until it gives up. After the BLANK, 31 polls and one REQUEST SENSE are expected, and
// because SleepMs is faked no real time passes. The 40X in the message comes from the default 7056
// kB/s.
TEST_F(InfoOverFake, EraseThatOutlastsItsBudgetEndsWithError) {
    mini.profile = 0x000A;
    mini.discInfo2 = 0x12;
    Start();
    std::vector<std::string> info;
    // Only type 1 messages are collected.
    device->OnDebugMessage = [&](void*, const std::string& msg, std::uint8_t type) {
        if (type == 1)
            info.push_back(msg);
    };
    std::atomic<int> done{0};
    std::atomic<bool> withError{false};
    std::atomic<bool> erasingDuringEvent{false};
    std::thread::id eventThread;
    device->OnEraseDone = [&](void*, bool error) {
        eventThread = std::this_thread::get_id();
        withError = error;
        // Read inside the callback: Erasing() still reports true while OnEraseDone runs, and reads
        // false only after WaitForEraseEnd.
        erasingDuringEvent = device->Erasing();
        ++done;
    };
    // The drive accepts the blank and then never becomes ready again.
    auto& fake = os->drives[0];
    // Wraps mini so the BLANK (0xA1) gets its normal answer, then sets notReady so every later
    // command except INQUIRY and REQUEST SENSE fails.
    fake.answer = [this](const FakeCommand& c) {
        FakeReply reply = mini(c);
        if (c.cdb[0] == 0xA1)
            mini.notReady = true;
        return reply;
    };
    ASSERT_TRUE(device->Erase(1));
    device->WaitForEraseEnd();
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(withError);
    EXPECT_TRUE(erasingDuringEvent);
    EXPECT_NE(eventThread, std::this_thread::get_id());
    EXPECT_FALSE(device->Erasing());
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0], ">>> STARTING ERASE PROCESS ON CD-RW AT 40X");

    const auto blank = os->Sent(0xA1);
    ASSERT_EQ(blank.size(), 1u);
    // The requested erase type 1 sits in the low bits, together with 0x10.
    EXPECT_EQ(blank[0].cdb[1], 0x11);
    std::size_t afterBlank = 0;
    // afterBlank ends at the index of the last BLANK, so the polls counted below leave out those
    // sent during setup.
    for (std::size_t i = 0; i < os->sent.size(); ++i)
        if (os->sent[i].cdb[0] == 0xA1)
            afterBlank = i;
    int discInfoPolls = 0, senseRequests = 0;
    for (std::size_t i = afterBlank; i < os->sent.size(); ++i) {
        discInfoPolls += os->sent[i].cdb[0] == 0x51;
        senseRequests += os->sent[i].cdb[0] == 0x03;
    }
    EXPECT_EQ(discInfoPolls, 31);
    EXPECT_EQ(senseRequests, 1);
}

// On DVD+RW, Erase is expected to send FORMAT UNIT with a 16-byte parameter list instead of BLANK,
// and to end without error. In the second half BLANK fails with ILLEGAL REQUEST 0x30/0x05: Erase
// returns false, OnEraseDone has already run once by the time it returns, and LastError holds the
// translated sense.
TEST_F(InfoOverFake, DvdPlusRwIsFormattedAndARefusalIsReported) {
    mini.profile = 0x001A;
    Start();
    std::atomic<int> done{0};
    // Starts as true, so the first half proves that false was actually reported.
    std::atomic<bool> withError{true};
    device->OnEraseDone = [&](void*, bool error) {
        withError = error;
        ++done;
    };
    ASSERT_TRUE(device->Erase(0));
    device->WaitForEraseEnd();
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(withError);
    ASSERT_TRUE(os->Sent(0xA1).empty());
    const auto format = os->Sent(0x04);
    ASSERT_EQ(format.size(), 1u);
    EXPECT_EQ(format[0].cdb[1], 0x11);
    EXPECT_EQ(format[0].dataOut,
              (std::vector<std::uint8_t>{0, 0x82, 0, 8, 0, 0, 0, 0, 0x98, 0, 0, 0, 0, 0, 0, 0}));

    mini.profile = 0x000A;
    os->drives[0].answer = [this](const FakeCommand& c) {
        return c.cdb[0] == 0xA1 ? CheckCondition(5, 0x30, 0x05) : mini(c);
    };
    done = 0;
    EXPECT_FALSE(device->Erase(1));
    EXPECT_EQ(done, 1);
    EXPECT_TRUE(withError);
    EXPECT_FALSE(device->Erasing());
    EXPECT_EQ(device->LastError, "ILLEGAL REQUEST (CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT)");
}
