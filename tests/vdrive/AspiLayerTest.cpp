// The ASPI layer as a program loads it: dlopen of libwnaspi32.so from the program folder and
// request blocks through its two C entry points.

#include "VDriveFixture.h"
#include "drive/AspiEvent.h"
#include "drive/AspiRecords.h"

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <gtest/gtest.h>

namespace vemor::vdrive::test {
namespace {

// Fixture that loads the ASPI library again for each test and sets VEMOR_VDRIVE_DIR to a fresh
// temporary folder. Each test therefore starts with its own drives.json and its own drive folders.
class AspiLayerTest : public ::testing::Test {
protected:
    // VEMOR_BIN_DIR must name the folder that holds libwnaspi32.so. RTLD_NOW binds every symbol
    // while the library loads, so a symbol that cannot be resolved fails here, with the dlerror
    // text, instead of at a later call.
    void SetUp() override {
        const char* bin = std::getenv("VEMOR_BIN_DIR");
        ASSERT_NE(bin, nullptr);
        handle_ = ::dlopen((std::string(bin) + "/libwnaspi32.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle_, nullptr) << ::dlerror();
        // Both entry points are looked up by their plain C names. The test stops if either one is
        // missing.
        send_ = reinterpret_cast<SendASPI32CommandFn>(::dlsym(handle_, "SendASPI32Command"));
        info_ = reinterpret_cast<GetASPI32SupportInfoFn>(::dlsym(handle_, "GetASPI32SupportInfo"));
        ASSERT_TRUE(send_ && info_);
        ::setenv("VEMOR_VDRIVE_DIR", dir_.Path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("VEMOR_VDRIVE_DIR");
        // GoogleTest runs TearDown even after an assertion in SetUp has failed, so the handle can
        // still be null here.
        if (handle_)
            ::dlclose(handle_);
    }

    // Fills an execute request from the listed command bytes, sends it once and returns the
    // request as the layer left it. Callers read status, host status and sense from that copy, and
    // may change the copy and pass it to send_ again.
    SRB_ExecSCSICmd Exec(std::initializer_list<int> cdb, std::uint8_t flags, void* buf, std::uint32_t len,
                         std::uint8_t target = 0) {
        SRB_ExecSCSICmd srb{};
        srb.SRB_Cmd = SC_EXEC_SCSI_CMD;
        srb.SRB_Target = target;
        srb.SRB_Flags = flags;
        srb.SRB_BufLen = len;
        srb.SRB_BufPointer = buf;
        // Fourteen sense bytes reach index 13, which covers the additional sense code at byte 12
        // that the tests check.
        srb.SRB_SenseLen = 14;
        srb.SRB_CDBLen = static_cast<std::uint8_t>(cdb.size());
        std::size_t i = 0;
        for (int b : cdb)
            srb.CDBByte[i++] = static_cast<std::uint8_t>(b);
        // The status the entry point returns must match the status it wrote into the request.
        EXPECT_EQ(send_(&srb), srb.SRB_Status);
        return srb;
    }

    // Replaces the configuration in the temporary folder. The tests call info_ afterwards and see
    // the new drive list, so that call reads the file again.
    void WriteConfig(const std::string& json) { std::ofstream(dir_.Path() / "drives.json") << json; }

    TempDir dir_;
    void* handle_ = nullptr;
    SendASPI32CommandFn send_ = nullptr;
    GetASPI32SupportInfoFn info_ = nullptr;
};

TEST_F(AspiLayerTest, UnconfiguredFolderOffersOneDriveWithBlankCdR) {
    // The low byte of the answer counts host adapters, one here. The call itself creates vdrive0
    // with a medium file when no configuration exists.
    EXPECT_EQ(info_(), 0x0101u);
    EXPECT_TRUE(std::filesystem::exists(dir_.Path() / "vdrive0" / "medium.json"));

    SRB_HAInquiry ha{};
    ha.SRB_Cmd = SC_HA_INQUIRY;
    EXPECT_EQ(send_(&ha), SS_COMP);
    EXPECT_EQ(ha.HA_Count, 1);
    // The adapter reports its own SCSI ID 7. Asking for adapter 1 then fails, because only one
    // adapter exists.
    EXPECT_EQ(ha.HA_SCSI_ID, 7);
    ha.SRB_HaId = 1;
    EXPECT_EQ(send_(&ha), SS_INVALID_HA);

    SRB_GDEVBlock dev{};
    dev.SRB_Cmd = SC_GET_DEV_TYPE;
    EXPECT_EQ(send_(&dev), SS_COMP);
    EXPECT_EQ(dev.SRB_DeviceType, 5);
    dev.SRB_Target = 1;
    EXPECT_EQ(send_(&dev), SS_NO_DEVICE);
    // A missing target answers with device type 1Fh as well as with the no-device status.
    EXPECT_EQ(dev.SRB_DeviceType, 0x1F);

    SRB_GetDiskInfo disk{};
    disk.SRB_Cmd = SC_GET_DISK_INFO;
    EXPECT_EQ(send_(&disk), SS_COMP);
    // Target 0 gets drive letter V.
    EXPECT_EQ('A' + disk.SRB_Int13HDriveInfo, 'V');

    std::uint8_t reply[38]{};
    // READ TRACK INFORMATION for track FFh (address type 1) with 38 bytes allowed. It describes
    // the track to be written next: byte 6 holds the blank flag and bytes 16..19 the free blocks.
    auto srb = Exec({0x52, 0x01, 0, 0, 0, 0xFF, 0, 0, 38, 0}, SRB_DIR_IN, reply, sizeof reply);
    ASSERT_EQ(srb.SRB_Status, SS_COMP);
    EXPECT_EQ(reply[6] & 0x40, 0x40); // blank
    Bytes info(reply, reply + 38);
    EXPECT_EQ(Be32(info, 16), 359849u); // free blocks of an 80-minute disc
}

TEST_F(AspiLayerTest, EventIsSignalledAndSenseArrivesInTheRequest) {
    AspiCompletionEvent event;
    std::uint8_t inquiry[128]{};
    // This first send carries no completion event; the returned copy is given one below.
    auto srb = Exec({0x12, 0, 0, 0, 0x80, 0}, SRB_DIR_IN | SRB_EVENT_NOTIFY, inquiry, sizeof inquiry);
    srb.SRB_PostProc = &event; // the copy above had no event; send again with one
    event.Reset();
    EXPECT_EQ(send_(&srb), SS_COMP);
    // A wait of zero succeeds only if the event is already signalled, which shows that the send
    // completed the request before it returned.
    EXPECT_TRUE(event.Wait(std::chrono::milliseconds(0)));
    EXPECT_EQ(inquiry[0], 0x05);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 8), 8), "VEMOR   ");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 16), "VIRTUAL RECORDER");

