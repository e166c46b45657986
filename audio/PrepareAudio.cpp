#include "audio/PrepareAudio.h"

#include "audio/AudioStream.h"
#include "audio/CueBurner.h"
#include "audio/CueSheet.h"
#include "audio/Wave.h"
#include "audio/WorkFolder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <soxr.h>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>

namespace vemor {

namespace {

constexpr std::size_t DecodeFrames = 4096;
constexpr std::int64_t MaxWaveData = 0xFFFFFFFFll - WaveHeaderSize;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Writes the final lengths into the header; the data were written after a zero-length header.
bool FinishHeader(std::FILE* f, std::uint16_t channels, std::uint32_t rate, std::int64_t dataBytes) {
    const auto header = WaveHeader(channels, rate, 16, static_cast<std::uint32_t>(dataBytes));
    return std::fflush(f) == 0 && std::fseek(f, 0, SEEK_SET) == 0 &&
           std::fwrite(header.data(), 1, header.size(), f) == header.size() && std::fflush(f) == 0;
}

// Why `target` may not be written as the WAVE file of `source`; empty when it may. Only a
// missing file or a regular file other than the source is replaced.
std::string CheckTarget(const std::string& source, const std::string& target) {
    struct stat t {};
    if (::lstat(target.c_str(), &t) != 0)
        return errno == ENOENT ? std::string() : "cannot write " + target + ": " + std::strerror(errno);
    if (!S_ISREG(t.st_mode))
        return "cannot write " + target + ": not a regular file";
    struct stat s {};
    if (::stat(source.c_str(), &s) == 0 && s.st_dev == t.st_dev && s.st_ino == t.st_ino)
        return "cannot write " + target + ": it is the source itself";
    return {};
}

// A new file beside the target, renamed into place once it is complete, so that neither a failure
// nor a target that was the source can cost the user a file.
FileHandle CreatePartial(const std::string& target, std::string& partial, std::string& error) {
    partial = target + ".XXXXXX";
    const int fd = ::mkostemp(partial.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot create a file beside " + target + ": " + std::strerror(errno);
        partial.clear();
        return nullptr;
    }
    FileHandle f(::fdopen(fd, "wb"));
    if (!f) {
        ::close(fd);
        ::unlink(partial.c_str());
        partial.clear();
        error = "cannot create " + target + ": " + std::strerror(errno);
    }
    return f;
}

std::int64_t FileSize(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<std::int64_t>(st.st_size) : -1;
}

// The prepared file of `source`: the work folder + the source's name with ".wav"; a name already
// taken in this run gets a number, so that two songs of the same name in different folders stay
// two songs.
std::string PreparedName(const std::string& workFolder, const std::string& source,
                         std::set<std::string>& used) {
    const std::string stem = std::filesystem::path(source).stem().string();
    std::string name = stem + ".wav";
    for (int n = 2; used.count(name) != 0; ++n)
        name = stem + " (" + std::to_string(n) + ").wav";
    used.insert(name);
    return workFolder + name;
}

} // namespace

namespace {

// Triangular (TPDF) dither of one step of 16 bits: the sum of two independent uniform values, so
// that the rounding error is independent of the signal.
class TriangularDither {
public:
    TriangularDither() {
        std::random_device seed;
        state_ = (static_cast<std::uint64_t>(seed()) << 32 | seed()) | 1;
    }
    float operator()() { return Uniform() - Uniform(); }

private:
    float Uniform() { // [0, 1), xorshift64*
        state_ ^= state_ >> 12;
        state_ ^= state_ << 25;
        state_ ^= state_ >> 27;
        return static_cast<float>((state_ * 0x2545F4914F6CDD1Dull) >> 40) / 16777216.0f;
    }
    std::uint64_t state_;
};

struct SoxrCloser {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using SoxrHandle = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrCloser>;

// Turns decoded floats into CD audio: 44,100 Hz through libsoxr at its high quality, mono onto both
// channels, 16 bits with triangular dither where the samples had more precision than that.
// Samples of up to 16 bits at 44,100 Hz come out exactly as they went in.
class CdAudioConverter {
public:
    std::string Start(int rate, int channels, int bits) {
        channels_ = channels;
        dither_ = rate != CdRate || bits == 0 || bits > 16;
        if (rate == CdRate)
            return {};
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
        resampler_.reset(
            soxr_create(rate, CdRate, static_cast<unsigned>(channels), &error, &io, &quality, &runtime));
        if (!resampler_ || error)
            return std::string("cannot convert the sample rate: ") + (error ? error : "no resampler");
        resampled_.resize(ResampledFrames * static_cast<std::size_t>(channels));
        return {};
    }

