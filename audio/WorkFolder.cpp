/*
 * Finds and opens the user's private folders, makes files and lock files in them, deletes folder
 * trees and asks for free space. Every check is made on a descriptor opened with O_NOFOLLOW, so a
 * link planted under a name is refused or removed, never followed. PrivateFolder holds the
 * ownership and mode rules that TemporaryFolder and WorkFolder share. RemoveFolder empties a tree
 * through EmptyFolder, which walks each subfolder by descriptor before removing it.
 */
#include "audio/WorkFolder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace vemor {

namespace {

std::string WithSlash(std::string path) {
    // An empty path becomes "/".
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

std::string Failure(const std::string& path, const char* what) {
    return path + ": " + what;
}

// Removes the entries of the open folder `dirFd`, then nothing else; the caller removes the folder.
bool EmptyFolder(int dirFd, const std::string& path, std::string& error) {
    // On success fdopendir owns dirFd and closedir releases it; on failure it is closed here, so
    // every exit frees the descriptor.
    DIR* dir = ::fdopendir(dirFd);
    if (!dir) {
        ::close(dirFd);
        error = Failure(path, std::strerror(errno));
        return false;
    }
    bool ok = true;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st {};
        // An entry that vanished or cannot be examined is skipped; if it is still there, the
        // caller's final rmdir reports it.
        if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            ::fchmodat(dirFd, name.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW);
            const int sub = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            // The recursive call owns and closes `sub`. The subfolder is unlinked only after it
            // has been emptied.
            if (sub < 0 || !EmptyFolder(sub, path + name + "/", error))
                ok = false;
            else if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0)
                ok = false;
        } else if (::unlinkat(dirFd, name.c_str(), 0) != 0) {
            ok = false;
        }
        // Only the first failure is kept in `error`, with the errno of the call that failed.
        if (!ok && error.empty())
            error = Failure(path + name, std::strerror(errno));
    }
    ::closedir(dir);
    return ok;
}

} // namespace

TFolderResult PrivateFolder(const std::string& path, bool tighten) {
    if (path.empty())
        return {{}, "no folder name"};
    // An existing name is accepted here because the open below refuses links and non-folders.
    if (::mkdir(path.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return {{}, Failure(path, std::strerror(errno))};
    // Opened without following a link, then checked on the open descriptor, so that nothing can be
    // swapped in between the check and the use.
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // O_NOFOLLOW gives ELOOP for a link in the last component, and O_DIRECTORY gives ENOTDIR
        // for a non-folder.
        const int err = errno;
        return {{},
                err == ELOOP || err == ENOTDIR ? Failure(path, "is a symbolic link or not a folder")
                                               : Failure(path, std::strerror(err))};
    }
    struct stat st {};
    std::string error;
    if (::fstat(fd, &st) != 0)
        error = Failure(path, std::strerror(errno));
    else if (st.st_uid != ::geteuid())
        error = Failure(path, "belongs to another user");
    else if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        error = Failure(path, "is open to other users, who may have put files or links in it");
    else if ((st.st_mode & (S_IRWXG | S_IRWXO)) != 0 && (!tighten || ::fchmod(fd, S_IRWXU) != 0))
        error = Failure(path, tighten ? std::strerror(errno) : "is open to other users");
    ::close(fd);
    if (!error.empty())
        return {{}, error};
    return {WithSlash(path), {}};
}

TFolderResult TemporaryFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // Only an absolute path is tried, and with tighten off, so the runtime folder's mode is never
    // changed. If it fails a check, the system temp folder is used.
    if (runtime && *runtime == '/') {
        TFolderResult folder = PrivateFolder(runtime, false);
        if (folder.Ok())
            return folder;
    }
    std::error_code ec;
    const std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
    if (ec)
        return {{}, "no temporary folder: " + ec.message()};
    // The uid keeps users who share one temp folder apart: uid 1000 under /tmp gives
    // /tmp/vemor-1000.
    return PrivateFolder((temp / ("vemor-" + std::to_string(::geteuid()))).string(), true);
}