    // An unknown operation code gives CHECK CONDITION (02h) and fixed-format sense 70h with key 5
    // and ASC 20h in the request's own sense area.
    srb = Exec({0xE7, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0, nullptr, 0);
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SRB_TargStat, 0x02);
    EXPECT_EQ(srb.SenseArea[0], 0x70);
    EXPECT_EQ(srb.SenseArea[2], 0x05);
    EXPECT_EQ(srb.SenseArea[12], 0x20);
}

// Exec sends each case once with the length of its listed command block. The request is then sent
// again with SRB_CDBLen forced to the case's value, for example 17, and only the second answer is
// checked.
TEST_F(AspiLayerTest, BadRequestsAreRefusedWithoutTouchingMemory) {
    struct Case {
        const char* what;
        std::initializer_list<int> cdb;
        std::uint8_t flags;
        std::uint32_t bufLen;
        std::uint8_t cdbLen;
        std::uint8_t status, haStat;
    };
    const Case cases[] = {
        {"reply longer than the buffer",
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         SRB_DIR_IN,
         4,
         10,
         SS_ERR,
         HASTAT_DO_DU},
        {"data-in command sent as data out",
         {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0},
         SRB_DIR_OUT,
         8,
         10,
         SS_ERR,
         HASTAT_DO_DU},
        {"both directions", {0x00, 0, 0, 0, 0, 0}, SRB_DIR_IN | SRB_DIR_OUT, 0, 6, SS_INVALID_SRB, 0},
        {"command block of 17 bytes", {0x00, 0, 0, 0, 0, 0}, 0, 0, 17, SS_INVALID_SRB, 0},
        {"transfer above the maximum",
         {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0},
         SRB_DIR_IN,
         0x2000000,
         10,
         SS_BUFFER_TO_BIG,
         0},
    };
    for (const auto& c : cases) {
        std::vector<std::uint8_t> guard(64, 0xA5);
        auto srb = Exec(c.cdb, c.flags, guard.data(), c.bufLen);
        srb.SRB_CDBLen = c.cdbLen;
        send_(&srb);
        EXPECT_EQ(srb.SRB_Status, c.status) << c.what;
        EXPECT_EQ(srb.SRB_HaStat, c.haStat) << c.what;
        // Bytes from min(bufLen, 8) onward must keep their fill. In the first case READ CAPACITY
        // has an 8-byte answer but only 4 bytes of buffer, so bytes 4..63 must stay A5h. In the 32
        // MiB case the check starts at byte 8.
        for (std::size_t i = std::min<std::size_t>(c.bufLen, 8); i < guard.size(); ++i)
            ASSERT_EQ(guard[i], 0xA5) << c.what << ": byte " << i << " beyond the transfer";
    }
    EXPECT_EQ(send_(nullptr), SS_ERR);
}

