/*
 * Turns stat results into the records a scan works with and walks one directory at a time.
 * ListDirectory reads every name, closes the directory, sorts the names with letter case ignored,
 * then lstat's each entry and follows links with stat. Regular files and folders go to the
 * visitor; dangling links, special files and entries it cannot reach go to the left-out callback.
 * FindFile does the same for a single path, and LeftOutText turns a left-out reason into the
 * sentence a user sees.
 */
#include "FileSearch.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace vemor {

namespace {

// Only folders and regular files become records, and a folder's Size stays 0. Anything else gives
// nothing, so the caller can report it as a special file.
std::optional<TFileInfo> RecordFromStat(const struct stat& st, std::string name) {
    TFileInfo rec;
    rec.Name = std::move(name);
    if (S_ISDIR(st.st_mode)) {
        rec.IsDirectory = true;
    } else if (S_ISREG(st.st_mode)) {
        rec.Size = static_cast<std::uint64_t>(st.st_size);
    } else {
        return std::nullopt;
    }
    rec.Time = DateTimeFromUnix(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec));
    rec.Device = static_cast<std::uint64_t>(st.st_dev);
    rec.Inode = static_cast<std::uint64_t>(st.st_ino);
    return rec;
}

} // namespace

std::string LeftOutText(const TLeftOut& leftOut) {
    std::string text;
    switch (leftOut.Kind) {
    case TLeftOutKind::Unreadable:
        text = "folder cannot be read";
        break;
    case TLeftOutKind::SpecialFile:
        text = "not a file or folder (FIFO, device or socket)";
        break;
    case TLeftOutKind::DanglingLink:
        text = "symbolic link to nothing";
        break;
    case TLeftOutKind::LinkLoop:
        text = "link to a folder it is inside (a loop)";
        break;
    case TLeftOutKind::UnreadableFile:
        text = "file cannot be read";
        break;
    case TLeftOutKind::LinkOutside:
        text = "symbolic link to a place outside the folders added, not followed";
        break;
    case TLeftOutKind::LinkRepeat:
        text = "a folder on the disc already, reached again through another link";
        break;
    case TLeftOutKind::SystemArea:
        text = "in /proc, /sys or /dev, never put on a disc";
        break;
    case TLeftOutKind::ImageFull:
        text = "not scanned: the compilation holds as much as an image can";
        break;
    case TLeftOutKind::Duplicate:
        text = "a file of that name is already there";
        break;
    case TLeftOutKind::FolderOfThatName:
        text = "a folder of that name is already there";
        break;
    case TLeftOutKind::Replaced:
        text = "replaced by a file of that name given after it";
        break;
    }
    // Detail follows a colon. For example, UnreadableFile with Detail "Permission denied" gives
    // "file cannot be read: Permission denied".
    return leftOut.Detail.empty() ? text : text + ": " + leftOut.Detail;
}

std::string JoinPath(const std::string& directory, const std::string& name) {
    if (directory.empty())
        return name;
    if (directory.back() == '/')
        return directory + name;
    return directory + "/" + name;
}

std::string LastComponent(const std::string& path) {
    std::string::size_type end = path.size();
    // The first character is never trimmed, so a root path keeps its slash.
    while (end > 1 && path[end - 1] == '/')
        --end;
    // For "/a/b//", end drops from 6 to 4, the slash is found at 2, and the result is "b".
    const auto slash = path.rfind('/', end - 1);
    const auto begin = slash == std::string::npos ? 0 : slash + 1;
    // Nothing follows the last slash only for "/" or "///", and either one gives back "/".
    if (begin >= end)
        return path.substr(0, end);
    return path.substr(begin, end - begin);
}

std::optional<TFileInfo> FindFile(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    auto rec = RecordFromStat(st, LastComponent(path));
    struct stat lst {};
    // The record describes what the link names. The extra lstat only sets IsLink, which stays
    // false if that call fails.
    if (rec && ::lstat(path.c_str(), &lst) == 0)
        rec->IsLink = S_ISLNK(lst.st_mode);
    return rec;
}

bool ListDirectory(const std::string& directory,
                   const std::function<bool(const TFileInfo&, const std::string& path)>& visit,
                   const std::function<void(const TLeftOut&)>& leftOut, std::string* error) {
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
    if (!dir) {
        if (error)
            *error = std::strerror(errno);
        return false;
    }
    std::vector<std::string> names;
    // A file system that reports DT_UNKNOWN leaves a folder out of this list. Such a folder counts
    // as a file only in the reason given after a failed lstat.
    std::vector<std::string> folders; // sorted names the listing says are folders
    while (const dirent* entry = ::readdir(dir.get())) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        if (entry->d_type == DT_DIR)
            folders.push_back(name);
        names.push_back(std::move(name));
    }
    // Sorted so that the name of an entry whose lstat failed can be found with binary_search.
    std::sort(folders.begin(), folders.end());
    // The handle is released before any callback runs, so a visitor that scans a sub-folder does
    // not keep one handle open per level.
    dir.reset();
    // Listed by name, letter case ignored, so that a scan gives the same order on every file system.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        const int c = strcasecmp(a.c_str(), b.c_str());
        // Names equal but for case fall back to byte order, so "A" comes before "a" and the order
        // is total.
        return c != 0 ? c < 0 : a < b;
    });
    for (const std::string& name : names) {
        const std::string path = JoinPath(directory, name);
        struct stat lst {};
        if (::lstat(path.c_str(), &lst) != 0) {
            // Gone since the listing, or out of reach (a path longer than the system takes).
            if (errno != ENOENT && leftOut) {
                const bool folder = std::binary_search(folders.begin(), folders.end(), name);
                leftOut({path, folder ? TLeftOutKind::Unreadable : TLeftOutKind::UnreadableFile,
                         std::strerror(errno)});
            }
            continue;
        }
        // For an entry that is not a link, the lstat result is already what stat would give, so no
        // second call is made.
        struct stat st = lst;
        if (S_ISLNK(lst.st_mode) && ::stat(path.c_str(), &st) != 0) {
            if (leftOut)
                leftOut({path, TLeftOutKind::DanglingLink, errno == ENOENT ? "" : std::strerror(errno)});
            continue;
        }
        auto rec = RecordFromStat(st, name);
        if (rec)
            rec->IsLink = S_ISLNK(lst.st_mode);
        if (!rec) {
            if (leftOut)
                leftOut({path, TLeftOutKind::SpecialFile, {}});
            continue;
        }
        if (!visit(*rec, path))
            break;
    }
    return true;
}

} // namespace vemor
