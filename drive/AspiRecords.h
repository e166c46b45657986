/*
 * Declares the command, status, flag and adapter and target status codes and four byte-packed
 * request blocks, then pins each block's size and key offsets with static_asserts, so a build
 * whose packing or pointer width shifts a field stops compiling. A caller fills one block, sets
 * SRB_Cmd to the matching SC_ code and passes its address to a SendASPI32CommandFn. The results
 * come back in SRB_Status and, for execute-SCSI, in SRB_HaStat, SRB_TargStat and SenseArea. With
 * SRB_EVENT_NOTIFY set, SRB_PostProc carries the AspiCompletionEvent that the caller waits on.
 */
#pragma once
// ASPI request blocks (SRBs): the one request interface between the drive layer and whatever
// transport carries the commands. Byte-packed, little-endian; the two pointer fields have the
// width of a native pointer, so the execute-SCSI block is 97 bytes in a 32-bit build and 105 in
// a 64-bit build. An ASPI layer written by anyone else relies on exactly this layout.

#include <cstddef>
#include <cstdint>

namespace vemor {

// SRB_Cmd codes.
constexpr std::uint8_t SC_HA_INQUIRY = 0x00;
constexpr std::uint8_t SC_GET_DEV_TYPE = 0x01;
constexpr std::uint8_t SC_EXEC_SCSI_CMD = 0x02;
constexpr std::uint8_t SC_GET_DISK_INFO = 0x06;

// SRB_Status codes.
constexpr std::uint8_t SS_PENDING = 0x00;
constexpr std::uint8_t SS_COMP = 0x01;
constexpr std::uint8_t SS_ABORTED = 0x02;
constexpr std::uint8_t SS_ABORT_FAIL = 0x03;
constexpr std::uint8_t SS_ERR = 0x04;
constexpr std::uint8_t SS_INVALID_CMD = 0x80;
constexpr std::uint8_t SS_INVALID_HA = 0x81;
constexpr std::uint8_t SS_NO_DEVICE = 0x82;
constexpr std::uint8_t SS_INVALID_SRB = 0xE0;
constexpr std::uint8_t SS_BUFFER_ALIGN = 0xE1;
constexpr std::uint8_t SS_ILLEGAL_MODE = 0xE2;
constexpr std::uint8_t SS_ASPI_IS_BUSY = 0xE5;
constexpr std::uint8_t SS_BUFFER_TO_BIG = 0xE6;
constexpr std::uint8_t SS_NO_ADAPTERS = 0xE8;

// SRB_Flags.
constexpr std::uint8_t SRB_DIR_IN = 0x08;
constexpr std::uint8_t SRB_DIR_OUT = 0x10;
// Combined with SRB_DIR_IN this gives 0x48, the FlagsIn of Cdb.h. With SRB_DIR_OUT it gives 0x50,
// the FlagsOut there. Alone it is FlagsNone, 0x40.
constexpr std::uint8_t SRB_EVENT_NOTIFY = 0x40;

// Host adapter status (SRB_HaStat).
constexpr std::uint8_t HASTAT_OK = 0x00;
constexpr std::uint8_t HASTAT_SEL_TO = 0x11;
constexpr std::uint8_t HASTAT_DO_DU = 0x12;
constexpr std::uint8_t HASTAT_BUS_FREE = 0x13;
constexpr std::uint8_t HASTAT_TIMEOUT = 0x09;
constexpr std::uint8_t HASTAT_COMMAND_TIMEOUT = 0x0B;

// Target status (SRB_TargStat).
constexpr std::uint8_t STATUS_GOOD = 0x00;
constexpr std::uint8_t STATUS_CHKCOND = 0x02;
constexpr std::uint8_t STATUS_BUSY = 0x08;
constexpr std::uint8_t STATUS_RESCONF = 0x18;

// This is the length of SenseArea, the last field of SRB_ExecSCSICmd. Changing it changes
// sizeof(SRB_ExecSCSICmd) and breaks the size assertion below.
constexpr std::size_t SENSE_LEN = 33;

#pragma pack(push, 1)

// The block is 60 bytes: the 8-byte header every block starts with (command, status, adapter id,
// flags, reserved dword), then the adapter count, its SCSI id and three 16-byte fields.
struct SRB_HAInquiry {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t HA_Count;
    std::uint8_t HA_SCSI_ID;
    char HA_ManagerId[16];
    char HA_Identifier[16];
    std::uint8_t HA_Unique[16];
    std::uint16_t HA_Rsvd1;
};

struct SRB_GDEVBlock {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint8_t SRB_DeviceType;
    std::uint8_t SRB_Rsvd1;
};

// This is the only block with pointer-width fields. Everything after SRB_BufPointer moves by the
// pointer size, which is why its assertions are written in terms of PtrSize.
struct SRB_ExecSCSICmd {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint16_t SRB_Rsvd1;
    std::uint32_t SRB_BufLen;
    void* SRB_BufPointer;
    std::uint8_t SRB_SenseLen;
    std::uint8_t SRB_CDBLen;
    std::uint8_t SRB_HaStat;
    std::uint8_t SRB_TargStat;
    void* SRB_PostProc; // an AspiCompletionEvent* when SRB_EVENT_NOTIFY is set
    // These reserved bytes keep CDBByte at 40 + 2 * PtrSize. Resizing them moves both the CDB and
    // the sense area.
    std::uint8_t SRB_Rsvd2[20];
    std::uint8_t CDBByte[16];
    std::uint8_t SenseArea[SENSE_LEN];
};

struct SRB_GetDiskInfo {
    std::uint8_t SRB_Cmd;
    std::uint8_t SRB_Status;
    std::uint8_t SRB_HaId;
    std::uint8_t SRB_Flags;
    std::uint32_t SRB_Hdr_Rsvd;
    std::uint8_t SRB_Target;
    std::uint8_t SRB_Lun;
    std::uint8_t SRB_DriveFlags;
    std::uint8_t SRB_Int13HDriveInfo; // drive number, 0 = A:
    std::uint8_t SRB_Heads;
    std::uint8_t SRB_Sectors;
    std::uint8_t SRB_Rsvd1[10];
};

#pragma pack(pop)

// Each assertion fixes a field the layer reads. A field added, removed or resized in any block
// stops compilation here.
static_assert(sizeof(SRB_HAInquiry) == 60);
static_assert(offsetof(SRB_HAInquiry, HA_Count) == 8);
static_assert(offsetof(SRB_HAInquiry, HA_ManagerId) == 10);
static_assert(offsetof(SRB_HAInquiry, HA_Identifier) == 26);
static_assert(offsetof(SRB_HAInquiry, HA_Unique) == 42);
static_assert(sizeof(SRB_GDEVBlock) == 12);
static_assert(offsetof(SRB_GDEVBlock, SRB_DeviceType) == 10);
static_assert(sizeof(SRB_GetDiskInfo) == 24);
static_assert(offsetof(SRB_GetDiskInfo, SRB_Int13HDriveInfo) == 11);

constexpr std::size_t PtrSize = sizeof(void*);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufLen) == 12);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_BufPointer) == 16);
// Worked for 4-byte pointers: SRB_SenseLen sits at 20, SRB_HaStat at 22, SRB_TargStat at 23,
// SRB_PostProc at 24, CDBByte at 48 and SenseArea at 64.
static_assert(offsetof(SRB_ExecSCSICmd, SRB_SenseLen) == 16 + PtrSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_CDBLen) == 17 + PtrSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_HaStat) == 18 + PtrSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_TargStat) == 19 + PtrSize);
static_assert(offsetof(SRB_ExecSCSICmd, SRB_PostProc) == 20 + PtrSize);
static_assert(offsetof(SRB_ExecSCSICmd, CDBByte) == 40 + 2 * PtrSize);
static_assert(offsetof(SRB_ExecSCSICmd, SenseArea) == 56 + 2 * PtrSize);
// The 89 is made up of the 40 bytes of fixed-width fields before CDBByte, plus 16 CDB bytes, plus
// 33 sense bytes.
static_assert(sizeof(SRB_ExecSCSICmd) == 89 + 2 * PtrSize); // 97 with 4-byte pointers, 105 with 8
// In a 64-bit build this restates the two offsets as plain numbers: 40 + 16 = 56 and 56 + 16 = 72.
// With any other pointer width the first operand is true and nothing more is checked.
static_assert(PtrSize != 8 ||
              (offsetof(SRB_ExecSCSICmd, CDBByte) == 56 && offsetof(SRB_ExecSCSICmd, SenseArea) == 72));

// The ASPI layer's entry points, with C linkage.
extern "C" {
using SendASPI32CommandFn = std::uint32_t (*)(void* srb);
using GetASPI32SupportInfoFn = std::uint32_t (*)();
}

} // namespace vemor
