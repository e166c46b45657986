#pragma once
// An audio file of a compilation opened for listening and for preparation: MP3 through libmpg123
// (gapless, so that its length is the samples the encoder was given), 16-bit PCM WAVE through its
// header, and everything else libsndfile reads (WAVE of any sample format, FLAC, Ogg Vorbis, Opus,
// AIFF). The stream delivers interleaved signed 16-bit samples or floats and knows its exact
// length without decoding the whole file.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vemor {

class TAudioStream {
public:
    TAudioStream();
    ~TAudioStream();
    TAudioStream(const TAudioStream&) = delete;
    TAudioStream& operator=(const TAudioStream&) = delete;

    // Opens `fileName` (an MP3 by its extension, else by its content); false, with the reason in
    // Error(), when it cannot be decoded or has more than two channels. A stream that was open is
    // closed first.
    bool Open(const std::string& fileName);
    void Close();
    bool IsOpen() const;
    const std::string& Error() const { return error_; }

    int SampleRate() const;
    int Channels() const;
    int FrameBytes() const { return Channels() * 2; }
    // The bits of the source's integer samples (8 to 32); 0 for float samples and lossy codecs.
    int SourceBits() const;
    // Sample frames in the whole file, and the same as whole milliseconds.
    std::int64_t Frames() const;
    std::int64_t LengthMs() const;

    // Decodes up to `size` bytes of whole sample frames; 0 at the end of the file or on an error
    // (Error() then tells which).
    std::size_t Read(std::uint8_t* buffer, std::size_t size);
    // Decodes up to `frames` whole sample frames as interleaved floats, full scale at 1.0, so that
    // samples of more than 16 bits keep their precision; 0 at the end or on an error. Integer
    // samples of up to 24 bits come out exactly.
    std::size_t ReadFloat(float* buffer, std::size_t frames);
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

// The play length of an audio file in whole milliseconds, or why it has none.
struct TAudioLength {
    std::int64_t ms = 0;
    std::string error;
};
TAudioLength AudioFileLength(const std::string& fileName);

// The file name extensions of the audio files the stream opens, lower case without the dot:
// "mp3", "wav", "flac", "ogg", "oga", "opus", "aif", "aiff".
const std::vector<std::string>& AudioFileExtensions();
// True when the name of `path` ends in one of those, compared without regard to case.
bool IsAudioFileName(const std::string& path);

// A play time as whole minutes and seconds, each at least two digits: "05:17", "61:40".
std::string PlayTimeText(std::int64_t ms);

} // namespace vemor
