#include "audio/PrepareAudio.h"

#include "audio/AudioStream.h"
#include "audio/CueBurner.h"
#include "audio/CueSheet.h"
#include "audio/Mp3Decoder.h"
#include "audio/Wave.h"
#include "audio/WorkFolder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace vemor {

namespace {

constexpr std::size_t DecodeBufferSize = 10240;
constexpr std::int64_t MaxWaveData = 0xFFFFFFFFll - WaveHeaderSize;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

std::string DecoderError(mpg123_handle* h) {
    return std::string("cannot decode: ") + mpg123_strerror(h);
}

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

TConvertResult ConvertToWave(const std::string& source, const std::string& target,
                             const std::function<bool(int percent)>& onPercent) {
    TConvertResult result;
    DecoderHandle h = OpenMp3Decoder(source, result.error);
    if (!h)
        return result;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(h.get(), &rate, &channels, &encoding) != MPG123_OK) {
        result.error = DecoderError(h.get());
        return result;
    }
    result.channels = static_cast<std::uint16_t>(channels == 1 ? 1 : 2);
    result.sampleRate = static_cast<std::uint32_t>(rate);
    if (result.error = CheckTarget(source, target); !result.error.empty())
        return result;
    std::string partial;
    FileHandle out = CreatePartial(target, partial, result.error);
    if (!out)
        return result;
    static char zeros[WaveHeaderSize] = {};
    std::setvbuf(out.get(), nullptr, _IOFBF, 1 << 18);
    bool written = std::fwrite(zeros, 1, WaveHeaderSize, out.get()) == WaveHeaderSize;
    const std::int64_t sourceSize = FileSize(source);
    unsigned char buffer[DecodeBufferSize];
    int lastPercent = -1;
    for (;;) {
        std::size_t done = 0;
        const int rc = mpg123_read(h.get(), buffer, sizeof buffer, &done);
        // The last chunk of a stream comes together with MPG123_DONE.
        if (done > 0) {
            written = written && std::fwrite(buffer, 1, done, out.get()) == done;
            result.dataBytes += static_cast<std::int64_t>(done);
        }
        if (rc == MPG123_DONE) {
            // The whole source is decoded; a cancel now would only throw a complete file away.
            if (onPercent && lastPercent != 100)
                onPercent(100);
            break;
        }
        if (rc == MPG123_NEW_FORMAT) {
            long r = 0;
            int c = 0, e = 0;
            mpg123_getformat(h.get(), &r, &c, &e);
            if (r != rate || c != channels) {
                result.error = "cannot decode: the sample format changes within the file";
                break;
            }
        } else if (rc != MPG123_OK) {
            result.error = DecoderError(h.get());
            break;
        }
        if (!written || result.dataBytes > MaxWaveData) {
            result.error = !written ? "cannot write " + target + ": " + std::strerror(errno)
                                    : "cannot decode: too long for a WAVE file";
            break;
        }
        const std::int64_t pos = mpg123_tell_stream(h.get());
        const int percent = sourceSize > 0 && pos > 0
                                ? static_cast<int>(std::min<std::int64_t>(pos * 100 / sourceSize, 100))
                                : 0;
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

std::string AddPreparedTracks(TCueBurner& burner, const TPrepareResult& prepared) {
    burner.ClearTracks();
    for (const auto& entry : prepared.entries) {
        if (!burner.AddFile(entry.file, ftWave) || !burner.AddTrack(ttAudio) || !burner.AddIndex(0, 0, 0) ||
            !burner.SetPregap(PauseFrames))
            return entry.source + ": " + burner.FileError();
    }
    return {};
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

// WAVE files are read where they are; only the MP3 files are decoded into the work folder, and
// they take up to ten times their size.
bool EnoughRoom(const std::vector<std::string>& entries, const std::string& workFolder) {
    std::int64_t total = 0;
    for (const auto& entry : entries)
        if (IsMp3File(entry))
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
        if (IsMp3File(source)) {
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
    if (!IsMp3File(source)) {
        const TWaveCheck check = CheckWave(source);
        return check.Accepted() ? ShortTrackReason(check.frames) : check.error;
    }
    // An MP3 is decoded at its own rate and channel count, which the WAVE check then measures.
    std::string error;
    const DecoderHandle decoder = OpenMp3Decoder(source, error);
    if (!decoder)
        return error;
    long rate = 0;
    int channels = 0, encoding = 0;
    if (mpg123_getformat(decoder.get(), &rate, &channels, &encoding) != MPG123_OK)
        return std::string("the MP3 stream cannot be read: ") + mpg123_strerror(decoder.get());
    if (rate != 44100 || channels != 2)
        return "decodes to " + std::to_string(rate) + " Hz with " + std::to_string(channels) +
               " channel(s): an audio CD takes 44,100 Hz stereo";
    const TAudioLength length = AudioFileLength(source);
    if (!length.error.empty())
        return length.error;
    return ShortTrackReason(length.ms * 75 / 1000);
}

} // namespace vemor
