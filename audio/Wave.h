#pragma once
// WAVE files as the audio writer reads them and as audio preparation writes them.

#include <array>
#include <cstdint>
#include <string>

namespace vemor {

constexpr int WaveHeaderSize = 44;

// What the WAVE check found. `error` is empty when the writer accepts the file.
struct TWaveCheck {
    std::string error;
    std::uint16_t formatTag = 0;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::uint16_t bitsPerSample = 0;
    std::int64_t dataOffset = 0; // byte offset of the first sample in the file
    std::int64_t dataBytes = 0;  // sample bytes, never beyond the end of the file
    std::int64_t frames = 0;     // dataBytes in 2352-byte frames, rounded up

    bool Accepted() const { return error.empty(); }
};

// Walks the RIFF chunks of the file to its "fmt " and "data" chunks and accepts only 44,100 Hz,
// 16-bit, 2-channel PCM. The data chunk's own offset and size are used, so that neither a
// longer format chunk nor a chunk before or after the samples ends up on the disc as noise.
TWaveCheck CheckWave(const std::string& fileName);

// The 44-byte header of a PCM WAVE file holding dataBytes of samples.
std::array<std::uint8_t, WaveHeaderSize> WaveHeader(std::uint16_t channels, std::uint32_t sampleRate,
                                                    std::uint16_t bitsPerSample, std::uint32_t dataBytes);

} // namespace vemor