TFolderResult WorkFolder() {
    std::string cache;
    // A relative XDG_CACHE_HOME is ignored and HOME is used.
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg && *xdg == '/') {
        cache = xdg;
    } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
        cache = std::string(home) + "/.cache";
    } else {
        return {{}, "no cache folder: neither XDG_CACHE_HOME nor HOME is set"};
    }
    // The cache folder itself is the user's, shared by many programs; only Vemor's own folder in it
    // is held to the private rules.
    if (::mkdir(cache.c_str(), S_IRWXU) != 0 && errno != EEXIST)
        return {{}, Failure(cache, std::strerror(errno))};
    return PrivateFolder(WithSlash(cache) + "Vemor", true);
}

int CreatePrivateFile(const std::string& path, std::string& error) {
    struct stat st {};
    // lstat sees a link itself, so the link is unlinked and its target is untouched.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = Failure(path, "is a folder");
            return -1;
        }
        // ENOENT means the name went away after the lstat, which is what the removal wanted.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = Failure(path, std::strerror(errno));
            return -1;
        }
    }
    // If something reappears under the name after the unlink, O_EXCL makes the open fail instead
    // of reusing it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        error = Failure(path, std::strerror(errno));
    return fd;
}

std::unique_ptr<TFolderLock> TFolderLock::Take(const std::string& folder, const std::string& name,
                                               std::string& error, bool* busy) {
    if (busy)
        *busy = false;
    // The lock file stays between runs; it is opened as it stands, but never through a link.
    const std::string path = WithSlash(folder) + name;
    // There is no O_EXCL because the lock file of an earlier run is reused.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = Failure(path, std::strerror(errno));
        return nullptr;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error = Failure(path, "is not a regular file");
        return nullptr;
    }
    // LOCK_NB fails at once rather than waiting. The lock ends when the destructor closes fd_.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        if (busy)
            *busy = true;
        error = Failure(path, "is held by another run");
        return nullptr;
    }
    // The constructor is private, so std::make_unique cannot reach it.
    return std::unique_ptr<TFolderLock>(new TFolderLock(fd));
}

TFolderLock::~TFolderLock() {
    ::close(fd_);
}

bool RemoveFolder(const std::string& path, std::string& error) {
    error.clear();
    std::string trimmed = path;
    // Trailing slashes are trimmed so that lstat sees the folder itself; "///" shrinks to "/" and
    // is refused.
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    if (trimmed == "/") {
        error = "refusing to remove the root folder";
        return false;
    }
    struct stat st {};
    if (::lstat(trimmed.c_str(), &st) != 0)
        return errno == ENOENT;
    if (!S_ISDIR(st.st_mode)) {
        // A link standing where the folder was expected goes, its target stays.
        if (::unlink(trimmed.c_str()) == 0)
            return true;
        error = Failure(trimmed, std::strerror(errno));
        return false;
    }
    ::fchmodat(AT_FDCWD, trimmed.c_str(), S_IRWXU, AT_SYMLINK_NOFOLLOW);
    const int fd = ::open(trimmed.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = Failure(trimmed, std::strerror(errno));
        return false;
    }
    // EmptyFolder takes ownership of fd and closes it.
    if (!EmptyFolder(fd, WithSlash(trimmed), error))
        return false;
    if (::rmdir(trimmed.c_str()) != 0) {
        error = Failure(trimmed, std::strerror(errno));
        return false;
    }
    return true;
}

std::int64_t FreeBytes(const std::string& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0)
        return -1;
    // f_bavail counts the blocks free to unprivileged users, in units of f_frsize: 1,000,000
    // blocks of 4096 bytes gives 4,096,000,000.
    return static_cast<std::int64_t>(vfs.f_bavail) * static_cast<std::int64_t>(vfs.f_frsize);
}

} // namespace vemor