TEST_F(AspiLayerTest, ConfiguredDrivesGetAddressesAndLetters) {
    // Drive b becomes target 1, and its product string replaces inquiry bytes 16..31.
    WriteConfig(R"({"drives": [{"name": "a"}, {"name": "b", "product": "DVD-RW  DVR-104 "}]})");
    EXPECT_EQ(info_(), 0x0101u);
    SRB_GetDiskInfo disk{};
    disk.SRB_Cmd = SC_GET_DISK_INFO;
    disk.SRB_Target = 1;
    EXPECT_EQ(send_(&disk), SS_COMP);
    EXPECT_EQ('A' + disk.SRB_Int13HDriveInfo, 'W');

    std::uint8_t inquiry[36]{};
    auto srb = Exec({0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, inquiry, sizeof inquiry, 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(inquiry + 16), 16), "DVD-RW  DVR-104 ");
    // A configured drive whose folder is missing has no medium.
    srb = Exec({0x00, 0, 0, 0, 0, 0}, 0, nullptr, 0, 1);
    // Key 2, NOT READY, with ASC 3Ah, medium not present.
    EXPECT_EQ(srb.SRB_Status, SS_ERR);
    EXPECT_EQ(srb.SenseArea[2], 0x02);
    EXPECT_EQ(srb.SenseArea[12], 0x3A);

    // Nine drives need a second host adapter.
    std::string nine = R"({"drives": [)";
    // Builds nine drives named d0 to d8.
    for (int i = 0; i < 9; ++i)
        nine += std::string(i ? "," : "") + R"({"name": "d)" + std::to_string(i) + R"("})";
    WriteConfig(nine + "]}");
    // A low byte of 02h means two adapters: eight drives fit on adapter 0 and the ninth goes to
    // adapter 1.
    EXPECT_EQ(info_(), 0x0102u);
    srb = Exec({0x12, 0, 0, 0, 36, 0}, SRB_DIR_IN, inquiry, sizeof inquiry, 0);
    // The ninth drive is target 0 of adapter 1, and that adapter has no target 1.
    srb.SRB_HaId = 1;
    EXPECT_EQ(send_(&srb), SS_COMP);
    srb.SRB_Target = 1;
    EXPECT_EQ(send_(&srb), SS_NO_DEVICE);
}

TEST_F(AspiLayerTest, DamagedConfigurationOffersNoAdapters) {
    WriteConfig("{ this is not json");
    // The low byte is zero: a configuration that cannot be read offers no adapters.
    EXPECT_EQ(info_(), 0xE800u);
}

} // namespace
} // namespace vemor::vdrive::test
