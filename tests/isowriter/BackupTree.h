#pragma once

// A small home-folder backup as a Linux user keeps one: folders and files of several modes, an
// executable, a long name, a chain of folders deeper than ISO 9660 allows, a file with two names
// and symbolic links to a file and to a folder. Times are set on every entry, owners too when the
// test runs as root.

#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vemor::test {

// A mode as ls shows it: "drwxr-xr-x".
inline std::string ModeText(mode_t mode) {
    std::string text = S_ISDIR(mode) ? "d" : S_ISLNK(mode) ? "l" : "-";
    const char* letters = "rwxrwxrwx";
    for (int bit = 0; bit < 9; ++bit)
        text += (mode & (0400u >> bit)) ? letters[bit] : '-';
    return text;
}

// How the mode of a source goes onto the disc: exact for a backup (--keep-owners), else readable
// for everyone, folders and executables searchable.
inline mode_t ExpectedMode(mode_t source, bool keepOwners) {
    if (keepOwners)
        return source & (S_IFMT | 07777);
    if (S_ISLNK(source))
        return S_IFLNK | 0777;
    const bool searchable = S_ISDIR(source) || (source & 0111);
    return (source & S_IFMT) | (searchable ? 0555 : 0444);
}

// Makes the tree in the folder `top` (which must not exist yet); every path below it, as a walk
// finds them.
inline std::vector<std::string> MakeBackupTree(const std::string& top) {
    namespace fs = std::filesystem;
    struct Made {
        std::string path;
        mode_t mode;
        const char* content; // null: a folder
    };
    std::vector<Made> made = {
        {"bin", 0755, nullptr},
        {"bin/tool", 0755, "#!/bin/sh\necho tool\n"},
        {"doc.txt", 0644, "doc"},
        {"private", 0700, nullptr},
        {"private/key", 0600, "key"},
        {std::string(200, 'n') + ".txt", 0644, "long"},
        {"shared.dat", 0640, "one file, two names"},
    };
    std::string chain;
    for (int i = 1; i <= 12; ++i) {
        chain += (i > 1 ? "/" : "") + std::string("level") + std::to_string(i);
        made.push_back({chain, 0755, nullptr});
        if (i % 4 == 0)
            made.push_back({chain + "/at-level-" + std::to_string(i) + ".txt", 0644, "a level down"});
    }
    made.push_back({chain + "/bottom.txt", 0644, "twelve levels down"});
    fs::create_directories(top);
    for (const Made& m : made)
        if (m.content)
            std::ofstream(top + "/" + m.path, std::ios::binary) << m.content;
        else
            fs::create_directory(top + "/" + m.path);
    EXPECT_EQ(::link((top + "/shared.dat").c_str(), (top + "/private/shared-too.dat").c_str()), 0);
    EXPECT_EQ(::symlink("doc.txt", (top + "/to-doc").c_str()), 0);
    EXPECT_EQ(::symlink("bin", (top + "/to-bin").c_str()), 0);
    // Files first, folders from the deepest up, so that setting one time changes no other.
    const bool root = ::geteuid() == 0;
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
        const std::string p = top + "/" + it->path;
        const auto i = static_cast<std::time_t>(it - made.rbegin());
        EXPECT_EQ(::chmod(p.c_str(), it->mode), 0) << p;
        // Owners only root can give: with them, kept owners cannot be the writer's own by chance.
        if (root) {
            EXPECT_EQ(::lchown(p.c_str(), 1000 + static_cast<uid_t>(i), 2000 + static_cast<gid_t>(i)), 0);
        }
        const timespec times[2] = {{1400000000 + 3600 * i, 0}, {1700000000 + 61 * i, 0}};
        EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
    }
    const timespec topTimes[2] = {{1400000000, 0}, {1650000000, 0}};
    EXPECT_EQ(::utimensat(AT_FDCWD, top.c_str(), topTimes, 0), 0);

    std::vector<std::string> paths;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it)
        paths.push_back(fs::relative(it->path(), top).string());
    EXPECT_EQ(paths.size(), made.size() + 3);
    return paths;
}

} // namespace vemor::test
