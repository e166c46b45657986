#include "audio/Wave.h"

#include "drive/Msf.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace vemor {

namespace {

constexpr std::uint16_t FormatPcm = 1;
constexpr std::uint16_t FormatExtensible = 0xFFFE;
// Chunks a WAVE file may carry before its samples (LIST, fact, bext, ...); a file that needs more is
// not a WAVE file a person would want to burn, and the bound keeps a damaged file from looping long.
constexpr int MaxChunks = 4096;

std::uint16_t Le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t Le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
void PutLe16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutLe32(std::uint8_t* p, std::uint32_t v) {
    PutLe16(p, v);
    PutLe16(p + 2, v >> 16);
}

struct FdCloser {
    void operator()(const int* fd) const { ::close(*fd); }
};

bool ReadAt(int fd, std::int64_t offset, std::uint8_t* buf, std::size_t len) {
    return ::pread(fd, buf, len, offset) == static_cast<ssize_t>(len);
}

// Reads the format chunk's payload (at least 16 bytes) into the check.
std::string ReadFormat(int fd, std::int64_t offset, std::uint32_t size, TWaveCheck& check) {
    if (size < 16)
        return "format chunk too short";
    std::uint8_t fmt[40] = {};
    const std::size_t len = size >= 40 ? 40 : 16;
    if (!ReadAt(fd, offset, fmt, len))
        return "format chunk cut short";
    check.formatTag = Le16(fmt);
    check.channels = Le16(fmt + 2);
    check.sampleRate = Le32(fmt + 4);
    check.bitsPerSample = Le16(fmt + 14);
    // WAVE_FORMAT_EXTENSIBLE names the real format in the first two bytes of its sub-format GUID.
    if (check.formatTag == FormatExtensible && len == 40)
        check.formatTag = Le16(fmt + 24);
    return {};
}

std::string Refusal(const TWaveCheck& c) {
    if (c.formatTag != FormatPcm)
        return "not PCM (format " + std::to_string(c.formatTag) + ")";
    if (c.sampleRate != 44100)
        return std::to_string(c.sampleRate) + " Hz, not 44100 Hz";
    if (c.bitsPerSample != 16)
        return std::to_string(c.bitsPerSample) + "-bit, not 16-bit";
    if (c.channels != 2)
        return std::to_string(c.channels) + (c.channels == 1 ? " channel" : " channels") + ", not 2";
    return {};
}

} // namespace

TWaveCheck CheckWave(const std::string& fileName) {
    TWaveCheck check;
    // Without waiting: a FIFO would block the open until a writer comes, deaf to every signal.
    int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        check.error = std::string("cannot open: ") + std::strerror(errno);
        return check;
    }
    std::unique_ptr<int, FdCloser> guard(&fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        check.error = "not a regular file";
        return check;
    }
    const std::int64_t fileSize = st.st_size;
    std::uint8_t riff[12];
    if (!ReadAt(fd, 0, riff, sizeof riff) || std::memcmp(riff, "RIFF", 4) != 0 ||
        std::memcmp(riff + 8, "WAVE", 4) != 0) {
        check.error = "not a RIFF WAVE file";
        return check;
    }
    bool haveFormat = false;
    std::int64_t pos = 12;
    for (int n = 0; n < MaxChunks && pos + 8 <= fileSize; ++n) {
        std::uint8_t head[8];
        if (!ReadAt(fd, pos, head, sizeof head))
            break;
        const std::uint32_t size = Le32(head + 4);
        const std::int64_t payload = pos + 8;
        if (std::memcmp(head, "fmt ", 4) == 0) {
            check.error = ReadFormat(fd, payload, size, check);
            if (!check.error.empty())
                return check;
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFormat)
                break;
            check.error = Refusal(check);
            check.dataOffset = payload;
            // Writers that stream leave a placeholder size; the samples then run to the end of the file.
            check.dataBytes = std::min<std::int64_t>(size, fileSize - payload);
            check.frames = (check.dataBytes + AudioFrameSize - 1) / AudioFrameSize;
            return check;
        }
        pos = payload + size + (size & 1);
    }
    check.error = haveFormat ? "no data chunk" : "no format chunk";
    return check;
}

std::array<std::uint8_t, WaveHeaderSize> WaveHeader(std::uint16_t channels, std::uint32_t sampleRate,
                                                    std::uint16_t bitsPerSample, std::uint32_t dataBytes) {
    std::array<std::uint8_t, WaveHeaderSize> h{};
    const std::uint32_t blockAlign = channels * bitsPerSample / 8u;
    std::memcpy(h.data(), "RIFF", 4);
    PutLe32(h.data() + 4, dataBytes + WaveHeaderSize - 8);
    std::memcpy(h.data() + 8, "WAVE", 4);
    std::memcpy(h.data() + 12, "fmt ", 4);
    PutLe32(h.data() + 16, 16);
    PutLe16(h.data() + 20, FormatPcm);
    PutLe16(h.data() + 22, channels);
    PutLe32(h.data() + 24, sampleRate);
    PutLe32(h.data() + 28, blockAlign * sampleRate);
    PutLe16(h.data() + 32, blockAlign);
    PutLe16(h.data() + 34, bitsPerSample);
    std::memcpy(h.data() + 36, "data", 4);
    PutLe32(h.data() + 40, dataBytes);
    return h;
}

} // namespace vemor
