#pragma once
// The texts of a burn that the write window and the command line both give, with carriage returns
// between lines (a terminal turns them into line breaks).

namespace vemor {

inline constexpr const char* NotEnoughSpaceText =
    "There is not enough space to burn this compilation onto this medium.\r"
    "Please insert another medium that provides more space";
inline constexpr const char* AbortQuestionText = "Do you want to abort record?\rThe CD can be unusable!";
inline constexpr const char* DoneWithErrorText = "ZezuRA process done with error ";
inline constexpr const char* InsertBlankText = "Please, insert a blank disc";
inline constexpr const char* StillErasingText =
    "The drive is still erasing the disc; please wait until it has finished";
inline constexpr const char* EraseFailedText = "The disc could not be erased: ";
inline constexpr const char* AbortedByUserText = "OPERATION ABORTED BY USER";
// What an abort leaves when the drive was busy with work of its own, which no command stops.
inline constexpr const char* EraseLeftRunningText =
    "The drive goes on erasing the disc by itself (an erase cannot be stopped once started): the "
    "disc cannot be used until it has finished, and is blank then";
inline constexpr const char* CloseLeftRunningText =
    "The drive finishes by itself what it was writing or closing: leave the disc in it until it is "
    "ready. Then vemor-cli disc-info shows the disc's state, and vemor-cli close-session closes a "
    "session left open";
inline constexpr const char* NothingToWriteText = "nothing to write";
inline constexpr const char* NothingToVerifyText =
    "a test write leaves the disc as it was: nothing to verify";

} // namespace vemor
