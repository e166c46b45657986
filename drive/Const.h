#pragma once
// The string table: every fixed text of the drive layer and the burners, looked up by identifier.
// Texts that take arguments carry printf placeholders; FormatStr fills them.

#include <cstdio>
#include <string>

namespace vemor {

enum class StrId {
    // Request status texts.
    OperationAborted,
    CheckCondition,
    TargetBusy,
    TargetReservationConflict,
    TargetQueueFull,
    Unknown,
    CommandTimeout,
    SrbTimeout,
    MessageReject,
    BusReset,
    ParityError,
    RequestSenseFailed,
    SelectionTimeout,
    DataOverrun,
    UnexpectedBusFree,
    InvalidRequest,
    InvalidHostAdapter,
    NoDevice,
    InvalidSrb,
    BufferAlignment,
    AspiIsBusy,
    BufferTooBig,
    // Sense key texts.
    Filemark,
    EndOfMedia,
    IllegalLength,
    NoAdditionalSenseInformation,
    RecoveredError,
    NotReady,
    MediumError,
    HardwareError,
    IllegalRequest,
    UnitAttention,
    DataProtect,
    EraseCheck,
    CopyAborted,
    AbortedCommand,
    VolumeOverflow,
    Miscompare,
    Reserved,
    // Status texts of the burning library.
    StartingWriteProcess,
    StartingEraseProcess,
    TestDummyWrite,
    ImportingSession,
    WritingLeadOut,
    WriterError,
    WriterBusyBufferFull,
    NeedEmptyDiscForIsoBurning,
    SendCueSheetFailed,
    ErrorGettingNextWritableAddress,
    MaximumDirectories,
    MaximumFiles,
    InvalidDestinationPath,
    ErrorImportingSession,
    ErrorImportingSessionNotFound,
    ErrorImportingSessionNameLength,
    CantOpenFile,
    CantCreateFile,
    InvalidDeviceId,
    // Debug lines of the audio burner.
    DiscIsNotWritable,
    DiscIsErasableEraseFirst,
    BurnProcessStartFailed,
    BurnProcessStarted,
    // The data writer: the disc's next writable address is not where the image was laid out.
    NextWritableAddressMoved,
    // The data burn: a source that could not be read, or changed size while it was burned.
    ReadErrorInFile,
    FileChangedDuringBurn,
    // The drive layer: the drive can no longer be reached, a page or setting refused, a close
    // that never ended.
    DriveConnectionLost,
    WriteParametersRefused,
    DriveStillBusy,
    Count_
};

const char* LoadStr(StrId id);

// The text with its placeholders filled, printf style.
template <typename... Args>
std::string FormatStr(StrId id, Args... args) {
    const char* format = LoadStr(id);
    const int n = std::snprintf(nullptr, 0, format, args...);
    if (n <= 0)
        return format;
    std::string out(static_cast<std::size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), format, args...);
    out.resize(static_cast<std::size_t>(n));
    return out;
}

} // namespace vemor
