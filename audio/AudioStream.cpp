/*
 * Opens an audio file through one of three Source kinds and reads it as whole sample frames.
 * TAudioStream::Open picks the kind: MP3 by file name through libmpg123, 16-bit PCM WAVE read
 * straight from the data chunk, and anything else through libsndfile. Each Source sets rate,
 * channels, bits and frames when it opens. The stream forwards Read, ReadFloat and Seek to it,
 * counts position_ in frames, and passes error_ down so a failing read leaves its reason there. A
 * failed Open keeps no source, so later reads return 0 and SeekMs returns false.
 */
#include "audio/AudioStream.h"

#include "audio/Mp3Decoder.h"
#include "audio/PrepareAudio.h"
#include "audio/Wave.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace vemor {

namespace {

// The WAVE format tag that WaveSource accepts; any other tag goes on to libsndfile.
constexpr std::uint16_t FormatPcm = 1;

} // namespace

// What the stream reads from: a CD-ready WAVE file, an MP3 or a file libsndfile decodes.
struct TAudioStream::Source {
    virtual ~Source() = default;
    int rate = 0;
    int channels = 0;
    // Only SndfileSource changes this, so WAVE and MP3 sources report 16.
    int bits = 16;
    // Sample frames in the whole source, one sample per channel each.
    std::int64_t frames = 0;
    // Bytes decoded into `buffer`; 0 at the end; negative on an error, with the reason in `error`.
    virtual long Read(std::uint8_t* buffer, std::size_t size, std::string& error) = 0;
    // Whole frames decoded into `buffer` as floats; 0 at the end; negative on an error. Sources of
    // 16-bit samples convert them, which is exact.
    virtual long ReadFloat(float* buffer, std::size_t count, std::string& error) {
        // The 16-bit samples are read into scratch space and scaled by 1/32768. For example, 1024
        // stereo frames need 2048 samples (4096 bytes); -32768 becomes -1.0 and 32767 becomes
        // about 0.99997.
        std::vector<std::int16_t> samples(count * static_cast<std::size_t>(channels));
        const long got = Read(reinterpret_cast<std::uint8_t*>(samples.data()), samples.size() * 2, error);
        if (got <= 0)
            return got;
        const long values = got / 2;
        for (long i = 0; i < values; ++i)
            buffer[i] = static_cast<float>(samples[static_cast<std::size_t>(i)]) / 32768.0f;
        // Converts the sample count back to frames, which is what callers of ReadFloat expect.
        return values / channels;
    }
    virtual bool Seek(std::int64_t frame) = 0;
};

namespace {

// Reads with pread at an absolute offset computed from frame_, so seeking only sets frame_ and
// needs no file position.
class WaveSource : public TAudioStream::Source {
public:
    ~WaveSource() override {
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::string Open(const std::string& fileName) {
        const TWaveCheck check = CheckWave(fileName);
        // The writer takes only CD audio; the player takes any 16-bit PCM of one or two channels.
        if (check.dataOffset == 0)
            return check.error;
        if (check.formatTag != FormatPcm || check.bitsPerSample != 16 || check.channels < 1 ||
            check.channels > 2 || check.sampleRate == 0)
            return check.error.empty() ? "not 16-bit PCM of one or two channels" : check.error;
        fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
            return std::string("cannot open: ") + std::strerror(errno);
        rate = static_cast<int>(check.sampleRate);
        channels = check.channels;
        // Trailing bytes that make up no whole frame are dropped: 176402 stereo bytes give 44100
        // frames.
        frames = check.dataBytes / (channels * 2);
        dataOffset_ = check.dataOffset;
        return {};
    }

    long Read(std::uint8_t* buffer, std::size_t size, std::string& error) override {
        const std::int64_t frameBytes = channels * 2;
        // The bytes left, and the request rounded down to whole frames; with stereo, a request of
        // 1002 bytes asks for 1000.
        const std::int64_t left = (frames - frame_) * frameBytes;
        const std::int64_t want =
            std::min<std::int64_t>(left, static_cast<std::int64_t>(size) / frameBytes * frameBytes);
        if (want <= 0)
            return 0;
        const ssize_t got =
            ::pread(fd_, buffer, static_cast<std::size_t>(want), dataOffset_ + frame_ * frameBytes);
        if (got < 0) {
            error = std::string("cannot read: ") + std::strerror(errno);
            return -1;
        }
        // A short read is cut to whole frames; frame_ advances only by those, so the partial frame
        // is read again on the next call.
        const long whole = static_cast<long>(got / frameBytes * frameBytes);
        frame_ += whole / frameBytes;
        if (whole == 0)
            frames = frame_; // the file became shorter since it was opened
        return whole;
    }

    bool Seek(std::int64_t frame) override {
        // There is no range check here; SeekMs clamps the frame before calling.
        frame_ = frame;
        return true;
    }

private:
    int fd_ = -1;
    std::int64_t dataOffset_ = 0;
    std::int64_t frame_ = 0;
};

class Mp3Source : public TAudioStream::Source {
public:
    std::string Open(const std::string& fileName) {
        std::string error;
        h_ = OpenMp3Decoder(fileName, error);
        if (!h_)
            return error;
        long r = 0;
        int c = 0, encoding = 0;
        // The scan reads every frame header once, so that length and seeking are exact.
        if (mpg123_scan(h_.get()) != MPG123_OK || mpg123_getformat(h_.get(), &r, &c, &encoding) != MPG123_OK)
            return std::string("cannot decode: ") + mpg123_strerror(h_.get());
        const off_t length = mpg123_length(h_.get());
        if (length <= 0)
            return "cannot decode: no audio in the file";
        rate = static_cast<int>(r);
        channels = c;
        // mpg123_length counts samples per channel, which are frames here.
        frames = length;
        return {};
    }

