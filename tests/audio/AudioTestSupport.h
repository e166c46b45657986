#pragma once
// Helpers of the audio suites: a fresh temporary folder, the outside tools (sox, lame) that make
// the inputs, and reading samples back.

#include "tests/Tools.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace vemor::test {

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "vemor-audio-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Runs a shell command quietly; its exit status.
inline int Shell(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str());
}

inline std::vector<std::uint8_t> ReadBytes(const std::string& path, std::int64_t offset = 0,
                                           std::int64_t len = -1) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(offset);
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    if (len >= 0 && static_cast<std::int64_t>(bytes.size()) > len)
        bytes.resize(static_cast<std::size_t>(len));
    return bytes;
}

inline void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::int16_t> ToSamples(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// Interleaved 16-bit samples of any file sox can read, converted by sox itself.
inline std::vector<std::int16_t> SoxSamples(const std::string& file, const std::string& rawPath) {
    if (Shell("sox '" + file + "' -t raw -e signed-integer -b 16 '" + rawPath + "'") != 0) {
        EXPECT_TRUE(Installed("sox"));
        return {};
    }
    return ToSamples(ReadBytes(rawPath));
}

// A sweep of `samples` sample frames, different for every `seed`; stereo 44.1 kHz 16-bit unless told.
struct WaveFormat {
    int rate = 44100;
    int channels = 2;
    std::string output = "-b 16"; // sox's output options: sample size and encoding
};

inline std::string MakeSweepWave(const TempDir& dir, const std::string& name, long samples, int seed = 0,
                                 const WaveFormat& format = {}) {
    const std::string path = dir / name;
    const std::string sweep = std::to_string(150 + 40 * seed) + "-" + std::to_string(3000 + 500 * seed);
    const int rc = Shell("sox -r " + std::to_string(format.rate) + " -c " + std::to_string(format.channels) +
                         " -n " + format.output + " '" + path + "' synth " + std::to_string(samples) +
                         "s sine " + sweep + " sine " + std::to_string(523 + 37 * seed) + " vol 0.6");
    EXPECT_EQ(rc, 0) << "sox could not make " << name;
    if (rc != 0) {
        EXPECT_TRUE(Installed("sox"));
    }
    return path;
}

// An MP3 made by lame from a WAVE file; lame records its delay and padding.
inline std::string MakeMp3(const std::string& wave, const std::string& mp3,
                           const std::string& options = "-b 192") {
    const int rc = Shell("lame --quiet " + options + " '" + wave + "' '" + mp3 + "'");
    EXPECT_EQ(rc, 0) << "lame could not encode";
    if (rc != 0) {
        EXPECT_TRUE(Installed("lame"));
    }
    return mp3;
}

// An Opus file made by opusenc from a WAVE file (sox writes no Opus).
inline std::string MakeOpus(const std::string& wave, const std::string& opus) {
    const int rc = Shell("opusenc --quiet '" + wave + "' '" + opus + "'");
    EXPECT_EQ(rc, 0) << "opusenc could not encode";
    if (rc != 0) {
        EXPECT_TRUE(Installed("opusenc"));
    }
    return opus;
}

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
    ~ScopedEnv() {
        if (had_)
            ::setenv(name_, old_.c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

} // namespace vemor::test
