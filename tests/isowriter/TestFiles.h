#pragma once
// A fresh folder under the system temp dir for one test, removed afterwards, with helpers to put
// files into it.

#include "isowriter/CDBC.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace vemor::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemor-iso-XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes `content` to the file `rel` (folders made as needed) and returns its full path.
    std::string write(const std::string& rel, const std::string& content) const {
        const std::filesystem::path p = std::filesystem::path(path_) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << content;
        return p.string();
    }
    std::string mkdir(const std::string& rel) const {
        const std::filesystem::path p = std::filesystem::path(path_) / rel;
        std::filesystem::create_directories(p);
        return p.string();
    }

private:
    std::string path_;
};

inline std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a shell command printed (standard output and error) and its wait status (0: success).
// Sets (or, given no value, removes) an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old, had_ = true;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// Every regular file below `root` by its path relative to `root`.
inline std::map<std::string, std::string> FilesBelow(const std::string& root) {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        if (e.is_regular_file())
            out[std::filesystem::relative(e.path(), root).string()] = ReadFile(e.path().string());
    return out;
}

struct Output {
    int status;
    std::string text;
};

inline Output Shell(const std::string& command) {
    Output out{-1, ""};
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.text.append(buf, n);
    out.status = ::pclose(p);
    return out;
}

inline std::string Q(const std::string& s) {
    return "'" + s + "'";
}

// `n` bytes of noise, the same for the same seed.
inline std::string Random(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// A hard-disk image of `n` bytes (at least 512) of noise behind a master boot record with one
// partition of `type`, as an El Torito hard-disk image must be.
inline std::string HardDiskImage(std::size_t n, unsigned seed, unsigned char type = 0x0C) {
    std::string s = Random(n, seed);
    std::fill(s.begin() + 446, s.begin() + 510, '\0');
    s[446] = static_cast<char>(0x80);
    s[446 + 4] = static_cast<char>(type);
    s[446 + 8] = 1; // the partition starts at sector 1 ...
    const auto sectors = static_cast<std::uint32_t>(n / 512 - 1);
    for (int i = 0; i < 4; ++i) // ... and runs to the end of the image
        s[446 + 12 + i] = static_cast<char>(sectors >> (8 * i));
    s[510] = 0x55;
    s[511] = static_cast<char>(0xAA);
    return s;
}

// The path of a file entry of the burner's image in the primary tree, as iso-read asks for it:
// "/DIR/NAME.EXT;1".
// With `rockRidge`, the path under the Rock Ridge names readers then take: the names given.
inline std::string PrimaryTreePath(const TFEntry* e, bool rockRidge = false) {
    std::string path = "/" + (rockRidge ? DisplayName(*e) : e->ShortName + ";1");
    for (const TDEntry* d : TZelBurner::DirTable()) {
        bool mine = false;
        for (const TFEntry* x = d->FirstEntry; x && !mine; x = x->Next)
            mine = x == e;
        if (!mine)
            continue;
        for (const TDEntry* up = d; up != TZelBurner::DirTable()[0]; up = up->Parent)
            path = "/" + (rockRidge ? up->LongName : up->ShortName) + path;
        break;
    }
    return path;
}

} // namespace vemor::test