    long Read(std::uint8_t* buffer, std::size_t size, std::string& error) override {
        // Loops only when the decoder announces a new format or returns OK with no bytes. At the
        // end, done is 0, so Read returns 0.
        for (;;) {
            std::size_t done = 0;
            const int rc = mpg123_read(h_.get(), buffer, size, &done);
            if (done > 0 || rc == MPG123_DONE)
                return static_cast<long>(done);
            if (rc == MPG123_NEW_FORMAT)
                continue; // the format, announced before the first samples
            if (rc != MPG123_OK) {
                error = std::string("cannot decode: ") + mpg123_strerror(h_.get());
                return -1;
            }
        }
    }

    bool Seek(std::int64_t frame) override {
        // mpg123_seek takes a sample offset and returns a negative value on failure.
        return mpg123_seek(h_.get(), static_cast<off_t>(frame), SEEK_SET) >= 0;
    }

private:
    DecoderHandle h_;
};

// The precision of a libsndfile subformat: the bits of integer samples, 0 for samples that are
// floating point or come from a lossy codec (decoded in floating point).
int SubformatBits(int format) {
    // For example, a FLAC file of 24-bit PCM gives 24, while Vorbis or float WAVE gives 0. The
    // A-law, mu-law, ADPCM and GSM codecs decode to 16 bits.
    switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
        return 8;
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
        return 16;
    case SF_FORMAT_PCM_24:
        return 24;
    case SF_FORMAT_PCM_32:
        return 32;
    default:
        return 0;
    }
}

// Opens the descriptor itself and hands it to libsndfile without passing ownership, so the
// destructor closes both, libsndfile first.
class SndfileSource : public TAudioStream::Source {
public:
    ~SndfileSource() override {
        if (file_)
            sf_close(file_);
        if (fd_ >= 0)
            ::close(fd_);
    }

    std::string Open(const std::string& fileName) {
        fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0)
            return std::string("cannot open: ") + std::strerror(errno);
        struct stat st {};
        if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode))
            return "not a regular file";
        SF_INFO info{};
        file_ = sf_open_fd(fd_, SFM_READ, &info, 0);
        // With a null handle, sf_strerror reports why the last open failed.
        if (!file_)
            return std::string("cannot decode: ") + sf_strerror(nullptr);
        // On a refusal, file_ and fd_ stay open until TAudioStream::Open resets the source, and
        // the destructor then closes them.
        if (info.channels > 2)
            return std::to_string(info.channels) + " channels: an audio CD holds mono or stereo";
        if (info.channels < 1 || info.samplerate <= 0)
            return "cannot decode: no audio format in the file";
        if (info.frames <= 0)
            return "cannot decode: no audio in the file";
        // Float samples are read as they are, never scaled by their peak.
        sf_command(file_, SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
        // Float samples read as shorts are clipped at full scale instead of wrapping around.
        sf_command(file_, SFC_SET_CLIPPING, nullptr, SF_TRUE);
        rate = info.samplerate;
        channels = info.channels;
        frames = info.frames;
        bits = SubformatBits(info.format);
        return {};
    }

    long Read(std::uint8_t* buffer, std::size_t size, std::string& error) override {
        // Whole frames that fit the byte size: 4096 bytes of stereo give 1024 frames.
        const sf_count_t want = static_cast<sf_count_t>(size / (static_cast<std::size_t>(channels) * 2));
        if (want <= 0)
            return 0;
        const sf_count_t got = sf_readf_short(file_, reinterpret_cast<short*>(buffer), want);
        // Zero frames with no error is the end of the file; zero frames with an error is a
        // failure.
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
            error = std::string("cannot decode: ") + sf_strerror(file_);
            return -1;
        }
        return static_cast<long>(got) * channels * 2;
    }

    long ReadFloat(float* buffer, std::size_t count, std::string& error) override {
        // libsndfile converts straight to float, so samples of more than 16 bits keep their
        // precision, unlike the 16-bit default.
        const sf_count_t got = sf_readf_float(file_, buffer, static_cast<sf_count_t>(count));
        if (got < 0 || (got == 0 && sf_error(file_) != SF_ERR_NO_ERROR)) {
            error = std::string("cannot decode: ") + sf_strerror(file_);
            return -1;
        }
        return static_cast<long>(got);
    }

    bool Seek(std::int64_t frame) override { return sf_seek(file_, frame, SEEK_SET) >= 0; }

