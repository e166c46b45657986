#pragma once
// The directory search the compilation scans with: one record per entry, with the fields the
// compilation and the image builder take from it.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "drive/DateTime.h"

namespace vemor {

struct TFileInfo {
    std::string Name;       // last path component
    std::uint64_t Size = 0; // bytes; 0 for a directory
    TDateTime Time = 0;     // last-write time, local, as the file system gives it
    bool IsDirectory = false;
};

// The record of one path, following a symbolic link to what it names. Nothing when the path does
// not exist or names something that is neither a regular file nor a directory.
std::optional<TFileInfo> FindFile(const std::string& path);

// Calls `visit` with the record and full path of each entry of a directory, "." and ".." left
// out, hidden entries included, in name order with letter case ignored. Links to directories
// are left out so that a scan can never loop. Returns false when the directory cannot be read.
// `visit` returns false to stop early.
bool ListDirectory(const std::string& directory,
                   const std::function<bool(const TFileInfo&, const std::string& path)>& visit);

// Joins a directory path and a name with one "/".
std::string JoinPath(const std::string& directory, const std::string& name);

// The last component of a path, trailing separators ignored.
std::string LastComponent(const std::string& path);

} // namespace vemor
