/*
 * Small helpers for the photo tests: a temporary folder that removes itself, a picture saver that
 * creates parent folders first, and a shell runner that captures standard output and exit status.
 */
#pragma once

#include <QImage>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/wait.h>

namespace vemor::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemor-photo-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place with a unique suffix, so it needs the writable
        // copy.
        path = mkdtemp(pattern.data());
    }
    ~TempDir() { std::filesystem::remove_all(path); }
    std::string operator/(const std::string& name) const { return (path / name).string(); }
    std::filesystem::path path;
};

inline std::string SavePicture(const QImage& image, const std::string& path, const char* format = nullptr) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // A picture that cannot be saved aborts the whole test program.
    if (!image.save(QString::fromStdString(path), format))
        std::abort();
    return path;
}

struct Outcome {
    int status;
    std::string out;
};

// Runs a shell command; its standard output and exit status.
inline Outcome Execute(const std::string& command) {
    Outcome r{-1, {}};
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    std::array<char, 4096> buffer{};
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
        r.out.append(buffer.data(), n);
    const int status = pclose(pipe);
    // -1 covers both a failed popen and a command ended by a signal rather than by exit.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

inline std::string Quote(const std::string& s) {
    // Single quotes keep blanks, as in "Beach Days", from splitting the argument.
    return "'" + s + "'";
}

} // namespace vemor::test