private:
    int fd_ = -1;
    SNDFILE* file_ = nullptr;
};

// Names of files that are WAVE by their extension: their refusal says what the WAVE check found.
bool IsWaveName(const std::string& fileName) {
    // The last dot or slash is found, so a dot inside a directory name such as "/music.d/track"
    // does not count as an extension.
    const std::size_t dot = fileName.find_last_of("./");
    if (dot == std::string::npos || fileName[dot] != '.')
        return false;
    std::string ext = fileName.substr(dot);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".wav" || ext == ".wave";
}

} // namespace

TAudioStream::TAudioStream() = default;
TAudioStream::~TAudioStream() = default;

bool TAudioStream::Open(const std::string& fileName) {
    // Close also resets position_ to 0.
    Close();
    error_.clear();
    if (IsMp3File(fileName)) {
        auto mp3 = std::make_unique<Mp3Source>();
        error_ = mp3->Open(fileName);
        source_ = std::move(mp3);
    } else {
        // A WAVE file of 16-bit PCM is read as it stands; anything else goes to libsndfile.
        auto wave = std::make_unique<WaveSource>();
        const std::string waveError = wave->Open(fileName);
        if (waveError.empty()) {
            source_ = std::move(wave);
        } else if (waveError.rfind("cannot open", 0) == 0 || waveError == "not a regular file") {
            error_ = waveError;
        } else {
            auto other = std::make_unique<SndfileSource>();
            error_ = other->Open(fileName);
            // What libsndfile says of a file that is no WAVE is less telling than the WAVE check.
            if (!error_.empty() && error_.rfind("cannot decode", 0) == 0 && IsWaveName(fileName))
                error_ = waveError;
            source_ = std::move(other);
        }
    }
    if (!error_.empty())
        source_.reset();
    return source_ != nullptr;
}

void TAudioStream::Close() {
    source_.reset();
    position_ = 0;
}

bool TAudioStream::IsOpen() const {
    return source_ != nullptr;
}

int TAudioStream::SampleRate() const {
    return source_ ? source_->rate : 0;
}

int TAudioStream::Channels() const {
    return source_ ? source_->channels : 0;
}

std::int64_t TAudioStream::Frames() const {
    return source_ ? source_->frames : 0;
}

std::int64_t TAudioStream::LengthMs() const {
    // Truncated to whole milliseconds: 154350 frames at 44100 Hz give 3500 ms.
    return source_ && source_->rate > 0 ? source_->frames * 1000 / source_->rate : 0;
}

int TAudioStream::SourceBits() const {
    return source_ ? source_->bits : 0;
}

std::size_t TAudioStream::ReadFloat(float* buffer, std::size_t frames) {
    if (!source_)
        return 0;
    const long got = source_->ReadFloat(buffer, frames, error_);
    // Both the end of the file and an error return 0; only Error() tells them apart.
    if (got <= 0)
        return 0;
    position_ += got;
    return static_cast<std::size_t>(got);
}

std::size_t TAudioStream::Read(std::uint8_t* buffer, std::size_t size) {
    if (!source_)
        return 0;
    const std::size_t frameBytes = static_cast<std::size_t>(FrameBytes());
    // The size is rounded down to whole frames first: 4099 bytes of stereo ask for 4096.
    const long got = source_->Read(buffer, size / frameBytes * frameBytes, error_);
    if (got <= 0)
        return 0;
    position_ += got / static_cast<long>(frameBytes);
    return static_cast<std::size_t>(got);
}

bool TAudioStream::SeekMs(std::int64_t ms) {
    if (!source_)
        return false;
    // 2500 ms at 44100 Hz gives frame 110250. The end of the file is a valid target, and position_
    // changes only when the source's seek succeeds.
    const std::int64_t frame = std::clamp<std::int64_t>(ms * source_->rate / 1000, 0, source_->frames);
    if (!source_->Seek(frame))
        return false;
    position_ = frame;
    return true;
}

const std::vector<std::string>& AudioFileExtensions() {
    // Built once, on the first call.
    static const std::vector<std::string> extensions = {"mp3", "wav",  "flac", "ogg",
                                                        "oga", "opus", "aif",  "aiff"};
    return extensions;
}

bool IsAudioFileName(const std::string& path) {
    const std::size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return false;
    // Unlike IsWaveName, the dot is left off, so "x.FLAC" matches "flac", and a name ending in "."
    // gives an empty extension that matches nothing.
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto& known = AudioFileExtensions();
    return std::find(known.begin(), known.end(), ext) != known.end();
}

std::string PlayTimeText(std::int64_t ms) {
    // Negative times show as "00:00", and minutes are not wrapped into hours: 3700000 ms gives
    // "61:40".
    const std::int64_t seconds = std::max<std::int64_t>(ms, 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

TAudioLength AudioFileLength(const std::string& fileName) {
    TAudioStream stream;
    // A temporary stream is opened; the length comes from the header or the MP3 scan, and the
    // destructor closes the file.
    if (!stream.Open(fileName))
        return {0, stream.Error()};
    return {stream.LengthMs(), {}};
}

} // namespace vemor
