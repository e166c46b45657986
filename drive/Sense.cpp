/*
 * Turns a failed ASPI request block into readable error text. StatusText reads the request status
 * and, for an error, the host adapter and target status, and picks a string id. For a check
 * condition, SenseKeyText names the sense key found in the fixed-format sense data instead.
 * AdditionalSenseText bisects a table of ASC/ASCQ descriptions, and SenseDetail falls back to
 * plain numbers when a pair is not listed. BuildErrorText joins these and appends the sense detail
 * in parentheses. The lookup depends on the table being sorted, and a compile-time check enforces
 * that order.
 */
#include "drive/Sense.h"

#include "drive/Const.h"

#include <algorithm>
#include <array>
#include <fmt/format.h>

namespace vemor {

namespace {

// One row of the additional sense table: a code pair and its upper-case description, which is
// returned as a pointer into static storage.
struct SenseEntry {
    std::uint8_t asc;
    std::uint8_t ascq;
    // Points at a string literal, so the pointer that AdditionalSenseText hands out stays valid
    // for the life of the program.
    const char* text;
};

// Sorted by ASC, then ASCQ, so that a lookup can bisect.
constexpr SenseEntry senseTable[] = {
    {0x00, 0x00, "NO ADDITIONAL SENSE INFORMATION"},
    {0x00, 0x06, "I/O PROCESS TERMINATED"},
    {0x00, 0x11, "AUDIO PLAY OPERATION IN PROGRESS"},
    {0x00, 0x12, "AUDIO PLAY OPERATION PAUSED"},
    {0x00, 0x13, "AUDIO PLAY OPERATION SUCCESSFULLY COMPLETED"},
    {0x00, 0x14, "AUDIO PLAY OPERATION STOPPED DUE TO ERROR"},
    {0x00, 0x15, "NO CURRENT AUDIO STATUS TO RETURN"},
    {0x00, 0x16, "OPERATION IN PROGRESS"},
    {0x00, 0x17, "CLEANING REQUESTED"},
    {0x02, 0x00, "NO SEEK COMPLETE"},
    {0x04, 0x00, "LOGICAL UNIT NOT READY, CAUSE NOT REPORTABLE"},
    {0x04, 0x01, "LOGICAL UNIT IS IN PROCESS OF BECOMING READY"},
    {0x04, 0x02, "LOGICAL UNIT NOT READY, INITIALIZING CMD. REQUIRED"},
    {0x04, 0x03, "LOGICAL UNIT NOT READY, MANUAL INTERVENTION REQUIRED"},
    {0x04, 0x04, "LOGICAL UNIT NOT READY, FORMAT IN PROGRESS"},
    {0x04, 0x07, "LOGICAL UNIT NOT READY, OPERATION IN PROGRESS"},
    {0x04, 0x08, "LOGICAL UNIT NOT READY, LONG WRITE IN PROGRESS"},
    {0x04, 0x09, "LOGICAL UNIT NOT READY, SELF-TEST IN PROGRESS"},
    {0x05, 0x00, "LOGICAL UNIT DOES NOT RESPOND TO SELECTION"},
    {0x06, 0x00, "NO REFERENCE POSITION FOUND"},
    {0x07, 0x00, "MULTIPLE PERIPHERAL DEVICES SELECTED"},
    {0x08, 0x00, "LOGICAL UNIT COMMUNICATION FAILURE"},
    {0x08, 0x01, "LOGICAL UNIT COMMUNICATION TIME-OUT"},
    {0x08, 0x02, "LOGICAL UNIT COMMUNICATION PARITY ERROR"},
    {0x08, 0x03, "LOGICAL UNIT COMMUNICATION CRC ERROR (ULTRA-DMA/32)"},
    {0x08, 0x04, "UNREACHABLE COPY TARGET"},
    {0x09, 0x00, "TRACK FOLLOWING ERROR"},
    {0x09, 0x01, "TRACKING SERVO FAILURE"},
    {0x09, 0x02, "FOCUS SERVO FAILURE"},
    {0x09, 0x03, "SPINDLE SERVO FAILURE"},
    {0x09, 0x04, "HEAD SELECT FAULT"},
    {0x0A, 0x00, "ERROR LOG OVERFLOW"},
    {0x0B, 0x00, "WARNING"},
    {0x0B, 0x01, "WARNING - SPECIFIED TEMPERATURE EXCEEDED"},
    {0x0B, 0x02, "WARNING - ENCLOSURE DEGRADED"},
    {0x0C, 0x00, "WRITE ERROR"},
    {0x0C, 0x07, "WRITE ERROR - RECOVERY NEEDED"},
    {0x0C, 0x08, "WRITE ERROR - RECOVERY FAILED"},
    {0x0C, 0x09, "WRITE ERROR - LOSS OF STREAMING"},
    {0x0C, 0x0A, "WRITE ERROR - PADDING BLOCKS ADDED"},
    {0x0D, 0x00, "ERROR DETECTED BY THIRD PARTY TEMPORARY INITIATOR"},
    {0x0D, 0x01, "THIRD PARTY DEVICE FAILURE"},
    {0x0D, 0x02, "COPY TARGET DEVICE NOT REACHABLE"},
    {0x0D, 0x03, "INCORRECT COPY TARGET DEVICE TYPE"},
    {0x0D, 0x04, "COPY TARGET DEVICE DATA UNDERRUN"},
    {0x0D, 0x05, "COPY TARGET DEVICE DATA OVERRUN"},
    {0x11, 0x00, "UNRECOVERED READ ERROR"},
    {0x11, 0x01, "READ RETRIES EXHAUSTED"},
    {0x11, 0x02, "ERROR TOO LONG TO CORRECT"},
    {0x11, 0x05, "L-EC UNCORRECTABLE ERROR"},
    {0x11, 0x06, "CIRC UNRECOVERED ERROR"},
    {0x11, 0x0D, "DE-COMPRESSION CRC ERROR"},
    {0x11, 0x0E, "CANNOT DECOMPRESS USING DECLARED ALGORITHM"},
    {0x11, 0x0F, "ERROR READING UPC/EAN NUMBER"},
    {0x11, 0x10, "ERROR READING ISRC NUMBER"},
    {0x11, 0x11, "READ ERROR - LOSS OF STREAMING"},
    {0x14, 0x00, "RECORDED ENTITY NOT FOUND"},
    {0x14, 0x01, "RECORD NOT FOUND"},
    {0x15, 0x00, "RANDOM POSITIONING ERROR"},
    {0x15, 0x01, "MECHANICAL POSITIONING ERROR"},
    {0x15, 0x02, "POSITIONING ERROR DETECTED BY READ OF MEDIUM"},
    {0x17, 0x00, "RECOVERED DATA WITH NO ERROR CORRECTION APPLIED"},
    {0x17, 0x01, "RECOVERED DATA WITH RETRIES"},
    {0x17, 0x02, "RECOVERED DATA WITH POSITIVE HEAD OFFSET"},
    {0x17, 0x03, "RECOVERED DATA WITH NEGATIVE HEAD OFFSET"},
    {0x17, 0x04, "RECOVERED DATA WITH RETRIES AND/OR CIRC APPLIED"},
    {0x17, 0x05, "RECOVERED DATA USING PREVIOUS SECTOR ID"},
    {0x17, 0x07, "RECOVERED DATA WITHOUT ECC - RECOMMEND REASSIGNMENT"},
    {0x17, 0x08, "RECOVERED DATA WITHOUT ECC - RECOMMEND REWRITE"},
    {0x17, 0x09, "RECOVERED DATA WITHOUT ECC - DATA REWRITTEN"},
    {0x18, 0x00, "RECOVERED DATA WITH ERROR CORRECTION APPLIED"},
    {0x18, 0x01, "RECOVERED DATA WITH ERROR CORR. & RETRIES APPLIED"},
    {0x18, 0x02, "RECOVERED DATA - DATA AUTO-REALLOCATED"},
    {0x18, 0x03, "RECOVERED DATA WITH CIRC"},
    {0x18, 0x04, "RECOVERED DATA WITH L-EC"},
    {0x18, 0x05, "RECOVERED DATA - RECOMMEND REASSIGNMENT"},
    {0x18, 0x06, "RECOVERED DATA - RECOMMEND REWRITE"},
    {0x18, 0x08, "RECOVERED DATA WITH LINKING"},
    {0x1A, 0x00, "PARAMETER LIST LENGTH ERROR"},
    {0x1B, 0x00, "SYNCHRONOUS DATA TRANSFER ERROR"},
    {0x1D, 0x00, "MISCOMPARE DURING VERIFY OPERATION"},
    {0x20, 0x00, "INVALID COMMAND OPERATION CODE"},
    {0x21, 0x00, "LOGICAL BLOCK ADDRESS OUT OF RANGE"},
    {0x21, 0x01, "INVALID ELEMENT ADDRESS"},
    {0x21, 0x02, "INVALID ADDRESS FOR WRITE"},
    {0x24, 0x00, "INVALID FIELD IN CDB"},
    {0x24, 0x01, "CDB DECRYPTION ERROR"},
    {0x25, 0x00, "LOGICAL UNIT NOT SUPPORTED"},
    {0x26, 0x00, "INVALID FIELD IN PARAMETER LIST"},
    {0x26, 0x01, "PARAMETER NOT SUPPORTED"},
    {0x26, 0x02, "PARAMETER VALUE INVALID"},
    {0x26, 0x03, "THRESHOLD PARAMETERS NOT SUPPORTED"},
    {0x26, 0x04, "INVALID RELEASE OF PERSISTENT RESERVATION"},
    {0x26, 0x05, "DATA DECRYPTION ERROR"},
    {0x26, 0x06, "TOO MANY TARGET DESCRIPTORS"},
    {0x26, 0x07, "UNSUPPORTED TARGET DESCRIPTOR TYPE CODE"},
    {0x26, 0x08, "TOO MANY SEGMENT DESCRIPTORS"},
    {0x26, 0x09, "UNSUPPORTED SEGMENT DESCRIPTOR TYPE CODE"},
    {0x26, 0x0A, "UNEXPECTED INEXACT SEGMENT"},
    {0x26, 0x0B, "INLINE DATA LENGTH EXCEEDED"},
    {0x26, 0x0C, "INVALID OPERATION FOR COPY SOURCE OR DESTINATION"},
    {0x26, 0x0D, "COPY SEGMENT GRANULARITY VIOLATION"},
    {0x27, 0x00, "WRITE PROTECTED"},
    {0x27, 0x01, "HARDWARE WRITE PROTECTED"},
    {0x27, 0x02, "LOGICAL UNIT SOFTWARE WRITE PROTECTED"},
    {0x27, 0x03, "ASSOCIATED WRITE PROTECT"},
    {0x27, 0x04, "PERSISTENT WRITE PROTECT"},
    {0x27, 0x05, "PERMANENT WRITE PROTECT"},
    {0x27, 0x06, "CONDITIONAL WRITE PROTECT"},
    {0x28, 0x00, "NOT READY TO READY CHANGE, MEDIUM MAY HAVE CHANGED"},
    {0x28, 0x01, "IMPORT OR EXPORT ELEMENT ACCESSED"},
    {0x29, 0x00, "POWER ON, RESET, OR BUS DEVICE RESET OCCURRED"},
    {0x29, 0x01, "POWER ON OCCURRED"},
    {0x29, 0x02, "SCSI BUS RESET OCCURRED"},
    {0x29, 0x03, "BUS DEVICE RESET FUNCTION OCCURRED"},
    {0x29, 0x04, "DEVICE INTERNAL RESET"},
    {0x29, 0x05, "TRANSCEIVER MODE CHANGED TO SINGLE-ENDED"},
    {0x29, 0x06, "TRANSCEIVER MODE CHANGED TO LVD"},
    {0x2A, 0x00, "PARAMETERS CHANGED"},
    {0x2A, 0x01, "MODE PARAMETERS CHANGED"},
    {0x2A, 0x02, "LOG PARAMETERS CHANGED"},
    {0x2A, 0x03, "RESERVATIONS PREEMPTED"},
    {0x2A, 0x04, "RESERVATIONS RELEASED"},
    {0x2A, 0x05, "REGISTRATIONS PREEMPTED"},
    {0x2B, 0x00, "COPY CANNOT EXECUTE SINCE HOST CANNOT DISCONNECT"},
    {0x2C, 0x00, "COMMAND SEQUENCE ERROR"},
    {0x2C, 0x03, "CURRENT PROGRAM AREA IS NOT EMPTY"},
    {0x2C, 0x04, "CURRENT PROGRAM AREA IS EMPTY"},
    {0x2C, 0x06, "PERSISTENT PREVENT CONFLICT"},
    {0x2E, 0x00, "INSUFFICIENT TIME FOR OPERATION"},
    {0x2F, 0x00, "COMMANDS CLEARED BY ANOTHER INITIATOR"},
    {0x30, 0x00, "INCOMPATIBLE MEDIUM INSTALLED"},
    {0x30, 0x01, "CANNOT READ MEDIUM - UNKNOWN FORMAT"},
    {0x30, 0x02, "CANNOT READ MEDIUM - INCOMPATIBLE FORMAT"},
    {0x30, 0x03, "CLEANING CARTRIDGE INSTALLED"},
    {0x30, 0x04, "CANNOT WRITE MEDIUM - UNKNOWN FORMAT"},
    {0x30, 0x05, "CANNOT WRITE MEDIUM - INCOMPATIBLE FORMAT"},
    {0x30, 0x06, "CANNOT FORMAT MEDIUM - INCOMPATIBLE MEDIUM"},
    {0x30, 0x07, "CLEANING FAILURE"},
    {0x30, 0x08, "CANNOT WRITE - APPLICATION CODE MISMATCH"},
    {0x30, 0x09, "CURRENT SESSION NOT FIXATED FOR APPEND"},
    {0x30, 0x10, "MEDIUM NOT FORMATTED"},
    {0x31, 0x00, "MEDIUM FORMAT CORRUPTED"},
    {0x31, 0x01, "FORMAT COMMAND FAILED"},
    {0x31, 0x02, "ZONED FORMATTING FAILED DUE TO SPARE LINKING"},
    {0x34, 0x00, "ENCLOSURE FAILURE"},
    {0x35, 0x00, "ENCLOSURE SERVICES FAILURE"},
    {0x35, 0x01, "UNSUPPORTED ENCLOSURE FUNCTION"},
    {0x35, 0x02, "ENCLOSURE SERVICES UNAVAILABLE"},
    {0x35, 0x03, "ENCLOSURE SERVICES TRANSFER FAILURE"},
    {0x35, 0x04, "ENCLOSURE SERVICES TRANSFER REFUSED"},
    {0x37, 0x00, "ROUNDED PARAMETER"},
    {0x39, 0x00, "SAVING PARAMETERS NOT SUPPORTED"},
    {0x3A, 0x00, "MEDIUM NOT PRESENT"},
    {0x3A, 0x01, "MEDIUM NOT PRESENT - TRAY CLOSED"},
    {0x3A, 0x02, "MEDIUM NOT PRESENT - TRAY OPEN"},
    {0x3A, 0x03, "MEDIUM NOT PRESENT - LOADABLE"},
    {0x3A, 0x04, "MEDIUM NOT PRESENT - MEDIUM AUXILIARY MEMORY ACCESSIBLE"},
    {0x3B, 0x0D, "MEDIUM DESTINATION ELEMENT FULL"},
    {0x3B, 0x0E, "MEDIUM SOURCE ELEMENT EMPTY"},
    {0x3B, 0x0F, "END OF MEDIUM REACHED"},
    {0x3B, 0x11, "MEDIUM MAGAZINE NOT ACCESSIBLE"},
    {0x3B, 0x12, "MEDIUM MAGAZINE REMOVED"},
    {0x3B, 0x13, "MEDIUM MAGAZINE INSERTED"},
    {0x3B, 0x14, "MEDIUM MAGAZINE LOCKED"},
    {0x3B, 0x15, "MEDIUM MAGAZINE UNLOCKED"},
    {0x3B, 0x16, "MECHANICAL POSITIONING OR CHANGER ERROR"},
    {0x3D, 0x00, "INVALID BITS IN IDENTIFY MESSAGE"},
    {0x3E, 0x00, "LOGICAL UNIT HAS NOT SELF-CONFIGURED YET"},
    {0x3E, 0x01, "LOGICAL UNIT FAILURE"},
    {0x3E, 0x02, "TIMEOUT ON LOGICAL UNIT"},
    {0x3E, 0x03, "LOGICAL UNIT FAILED SELF-TEST"},
    {0x3E, 0x04, "LOGICAL UNIT UNABLE TO UPDATE SELF-TEST LOG"},
    {0x3F, 0x00, "TARGET OPERATING CONDITIONS HAVE CHANGED"},
    {0x3F, 0x01, "MICROCODE HAS BEEN CHANGED"},
    {0x3F, 0x02, "CHANGED OPERATING DEFINITION"},
    {0x3F, 0x03, "INQUIRY DATA HAS CHANGED"},
    {0x3F, 0x04, "COMPONENT DEVICE ATTACHED"},
    {0x3F, 0x05, "DEVICE IDENTIFIER CHANGED"},
    {0x3F, 0x06, "REDUNDANCY GROUP CREATED OR MODIFIED"},
    {0x3F, 0x07, "REDUNDANCY GROUP DELETED"},
    {0x3F, 0x08, "SPARE CREATED OR MODIFIED"},
    {0x3F, 0x09, "SPARE DELETED"},
    {0x3F, 0x0A, "VOLUME SET CREATED OR MODIFIED"},
    {0x3F, 0x0B, "VOLUME SET DELETED"},
    {0x3F, 0x0C, "VOLUME SET DEASSIGNED"},
    {0x3F, 0x0D, "VOLUME SET REASSIGNED"},
    {0x3F, 0x0E, "REPORTED LUNS DATA HAS CHANGED"},
    {0x3F, 0x0F, "ECHO BUFFER OVERWRITTEN"},
    {0x3F, 0x10, "MEDIUM LOADABLE"},
    {0x3F, 0x11, "MEDIUM AUXILIARY MEMORY ACCESSIBLE"},
    {0x43, 0x00, "MESSAGE ERROR"},
    {0x44, 0x00, "INTERNAL TARGET FAILURE"},
    {0x45, 0x00, "SELECT OR RESELECT FAILURE"},
    {0x46, 0x00, "UNSUCCESSFUL SOFT RESET"},
    {0x47, 0x00, "SCSI PARITY ERROR"},
    {0x47, 0x01, "DATA PHASE CRC ERROR DETECTED"},
    {0x47, 0x02, "SCSI PARITY ERROR DETECTED DURING ST DATA PHASE"},
    {0x47, 0x03, "INFORMATION UNIT CRC ERROR DETECTED"},
    {0x47, 0x04, "ASYNCHRONOUS INFORMATION PROTECTION ERROR DETECTED"},
    {0x48, 0x00, "INITIATOR DETECTED ERROR MESSAGE RECEIVED"},
    {0x49, 0x00, "INVALID MESSAGE ERROR"},
    {0x4A, 0x00, "COMMAND PHASE ERROR"},
    {0x4B, 0x00, "DATA PHASE ERROR"},
    {0x4C, 0x00, "LOGICAL UNIT FAILED SELF-CONFIGURATION"},
    {0x4E, 0x00, "OVERLAPPED COMMANDS ATTEMPTED"},
    {0x51, 0x00, "ERASE FAILURE"},
    {0x51, 0x01, "ERASE FAILURE - INCOMPLETE ERASE OPERATION DETECTED"},
    {0x53, 0x00, "MEDIA LOAD OR EJECT FAILED"},
    {0x53, 0x02, "MEDIUM REMOVAL PREVENTED"},
    {0x55, 0x02, "INSUFFICIENT RESERVATION RESOURCES"},
    {0x55, 0x03, "INSUFFICIENT RESOURCES"},
    {0x55, 0x04, "INSUFFICIENT REGISTRATION RESOURCES"},
    {0x57, 0x00, "UNABLE TO RECOVER TABLE-OF-CONTENTS"},
    {0x5A, 0x00, "OPERATOR REQUEST OR STATE CHANGE INPUT"},
    {0x5A, 0x01, "OPERATOR MEDIUM REMOVAL REQUEST"},
    {0x5A, 0x02, "OPERATOR SELECTED WRITE PROTECT"},
    {0x5A, 0x03, "OPERATOR SELECTED WRITE PERMIT"},
    {0x5B, 0x00, "LOG EXCEPTION"},
    {0x5B, 0x01, "THRESHOLD CONDITION MET"},
    {0x5B, 0x02, "LOG COUNTER AT MAXIMUM"},
    {0x5B, 0x03, "LOG LIST CODES EXHAUSTED"},
    {0x5D, 0x00, "FAILURE PREDICTION THRESHOLD EXCEEDED"},
    {0x5D, 0x01, "MEDIA FAILURE PREDICTION THRESHOLD EXCEEDED"},
    {0x5D, 0x02, "LOGICAL UNIT FAILURE PREDICTION THRESHOLD EXCEEDED"},
    {0x5D, 0x03, "SPARE AREA EXHAUSTION PREDICTION THRESHOLD EXCEEDED"},
    {0x5D, 0xFF, "FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)"},
    {0x5E, 0x00, "LOW POWER CONDITION ON"},
    {0x5E, 0x01, "IDLE CONDITION ACTIVATED BY TIMER"},
    {0x5E, 0x02, "STANDBY CONDITION ACTIVATED BY TIMER"},
    {0x5E, 0x03, "IDLE CONDITION ACTIVATED BY COMMAND"},
    {0x5E, 0x04, "STANDBY CONDITION ACTIVATED BY COMMAND"},
    {0x63, 0x00, "END OF USER AREA ENCOUNTERED ON THIS TRACK"},
    {0x63, 0x01, "PACKET DOES NOT FIT IN AVAILABLE SPACE"},
    {0x64, 0x00, "ILLEGAL MODE FOR THIS TRACK"},
    {0x64, 0x01, "INVALID PACKET SIZE"},
    {0x65, 0x00, "VOLTAGE FAULT"},
    {0x6F, 0x00, "COPY PROTECTION KEY EXCHANGE FAILURE - AUTHENTICATION FAILURE"},
    {0x6F, 0x01, "COPY PROTECTION KEY EXCHANGE FAILURE - KEY NOT PRESENT"},
    {0x6F, 0x02, "COPY PROTECTION KEY EXCHANGE FAILURE - KEY NOT ESTABLISHED"},
    {0x6F, 0x03, "READ OF SCRAMBLED SECTOR WITHOUT AUTHENTICATION"},
    {0x6F, 0x04, "MEDIA REGION CODE IS MISMATCHED TO LOGICAL UNIT REGION"},
    {0x6F, 0x05, "DRIVE REGION MUST BE PERMANENT/REGION RESET COUNT ERROR"},
    {0x72, 0x00, "SESSION FIXATION ERROR"},
    {0x72, 0x01, "SESSION FIXATION ERROR WRITING LEAD-IN"},
    {0x72, 0x02, "SESSION FIXATION ERROR WRITING LEAD-OUT"},
    {0x72, 0x03, "SESSION FIXATION ERROR - INCOMPLETE TRACK IN SESSION"},
    {0x72, 0x04, "EMPTY OR PARTIALLY WRITTEN RESERVED TRACK"},
    {0x72, 0x05, "NO MORE TRACK RESERVATIONS ALLOWED"},
    {0x73, 0x00, "CD CONTROL ERROR"},
    {0x73, 0x01, "POWER CALIBRATION AREA ALMOST FULL"},
    {0x73, 0x02, "POWER CALIBRATION AREA IS FULL"},
    {0x73, 0x03, "POWER CALIBRATION AREA ERROR"},
    {0x73, 0x04, "PROGRAM MEMORY AREA UPDATE FAILURE"},
    {0x73, 0x05, "PROGRAM MEMORY AREA IS FULL"},
    {0x73, 0x06, "RMA/PMA IS ALMOST FULL"},
};

// Walks neighbouring rows in a constant expression and reports whether each row's (asc, ascq) is
// strictly greater than the previous one.
constexpr bool Sorted() {
    for (std::size_t i = 1; i < std::size(senseTable); ++i) {
        const auto& a = senseTable[i - 1];
        const auto& b = senseTable[i];
        // The check is strict: a repeated pair fails just as an out-of-order one does. A duplicate
        // would leave lower_bound returning only the first of the repeated texts.
        if (a.asc > b.asc || (a.asc == b.asc && a.ascq >= b.ascq))
            return false;
    }
    return true;
}
// Adding a row out of place stops the build here, instead of letting AdditionalSenseText silently
// miss pairs at run time.
static_assert(Sorted(), "the sense table is kept sorted for the lookup");

// Maps the three status bytes to a string id in three levels: the request status, then the host
// adapter status for SS_ERR, then the target status when the adapter reports 0. Any combination
// not listed gives StrId::Unknown.
StrId StatusText(const SRB_ExecSCSICmd& srb, bool& targetBusy) {
    switch (srb.SRB_Status) {
    // An abort and a failed abort both report the operation as aborted.
    case SS_ABORTED:
    case SS_ABORT_FAIL:
        return StrId::OperationAborted;
    case SS_ERR:
        // Only an SS_ERR status looks further. The host adapter byte decides next, and the target
        // byte is read only when the adapter itself reported 0x00.
        switch (srb.SRB_HaStat) {
        case 0x00:
            switch (srb.SRB_TargStat) {
            // Target status 0x00 and 0x02 both return CheckCondition. That id is what makes
            // BuildErrorText take its text from the sense key rather than from the string table.
            case 0x00:
            case 0x02:
                return StrId::CheckCondition;
            case 0x08:
                // The only place that writes `targetBusy`, and it only ever sets it to true. A
                // caller that reuses one flag across requests must clear it itself.
                targetBusy = true;
                return StrId::TargetBusy;
            case 0x18:
                return StrId::TargetReservationConflict;
            case 0x28:
                return StrId::TargetQueueFull;
            default:
                // A target status not listed here ends as Unknown, just like an unlisted adapter
                // status or request status below.
                return StrId::Unknown;
            }
        case 0x09:
            return StrId::CommandTimeout;
        case 0x0B:
            return StrId::SrbTimeout;
        case 0x0D:
            return StrId::MessageReject;
        case 0x0E:
            return StrId::BusReset;
        case 0x0F:
            return StrId::ParityError;
        case 0x10:
            return StrId::RequestSenseFailed;
        case 0x11:
            return StrId::SelectionTimeout;
        case 0x12:
            return StrId::DataOverrun;
        case 0x13:
            return StrId::UnexpectedBusFree;
        default:
            return StrId::Unknown;
        }
    case SS_INVALID_CMD:
        return StrId::InvalidRequest;
    case SS_INVALID_HA:
        return StrId::InvalidHostAdapter;
    case SS_NO_DEVICE:
        return StrId::NoDevice;
    case SS_INVALID_SRB:
        return StrId::InvalidSrb;
    case SS_BUFFER_ALIGN:
        return StrId::BufferAlignment;
    case SS_ASPI_IS_BUSY:
        return StrId::AspiIsBusy;
    case SS_BUFFER_TO_BIG:
        return StrId::BufferTooBig;
    default:
        return StrId::Unknown;
    }
}

// A check condition is named after its sense key; keys 9 and 0Ch have no name of their own.
std::string SenseKeyText(const std::uint8_t* sense) {
    // A first sense byte of 0 is taken to mean that no sense data came back. The key text is then
    // empty, and BuildErrorText may leave only the appended detail, or nothing at all.
    if (sense[0] == 0)
        return {};
    // The mask ignores the top bit and the lowest bit of the response code. So 0x70, 0x71, 0xF0
    // and 0xF1 all pass, while a descriptor-format 0x72 falls to Unknown.
    if ((sense[0] & 0x7E) != 0x70)
        return LoadStr(StrId::Unknown);
    // In this layout, byte 2 carries the sense key in its low four bits and three flag bits above
    // them.
    const std::uint8_t flags = sense[2];
    switch (flags & 0x0F) {
    case 0x00:
        // The flags are tested only for key 0, in a fixed order. If bits 0x80 and 0x40 are both
        // set, Filemark wins. Only when none of the three is set is the key reported as no
        // additional sense information.
        if (flags & 0x80)
            return LoadStr(StrId::Filemark);
        if (flags & 0x40)
            return LoadStr(StrId::EndOfMedia);
        if (flags & 0x20)
            return LoadStr(StrId::IllegalLength);
        return LoadStr(StrId::NoAdditionalSenseInformation);
    case 0x01:
        return LoadStr(StrId::RecoveredError);
    case 0x02:
        return LoadStr(StrId::NotReady);
    case 0x03:
        return LoadStr(StrId::MediumError);
    case 0x04:
        return LoadStr(StrId::HardwareError);
    case 0x05:
        return LoadStr(StrId::IllegalRequest);
    case 0x06:
        return LoadStr(StrId::UnitAttention);
    case 0x07:
        return LoadStr(StrId::DataProtect);
    case 0x08:
        return LoadStr(StrId::EraseCheck);
    case 0x0A:
        return LoadStr(StrId::CopyAborted);
    case 0x0B:
        return LoadStr(StrId::AbortedCommand);
    case 0x0D:
        return LoadStr(StrId::VolumeOverflow);
    case 0x0E:
        return LoadStr(StrId::Miscompare);
    case 0x0F:
        return LoadStr(StrId::Reserved);
    // The key is masked to 0..15, so this fallback is reached only by the two values with no case
    // above. It gives the generic check-condition text.
    default:
        return LoadStr(StrId::CheckCondition);
    }
}

} // namespace

// Packs the pair into one number, asc in the high byte and ascq in the low one. This matches the
// table's order, so std::lower_bound can bisect. For asc 0x3A and ascq 0x02 the key is 0x3A02. The
// search lands on the first row whose key is not smaller, and that row is checked for an exact
// match.
const char* AdditionalSenseText(std::uint8_t asc, std::uint8_t ascq) {
    const int wanted = (asc << 8) | ascq;
    const auto it = std::lower_bound(std::begin(senseTable), std::end(senseTable), wanted,
                                     [](const SenseEntry& e, int k) { return ((e.asc << 8) | e.ascq) < k; });
    // lower_bound returns the place where the pair would sit even when the pair is absent. An end
    // iterator or a different pair at that place means the pair is not listed.
    if (it == std::end(senseTable) || it->asc != asc || it->ascq != ascq)
        return nullptr;
    return it->text;
}

// A listed pair gives its description. An unlisted one gives both bytes in decimal: asc 0x3B with
// ascq 0x10 falls between the rows for 0x0F and 0x11 and yields "59,16". fmt prints std::uint8_t
// as a number, not as a character.
std::string SenseDetail(std::uint8_t asc, std::uint8_t ascq) {
    if (const char* text = AdditionalSenseText(asc, ascq))
        return text;
    return fmt::format("{},{}", asc, ascq);
}

// Pending and completed requests produce no text. Any other status yields the status text, or the
// sense key text for a check condition, plus an optional parenthesised sense detail.
std::string BuildErrorText(const SRB_ExecSCSICmd& srb, bool& targetBusy) {
    if (srb.SRB_Status == SS_PENDING || srb.SRB_Status == SS_COMP)
        return {};
    // StatusText runs first and on every failed request, so `targetBusy` is set as a side effect
    // before any sense data is looked at.
    const StrId status = StatusText(srb, targetBusy);
    // For a check condition the text comes from the sense bytes, not from the string table. A
    // sense area whose first byte is 0 therefore contributes an empty string here.
    std::string text = status == StrId::CheckCondition ? SenseKeyText(srb.SenseArea) : LoadStr(status);
    // Byte 7 of the sense area is treated as the count of additional sense bytes. When it is
    // nonzero, the detail is appended whatever the status was, not only for check conditions.
    if (srb.SenseArea[7] != 0)
        text += " (" + SenseDetail(srb.SenseArea[12], srb.SenseArea[13]) + ")";
    return text;
}

} // namespace vemor
