#pragma once
// An audio file of a compilation opened for listening: MP3 through libmpg123 (gapless, so that its
// length is the samples the encoder was given), WAVE through its header. The stream delivers
// interleaved signed 16-bit samples and knows its exact length without decoding the whole file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace vemor {

class TAudioStream {
public:
    TAudioStream();
    ~TAudioStream();
    TAudioStream(const TAudioStream&) = delete;
    TAudioStream& operator=(const TAudioStream&) = delete;

    // Opens `fileName` (an MP3 by its extension, else a WAVE file); false, with the reason in
    // Error(), when it cannot be played. A stream that was open is closed first.
    bool Open(const std::string& fileName);
    void Close();
    bool IsOpen() const;
    const std::string& Error() const { return error_; }

    int SampleRate() const;
    int Channels() const;
    int FrameBytes() const { return Channels() * 2; }
    // Sample frames in the whole file, and the same as whole milliseconds.
    std::int64_t Frames() const;
    std::int64_t LengthMs() const;

    // Decodes up to `size` bytes of whole sample frames; 0 at the end of the file or on an error
    // (Error() then tells which).
    std::size_t Read(std::uint8_t* buffer, std::size_t size);
    // Moves to the sample frame of `ms` (clamped to the file); the next Read starts there.
    bool SeekMs(std::int64_t ms);
    // The sample frame the next Read starts at.
    std::int64_t Position() const { return position_; }

    // What the stream reads from, one kind per file format; known to AudioStream.cpp only.
    struct Source;

private:
    std::unique_ptr<Source> source_;
    std::string error_;
    std::int64_t position_ = 0;
};

// The play length of an MP3 or WAVE file in whole milliseconds, or why it has none.
struct TAudioLength {
    std::int64_t ms = 0;
    std::string error;
};
TAudioLength AudioFileLength(const std::string& fileName);

// A play time as whole minutes and seconds, each at least two digits: "05:17", "61:40".
std::string PlayTimeText(std::int64_t ms);

} // namespace vemor
