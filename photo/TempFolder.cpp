/*
 * Picks a temporary folder that only the current user can use: the runtime folder when it passes
 * the checks, otherwise a per-user folder under the system temp folder that is created with mode
 * 0700 and then verified.
 */
#include "TempFolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace vemor {

namespace {

// Empty when the folder at `path` is ours alone: a real directory owned by us and closed to
// everyone else.
std::string CheckPrivate(const std::string& path, bool requireClosed) {
    struct stat st{};
    // lstat reports a symbolic link as itself rather than following it, so a link planted under
    // the folder's name is refused.
    if (::lstat(path.c_str(), &st) != 0)
        return "cannot read " + path + ": " + std::strerror(errno);
    if (S_ISLNK(st.st_mode))
        return path + " is a symbolic link";
    if (!S_ISDIR(st.st_mode))
        return path + " is not a folder";
    if (st.st_uid != ::geteuid())
        return path + " belongs to another user";
    // The 077 mask keeps the group and other bits; mode 0755 leaves 055 and is refused.
    if (requireClosed && (st.st_mode & 077) != 0)
        return path + " is open to other users";
    return {};
}

} // namespace

TempFolderResult PrivateTempFolder() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        std::string path = runtime;
        if (CheckPrivate(path, true).empty())
            return {path.back() == '/' ? path : path + "/", {}};
    }
    std::error_code ec;
    std::string base = std::filesystem::temp_directory_path(ec).string();
    if (ec || base.empty())
        base = "/tmp";
    const std::string path = base + (base.back() == '/' ? "" : "/") + "vemor-" + std::to_string(::geteuid());
    // An existing folder is accepted here only because the check below then refuses it when it
    // belongs to another user or is open to others.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return {{}, "cannot create " + path + ": " + std::strerror(errno)};
    if (std::string problem = CheckPrivate(path, true); !problem.empty())
        return {{}, problem};
    return {path + "/", {}};
}

} // namespace vemor