    // Converts `frames` frames (none: the end of the input) into 16-bit stereo samples appended to
    // `out`; the reason when the resampler fails.
    std::string Convert(const float* in, std::size_t frames, std::vector<std::int16_t>& out) {
        if (!resampler_) {
            Quantize(in, frames, out);
            return {};
        }
        const bool end = frames == 0;
        for (;;) {
            std::size_t used = 0, made = 0;
            if (const soxr_error_t e = soxr_process(resampler_.get(), end ? nullptr : in, frames, &used,
                                                    resampled_.data(), ResampledFrames, &made))
                return std::string("cannot convert the sample rate: ") + e;
            Quantize(resampled_.data(), made, out);
            if (end) {
                if (made == 0) // drained: the resampler has given its last samples
                    return {};
                continue;
            }
            in += used * static_cast<std::size_t>(channels_);
            frames -= used;
            if (frames == 0 && made < ResampledFrames)
                return {};
        }
    }

private:
    static constexpr int CdRate = 44100;
    static constexpr std::size_t ResampledFrames = 8192;

    std::int16_t Sample(float value) {
        float scaled = value * 32768.0f;
        if (dither_)
            scaled += dither();
        // Clipped before rounding, so that no float (nor a NaN of a broken file) is out of range.
        if (!(scaled > -32768.0f))
            scaled = -32768.0f;
        else if (!(scaled < 32767.0f))
            scaled = 32767.0f;
        return static_cast<std::int16_t>(std::lrintf(scaled));
    }

    void Quantize(const float* in, std::size_t frames, std::vector<std::int16_t>& out) {
        for (std::size_t i = 0; i < frames; ++i) {
            if (channels_ == 1) {
                const std::int16_t s = Sample(in[i]);
                out.push_back(s);
                out.push_back(s);
            } else {
                out.push_back(Sample(in[2 * i]));
                out.push_back(Sample(in[2 * i + 1]));
            }
        }
    }

