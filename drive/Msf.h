#pragma once
// Minute/second/frame positions: 75 frames a second, 60 seconds a minute, binary bytes.

#include <cstdint>

namespace vemor {

constexpr int FramesPerSecond = 75;
constexpr int FramesPerMinute = 60 * FramesPerSecond; // 4500
constexpr int DataSectorSize = 2048;
constexpr int AudioFrameSize = 2352; // 588 stereo 16-bit samples

struct Msf {
    std::uint8_t m = 0, s = 0, f = 0;
    friend bool operator==(const Msf&, const Msf&) = default;
};

constexpr std::int32_t MsfToFrames(int m, int s, int f) {
    return m * FramesPerMinute + s * FramesPerSecond + f;
}
constexpr std::int32_t MsfToFrames(Msf msf) {
    return MsfToFrames(msf.m, msf.s, msf.f);
}

// Frames must be non-negative and below 256 minutes.
constexpr Msf FramesToMsf(std::int32_t frames) {
    return Msf{static_cast<std::uint8_t>(frames / FramesPerMinute),
               static_cast<std::uint8_t>(frames / FramesPerSecond % 60),
               static_cast<std::uint8_t>(frames % FramesPerSecond)};
}

// Logical block addresses start 2 seconds (150 frames) after MSF 00:00:00.
constexpr std::int32_t LbaToFrames(std::int32_t lba) {
    return lba + 150;
}
constexpr std::int32_t FramesToLba(std::int32_t frames) {
    return frames - 150;
}

} // namespace vemor
