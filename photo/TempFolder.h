#pragma once
// The user's private temporary folder. Never a shared, guessable name in /tmp: files placed here
// (prepared audio, the photo disc's extras) must not be readable or replaceable by other users.

#include <string>

namespace vemor {

struct TempFolderResult {
    std::string path; // with a trailing "/"; empty on failure
    std::string error;
};

// $XDG_RUNTIME_DIR when set and usable, else <system temp>/vemor-<uid>/, created with mode 0700.
// Refused when the folder is a symbolic link, not a directory, or owned by another user.
TempFolderResult PrivateTempFolder();

} // namespace vemor
