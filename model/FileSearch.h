#pragma once
// The directory search the compilation scans with: one record per entry, with the fields the
// compilation and the image builder take from it.

#include "drive/DateTime.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace vemor {

struct TFileInfo {
    std::string Name;       // last path component
    std::uint64_t Size = 0; // bytes; 0 for a directory
    TDateTime Time = 0;     // last-write time, local, as the file system gives it
    bool IsDirectory = false;
    // What the entry names (a link's target): a folder reached twice on one path is a loop.
    std::uint64_t Device = 0;
    std::uint64_t Inode = 0;
    // The path is a symbolic link (the record is of what it names): a compilation that stores
    // links stores it as one.
    bool IsLink = false;
};

// Why a scan left an entry out of the compilation.
enum class TLeftOutKind {
    Unreadable,     // a folder (or the link to it) that cannot be read
    SpecialFile,    // a FIFO, device file or socket
    DanglingLink,   // a symbolic link to nothing
    LinkLoop,       // a link to a folder the scan is already inside
    UnreadableFile, // a file that cannot be reached (its path longer than the system takes)
    // Symbolic links the scan does not follow (a compilation with Rock Ridge stores them as links):
    LinkOutside, // to something outside every folder added, given with Detail (its real path)
    LinkRepeat,  // to a folder the compilation holds already, given with Detail (its real path)
    SystemArea,  // in /proc, /sys or /dev, whose entries are the system's state and not files
    // The scan stopped there: the image holds no more entries or bytes than it has taken.
    ImageFull,
    // Files given by name (a command line's arguments) that meet a name already there:
    Duplicate,        // a file of that name is there already
    FolderOfThatName, // a folder of that name is there already
    Replaced,         // replaced by a later file of its name, given with Detail
};

struct TLeftOut {
    std::string Path;
    TLeftOutKind Kind;
    std::string Detail; // the system's reason, where there is one
};

// The text of a left-out entry's reason.
std::string LeftOutText(const TLeftOut& leftOut);

// The record of one path, following a symbolic link to what it names (IsLink says it was one).
// Nothing when the path does not exist or names something that is neither a regular file nor a
// directory.
std::optional<TFileInfo> FindFile(const std::string& path);

// Calls `visit` with the record and full path of each file and folder of a directory, "." and ".."
// left out, hidden entries included, in name order with letter case ignored; symbolic links are
// followed (the caller stops loops by the records' device and inode). Entries that are neither
// (FIFOs, devices, sockets, dangling links) go to `leftOut`. Returns false, with the reason in
// `error` when given, when the directory cannot be read. `visit` returns false to stop early.
bool ListDirectory(const std::string& directory,
                   const std::function<bool(const TFileInfo&, const std::string& path)>& visit,
                   const std::function<void(const TLeftOut&)>& leftOut = {}, std::string* error = nullptr);

// Joins a directory path and a name with one "/".
std::string JoinPath(const std::string& directory, const std::string& name);

// The last component of a path, trailing separators ignored.
std::string LastComponent(const std::string& path);

} // namespace vemor