    int channels_ = 2;
    bool dither_ = false;
    TriangularDither dither;
    SoxrHandle resampler_;
    std::vector<float> resampled_;
};

} // namespace

TConvertResult ConvertToWave(const std::string& source, const std::string& target,
                             const std::function<bool(int percent)>& onPercent) {
    TConvertResult result;
    TAudioStream stream;
    if (!stream.Open(source)) {
        result.error = stream.Error();
        return result;
    }
    result.channels = 2;
    result.sampleRate = 44100;
    CdAudioConverter converter;
    if (result.error = converter.Start(stream.SampleRate(), stream.Channels(), stream.SourceBits());
        !result.error.empty())
        return result;
    if (result.error = CheckTarget(source, target); !result.error.empty())
        return result;
    std::string partial;
    FileHandle out = CreatePartial(target, partial, result.error);
    if (!out)
        return result;
    static char zeros[WaveHeaderSize] = {};
    std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 18);
    bool written = std::fwrite(zeros, 1, WaveHeaderSize, out.get()) == WaveHeaderSize;
    const std::int64_t total = std::max<std::int64_t>(stream.Frames(), 1);
    std::vector<float> decoded(DecodeFrames * static_cast<std::size_t>(stream.Channels()));
    std::vector<std::int16_t> samples;
    samples.reserve(DecodeFrames * 8);
    int lastPercent = -1;
    for (;;) {
        const std::size_t got = stream.ReadFloat(decoded.data(), DecodeFrames);
        if (got == 0 && !stream.Error().empty()) {
            result.error = stream.Error();
            break;
        }
        samples.clear();
        if (result.error = converter.Convert(decoded.data(), got, samples); !result.error.empty())
            break;
        if (!samples.empty()) {
            written = written && std::fwrite(samples.data(), 2, samples.size(), out.get()) == samples.size();
            result.dataBytes += static_cast<std::int64_t>(samples.size()) * 2;
        }
        if (got == 0) {
            // The whole source is decoded; a cancel now would only throw a complete file away.
            if (onPercent && lastPercent != 100)
                onPercent(100);
            break;
        }
        if (!written || result.dataBytes > MaxWaveData) {
            result.error = !written ? "cannot write " + target + ": " + std::strerror(errno)
                                    : "cannot decode: too long for a WAVE file";
            break;
        }
        const int percent = static_cast<int>(std::min<std::int64_t>(stream.Position() * 100 / total, 100));
        if (onPercent && percent != lastPercent) {
            lastPercent = percent;
            if (onPercent(percent)) {
                result.cancelled = true;
                break;
            }
        }
    }
    if (result.error.empty() && result.dataBytes == 0)
        result.error = "cannot decode: no audio in the file";
    if (result.error.empty() &&
        (!written || !FinishHeader(out.get(), result.channels, result.sampleRate, result.dataBytes)))
        result.error = "cannot write " + target + ": " + std::strerror(errno);
    if (std::fclose(out.release()) != 0 && result.error.empty())
        result.error = "cannot write " + target + ": " + std::strerror(errno);
    if (result.error.empty() && ::rename(partial.c_str(), target.c_str()) != 0)
        result.error = "cannot write " + target + ": " + std::strerror(errno);
    if (!result.error.empty())
        ::unlink(partial.c_str()); // only the file this run made; the target stays as it was
    return result;
}

bool RemovePreparedFiles(TPrepareResult& result, std::string& error) {
    error.clear();
    const bool removed = result.workFolder.empty() || RemoveFolder(result.workFolder, error);
    result.workFolder.clear();
    result.lock.reset();
    return removed;
}

const TPreparedEntry* TPrepareResult::EntryOf(const std::string& source) const {
    const auto it = std::find_if(entries.begin(), entries.end(),
                                 [&](const TPreparedEntry& e) { return e.source == source; });
    return it == entries.end() ? nullptr : &*it;
}

std::string AddPreparedTracks(TCueBurner& burner, const TPrepareResult& prepared, int gapFrames) {
    burner.ClearTracks();
    if (gapFrames != PauseFrames && burner.WriteMethod == wmTAO)
        return "a pause before the tracks other than 2 seconds needs session at once: under track at "
               "once the drive writes 2 seconds itself";
    bool first = true;
    for (const auto& entry : prepared.entries) {
        if (!burner.AddFile(entry.file, ftWave) || !burner.AddTrack(ttAudio) || !burner.AddIndex(0, 0, 0) ||
            !burner.SetPregap(first ? PauseFrames : gapFrames))
            return entry.source + ": " + burner.FileError();
        first = false;
    }
    return {};
}

int TrackGapFrames(double seconds) {
    if (!(seconds >= 0 && seconds <= 10))
        return -1;
    return static_cast<int>(std::lround(seconds * 75));
}

bool TPrepareResult::Ok() const {
    return error.empty() && !cancelled &&
           std::all_of(entries.begin(), entries.end(),
                       [](const TPreparedEntry& e) { return e.error.empty(); });
}

bool IsMp3File(const std::string& path) {
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".mp3";
}

namespace {

// Takes the audio lock into `result` and gives it an empty work folder; the error text, empty on
// success.
std::string ClaimWorkFolder(TPrepareResult& result) {
    const TFolderResult temp = TemporaryFolder();
    if (!temp.Ok())
        return temp.error;
    bool busy = false;
    std::string error;
    std::unique_ptr<TFolderLock> lock = TFolderLock::Take(temp.path, AudioLockName, error, &busy);
    if (!lock)
        return busy ? "another audio CD is being prepared or written; its prepared files share the work "
                      "folder, "
                      "so wait until it has ended"
                    : error;
    result.lock = std::move(lock);
    const TFolderResult folder = WorkFolder();
    if (!folder.Ok())
        return folder.error;
    // Under the lock nothing else uses the folder: what is left in it is from a run that ended
    // without cleaning up.
    if (!RemoveFolder(folder.path, error) || !PrivateFolder(folder.path, true).Ok())
        return error.empty() ? "cannot create " + folder.path : error;
    result.workFolder = folder.path;
    return {};
}

// A source the writer takes as it stands: a WAVE file of 16-bit 44,100 Hz stereo PCM.
bool IsCdWave(const std::string& source) {
    return !IsMp3File(source) && CheckWave(source).Accepted();
}

// CD WAVE files are read where they are; every other file is decoded into the work folder, and
// takes up to ten times its size there.
bool EnoughRoom(const std::vector<std::string>& entries, const std::string& workFolder) {
    std::int64_t total = 0;
    for (const auto& entry : entries)
        if (!IsCdWave(entry))
            total += std::max<std::int64_t>(FileSize(entry), 0);
    const std::int64_t free = FreeBytes(workFolder);
    return free < 0 || total == 0 || total * 10 <= free;
}

} // namespace

TPrepareResult PrepareAudioFiles(const std::vector<std::string>& entries, const TPrepareCallback& callback) {
    TPrepareResult result;
    if (result.error = ClaimWorkFolder(result); !result.error.empty())
        return result;
    if (!EnoughRoom(entries, result.workFolder)) {
        result.error = "You need more free space on drive " + result.workFolder;
        return result;
    }
    std::set<std::string> used;
    TPrepareProgress progress;
    progress.fileCount = static_cast<int>(entries.size());
    for (const auto& source : entries) {
        TPreparedEntry entry{source, source, {}};
        ++progress.fileIndex;
        progress.fileName = source;
        progress.percent = 0;
        if (callback && callback(progress)) {
            result.cancelled = true;
            break;
        }
        if (!IsCdWave(source)) {
            entry.file = PreparedName(result.workFolder, source, used);
            const TConvertResult converted = ConvertToWave(source, entry.file, [&](int percent) {
                progress.percent = percent;
                return callback && callback(progress);
            });
            entry.error = converted.error;
            if (converted.cancelled) {
                result.cancelled = true;
                result.entries.push_back(entry);
                break;
            }
        }
        if (entry.error.empty()) {
            const TWaveCheck check = CheckWave(entry.file);
            entry.error = check.Accepted() ? ShortTrackReason(check.frames) : check.error;
        }
        result.entries.push_back(entry);
    }
    return result;
}

std::string AudioTrackProblem(const std::string& source) {
    if (IsCdWave(source))
        return ShortTrackReason(CheckWave(source).frames);
    // Any other file is decoded and converted to CD audio; what is left to refuse is a file that
    // cannot be decoded, one of more than two channels, and one too short for a track.
    TAudioStream stream;
    if (!stream.Open(source))
        return stream.Error();
    const std::int64_t cdSamples = stream.Frames() * 44100 / std::max(stream.SampleRate(), 1);
    return ShortTrackReason((cdSamples + 587) / 588);
}

} // namespace vemor
