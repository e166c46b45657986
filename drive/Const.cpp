/*
 * Maps each StrId to its fixed text through one constant table whose row equals the identifier's
 * value, so a lookup is a single index with no search. Two compile-time checks tie the table to
 * the enum: it has one entry per identifier before Count_, and entry i carries identifier i.
 * LoadStr returns the stored text, which FormatStr in the header uses as its printf format.
 */
#include "Const.h"

#include <array>

namespace vemor {

namespace {

// One row of the table; the identifier is read only by the order check, since lookups go by
// position.
struct Entry {
    StrId id;
    // A string literal, so the pointer LoadStr hands out stays valid for the whole program and is
    // never freed by callers.
    const char* text;
};

// Kept in identifier order; the static_assert below and a test check that no entry is missing.
constexpr Entry table[] = {
    {StrId::OperationAborted, "OPERATION ABORTED BY USER"},
    {StrId::CheckCondition, "CHECK CONDITION"},
    {StrId::TargetBusy, "TARGET BUSY"},
    {StrId::TargetReservationConflict, "TARGET RESERVATION CONFLICT"},
    {StrId::TargetQueueFull, "TARGET QUEUE FULL"},
    {StrId::Unknown, "UNKNOWN"},
    {StrId::CommandTimeout, "COMMAND TIMEOUT"},
    {StrId::SrbTimeout, "SRB TIMEOUT"},
    {StrId::MessageReject, "MESSAGE REJECT"},
    {StrId::BusReset, "BUS RESET"},
    {StrId::ParityError, "PARITY ERROR"},
    {StrId::RequestSenseFailed, "REQUEST SENSE FAILED"},
    {StrId::SelectionTimeout, "SELECTION TIMEOUT"},
    {StrId::DataOverrun, "DATA OVERRUN"},
    {StrId::UnexpectedBusFree, "UNEXPECTED BUS FREE"},
    {StrId::InvalidRequest, "INVALID REQUEST"},
    {StrId::InvalidHostAdapter, "INVALID HOST ADAPTER"},
    {StrId::NoDevice, "NO DEVICE"},
    {StrId::InvalidSrb, "INVALID SRB"},
    {StrId::BufferAlignment, "BUFFER ALIGNMENT"},
    {StrId::AspiIsBusy, "ASPI IS BUSY"},
    {StrId::BufferTooBig, "BUFFER TOO BIG"},
    {StrId::Filemark, "FILEMARK"},
    {StrId::EndOfMedia, "END OF MEDIA"},
    {StrId::IllegalLength, "ILLEGAL LENGTH"},
    {StrId::NoAdditionalSenseInformation, "NO ADDITIONAL SENSE INFORMATION"},
    {StrId::RecoveredError, "RECOVERED ERROR"},
    {StrId::NotReady, "NOT READY"},
    {StrId::MediumError, "MEDIUM ERROR"},
    {StrId::HardwareError, "HARDWARE ERROR"},
    {StrId::IllegalRequest, "ILLEGAL REQUEST"},
    {StrId::UnitAttention, "UNIT ATTENTION"},
    {StrId::DataProtect, "DATA PROTECT"},
    {StrId::EraseCheck, "ERASE CHECK"},
    {StrId::CopyAborted, "COPYABORTED"},
    {StrId::AbortedCommand, "ABORTED COMMAND"},
    {StrId::VolumeOverflow, "VOLUME OVERFLOW"},
    {StrId::Miscompare, "MISCOMPARE"},
    {StrId::Reserved, "RESERVED"},
    {StrId::StartingWriteProcess, "STARTING WRITE PROCESS ON %s AT %s"},
    {StrId::StartingEraseProcess, "STARTING ERASE PROCESS ON %s AT %s"},
    {StrId::TestDummyWrite, "TEST/DUMMY WRITE"},
    {StrId::ImportingSession, "IMPORTING SESSION # %d"},
    {StrId::WritingLeadOut, "WRITING LEAD-OUT (THIS CAN TAKE APPROXIMATELY 15-20 MINUTES)"},
    {StrId::WriterError, "WRITER ERROR"},
    {StrId::WriterBusyBufferFull, "WRITER BUSY/BUFFER FULL"},
    {StrId::NeedEmptyDiscForIsoBurning, "NEED EMPTY DISC FOR ISO BURNING"},
    {StrId::SendCueSheetFailed, "SEND CUE SHEET FAILED"},
    {StrId::ErrorGettingNextWritableAddress, "ERROR GETTING NEXT WRITABLE ADDRESS"},
    {StrId::MaximumDirectories, "MAXIMUM DIRECTORIES CAN BE %d"},
    {StrId::MaximumFiles, "MAXIMUM FILES CAN BE %d"},
    {StrId::InvalidDestinationPath, "INVALID DESTINATION PATH"},
    {StrId::ErrorImportingSession, "ERROR IMPORTING SESSION"},
    {StrId::ErrorImportingSessionNotFound, "ERROR IMPORTING SESSION %d (ISO IMAGE NOT FOUND)"},
    {StrId::ErrorImportingSessionNameLength, "ERROR IMPORTING SESSION, FILE NAME LENGTH EXCEEDS 120 CHARS"},
    {StrId::CantOpenFile, "CAN'T OPEN FILE \"%s\" OR FILE IS IN USES BY OTHER SOFTWARE"},
    {StrId::CantCreateFile, "CAN'T CREATE FILE \"%s\""},
    {StrId::InvalidDeviceId, "INVALID DEVICE ID / NOT A CD OR DVD DRIVE"},
    {StrId::DiscIsNotWritable, "DISC IS NOT WRITABLE"},
    {StrId::DiscIsErasableEraseFirst, "BUT DISC IS ERASABLE, ERASE IT FIRST"},
    {StrId::BurnProcessStartFailed, "BURN PROCESS START FAILED"},
    {StrId::BurnProcessStarted, "BURN PROCESS STARTED"},
    {StrId::NextWritableAddressMoved, "NEXT WRITABLE ADDRESS %d IS NOT THE IMAGE START %d"},
    {StrId::ReadErrorInFile, "READ ERROR IN FILE \"%s\""},
    {StrId::FileChangedDuringBurn, "FILE \"%s\" CHANGED ITS SIZE DURING THE BURN"},
    {StrId::DriveConnectionLost, "THE DRIVE CAN NO LONGER BE REACHED (UNPLUGGED OR REFUSED BY THE SYSTEM)"},
    {StrId::WriteParametersRefused, "THE DRIVE REFUSED THE WRITE PARAMETERS"},
    {StrId::DriveStillBusy, "THE DRIVE DID NOT FINISH CLOSING IN TIME"},
};

// Count_ is the last enumerator, so its value is the number of real identifiers; adding an
// identifier without a text, or a text without an identifier, stops the build here.
static_assert(std::size(table) == static_cast<std::size_t>(StrId::Count_), "every identifier has a text");

// Runs at compile time through the static_assert below. Swapping two neighbouring rows, for
// example, leaves table[0].id at 1 instead of 0 and fails the build. Without this check, LoadStr
// would return a neighbour's text.
constexpr bool InOrder() {
    for (std::size_t i = 0; i < std::size(table); ++i)
        if (static_cast<std::size_t>(table[i].id) != i)
            return false;
    return true;
}
static_assert(InOrder(), "the table is kept in identifier order");

} // namespace

// Indexes the table by the identifier's numeric value, which the checks above make equal to its
// row.
const char* LoadStr(StrId id) {
    const auto index = static_cast<std::size_t>(id);
    // A value outside the table, such as Count_ itself or an integer cast to StrId, gives an empty
    // text instead of reading past the end.
    return index < std::size(table) ? table[index].text : "";
}

} // namespace vemor
