#pragma once
// The work folder for prepared audio files: private to the user, since the files carry the user's
// music and the folder is emptied with a recursive delete.

#include <cstdint>
#include <string>

namespace vemor {

// A folder path (with a trailing '/') or the reason there is none.
struct TFolderResult {
    std::string path;
    std::string error;

    bool Ok() const { return error.empty(); }
};

// Opens `path` as a folder of the current user, creating it with mode 0700 when it is missing. A
// symbolic link or a folder owned by someone else is refused; a folder of the user that others
// can enter is closed to them when `tighten` is set.
TFolderResult PrivateFolder(const std::string& path, bool tighten);

// $XDG_RUNTIME_DIR when it is set, else <system temp>/vemor-<uid>/.
TFolderResult TemporaryFolder();

// The temporary folder + "Vemor/", created when missing.
TFolderResult WorkFolder();

// Deletes a folder with everything in it. Symbolic links are removed, never followed; folders
// without write or search permission are opened up first so that their content can go.
bool RemoveFolder(const std::string& path, std::string& error);

// Bytes available to the user on the file system holding `path`; -1 when it cannot be asked.
std::int64_t FreeBytes(const std::string& path);

} // namespace vemor
