#pragma once
// The user's private folders: the temporary folder for small files, the work folder for prepared
// audio (private, since the files carry the user's music and the folder is emptied with a
// recursive delete), the files created in them and the locks that keep two runs apart.

#include <cstdint>
#include <memory>
#include <string>

namespace vemor {

// A folder path (with a trailing '/') or the reason there is none.
struct TFolderResult {
    std::string path;
    std::string error;

    bool Ok() const { return error.empty(); }
};

// Opens `path` as a folder of the current user, creating it with mode 0700 when it is missing. A
// symbolic link, something other than a folder, a folder owned by someone else, and a folder that
// others may write into (they could have planted links or files in it) are refused. A folder of
// the user that others may only read or enter is closed to them when `tighten` is set.
TFolderResult PrivateFolder(const std::string& path, bool tighten);

// The temporary folder for small files (AUTORUN.INF, the viewer copy, locks): $XDG_RUNTIME_DIR
// when it is set and private, else <system temp>/vemor-<uid>/.
TFolderResult TemporaryFolder();

// The work folder for decoded audio, on disk since it takes up to a disc's size:
// $XDG_CACHE_HOME/Vemor/ (default ~/.cache/Vemor/), created when missing.
TFolderResult WorkFolder();

// Creates the file `path` in a private folder for writing, mode 0600, as a new file: whatever
// stood under that name (a file of an earlier run, or a link) is removed first, never followed,
// and the file is opened with O_EXCL | O_NOFOLLOW. A folder of that name is refused. The open
// descriptor, or -1 with the reason in `error`.
int CreatePrivateFile(const std::string& path, std::string& error);

// An exclusive lock on a name in the temporary folder, held as long as the object lives, so
// that two runs (two commands, or a command and the window) never share the files it guards.
class TFolderLock {
public:
    // The lock `name` ("vemor-audio.lock") in `folder` (a private folder, with its trailing '/');
    // nothing, with the reason in `error`, when the lock file cannot be made or another run holds
    // the lock (then `busy` is set).
    static std::unique_ptr<TFolderLock> Take(const std::string& folder, const std::string& name,
                                             std::string& error, bool* busy = nullptr);
    ~TFolderLock();
    TFolderLock(const TFolderLock&) = delete;
    TFolderLock& operator=(const TFolderLock&) = delete;

private:
    explicit TFolderLock(int fd) : fd_(fd) {}
    int fd_;
};

// Deletes a folder with everything in it. Symbolic links are removed, never followed; folders
// without write or search permission are opened up first so that their content can go.
bool RemoveFolder(const std::string& path, std::string& error);

// Bytes available to the user on the file system holding `path`; -1 when it cannot be asked.
std::int64_t FreeBytes(const std::string& path);

} // namespace vemor
