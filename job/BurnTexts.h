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
inline constexpr const char* NothingToWriteText = "nothing to write";
inline constexpr const char* NothingToVerifyText =
    "a test write leaves the disc as it was: nothing to verify";

} // namespace vemor
