/*
 * Keeps a model of source files, their tracks and the index points shared out among them, and
 * turns it into the cue sheet entries and the transfer queue for one write method. AddFile,
 * AddTrack, AddIndex and SetPregap edit the model in that order: a track goes to the last file,
 * while index points and the pregap go to the current track. Build walks every file and track
 * once, advancing a disc position in frames for the cue table while appending byte ranges to the
 * queue, and it empties both tables on any refusal. CueWriteParameterList does not use the model;
 * it edits a write parameters page for MODE SELECT.
 */
#include "audio/CueSheet.h"

#include "audio/Wave.h"
#include "drive/Msf.h"

#include <algorithm>
#include <cstdio>
#include <sys/stat.h>

namespace vemor {

namespace {

struct TypeInfo {
    std::uint8_t control;
    int blockSize;
    int leadInForm; // -1: no lead-in entry
    std::uint8_t trackForm;
};

// ttMode2_2336 has no cue data form of its own; 0x30 (mode 2, 2336 bytes) stands in for it.
constexpr TypeInfo typeInfo[] = {
    {0x01, 2352, 0x01, 0x00}, // ttAudio
    {0x01, 2352, 0x01, 0x00}, // ttCDG
    {0x41, 2048, 0x14, 0x10}, // ttMode1_2048
    {0x41, 2352, 0x14, 0x10}, // ttMode1_2352
    {0x41, 2336, -1, 0x30},   // ttMode2_2336
    {0x41, 2352, 0x24, 0x20}, // ttMode2_2352
    {0x41, 2336, 0x24, 0x20}, // ttCDI2336
    {0x41, 2336, 0x24, 0x21}, // ttCDI2352
};

// A type past the table, such as ttPregapSilence (8), gets the ttAudio entry.
const TypeInfo& Info(std::uint8_t type) {
    return typeInfo[type < std::size(typeInfo) ? type : 0];
}

// The last position a CD can address, 99:59:74.
constexpr std::int64_t MaxDiscFrames = MsfToFrames(99, 59, 74);

} // namespace

std::string ShortTrackReason(std::int64_t frames) {
    if (frames >= MinTrackFrames)
        return {};
    if (frames <= 0)
        return "the track holds no samples; a CD track lasts at least 4 seconds";
    char seconds[32];
    // With 75 frames a second (300 frames make the 4-second minimum), 225 frames prints as "3.00".
    std::snprintf(seconds, sizeof seconds, "%.2f", static_cast<double>(frames) / FramesPerSecond);
    return std::string("the track lasts ") + seconds + " seconds; a CD track lasts at least 4 seconds";
}

std::string MinutesSeconds(std::int64_t frames) {
    // Rounds up and clamps negatives to 0; for example, 18376 frames gives (18376 + 74) / 75 = 246
    // seconds, which prints as "4:06".
    const std::int64_t seconds = (std::max<std::int64_t>(frames, 0) + FramesPerSecond - 1) / FramesPerSecond;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

std::uint8_t TrackControl(const TTrack& t) {
    // The type's base value with one bit ORed in for each flag set on the track.
    return static_cast<std::uint8_t>(Info(t.TrackType).control | (t.CopyPermitted ? 0x20 : 0) |
                                     (t.DataTrack ? 0x40 : 0) | (t.FourChannel ? 0x80 : 0) |
                                     (t.PreEmphasis ? 0x10 : 0));
}

int TrackBlockSize(TTrackType type) {
    return Info(type).blockSize;
}

bool TCueSheet::ClearTracks() {
    files_.clear();
    cue_.clear();
    queue_.clear();
    totalBytes_ = discFrames_ = 0;
    fileError_.clear();
    currentFile_ = currentTrack_ = -1;
    lastIndexPos_ = 0;
    return true;
}

bool TCueSheet::AddFile(const std::string& fileName, std::uint8_t kind) {
    fileError_.clear();
    TFiles file;
    file.FileName = fileName;
    file.Kind = kind;
    if (kind == ftWave) {
        const TWaveCheck check = CheckWave(fileName);
        if (!check.Accepted()) {
            fileError_ = check.error;
            return false;
        }
        file.DataOffset = static_cast<std::int32_t>(check.dataOffset);
        file.DataEnd = check.dataOffset + check.dataBytes;
        file.Length = check.frames;
    } else if (kind == ftBinary) {
        struct stat st {};
        if (::stat(fileName.c_str(), &st) != 0) {
            fileError_ = "cannot open";
            return false;
        }
        // A partial last frame counts as a whole one, so a 2353-byte file is 2 frames long.
        file.Length = (st.st_size + AudioFrameSize - 1) / AudioFrameSize;
    }
    files_.push_back(std::move(file));
    // Positions restart at the start of each file's data, because index points are numbered per
    // file.
    lastIndexPos_ = 0;
    // Index points go to a track of the new file only once it has one.
    currentFile_ = currentTrack_ = -1;
    return true;
}

bool TCueSheet::AddTrack(TTrackType trackType) {
    fileError_.clear();
    if (files_.empty()) {
        fileError_ = "no file to add the track to";
        return false;
    }
    int tracks = 0;
    for (const auto& f : files_)
        tracks += static_cast<int>(f.Tracks.size());
    // Counts the tracks of all files, not just the last one.
    if (tracks >= MaxTracks) {
        fileError_ = "a CD holds at most 99 tracks";
        return false;
    }
    TTrack track;
    track.TrackType = trackType;
    files_.back().Tracks.push_back(track);
    currentFile_ = static_cast<int>(files_.size()) - 1;
    currentTrack_ = static_cast<int>(files_.back().Tracks.size()) - 1;
    return true;
}

bool TCueSheet::AddIndex(int minutes, int seconds, int frames) {
    if (currentTrack_ < 0)
        return false;
    TFiles& file = files_[static_cast<std::size_t>(currentFile_)];
    TTrack& track = file.Tracks[static_cast<std::size_t>(currentTrack_)];
    // Index positions are per file, so they increase across all the tracks of one file.
    const std::int64_t pos = static_cast<std::int64_t>(minutes) * FramesPerMinute +
                             static_cast<std::int64_t>(seconds) * FramesPerSecond + frames;
    // Positions run forward through the file (two points at 0 are allowed) and stay inside it, so
    // that no index length comes out negative.
    if (pos < 0 || pos > file.Length || (lastIndexPos_ > 0 && pos <= lastIndexPos_))
        return false;
    if (track.IndexCount >= MaxTrackIndexes || file.IndexCount() >= MaxFileIndexes)
        return false;
    const auto p = static_cast<std::int32_t>(pos);
    // The previous point's length is cut to the distance to this point, and the new point runs to
    // the end of the file; in a 20000-frame file, points at 0 and 150 get lengths 150 and 19850.
    if (!file.IndexStart.empty())
        file.IndexLength.back() = p - file.IndexStart.back();
    file.IndexStart.push_back(p);
    file.IndexLength.push_back(static_cast<std::int32_t>(file.Length - pos));
    ++track.IndexCount;
    lastIndexPos_ = p;
    return true;
}

bool TCueSheet::SetPregap(std::int32_t frames) {
    if (currentTrack_ < 0 || frames < 0)
        return false;
    // Applies to the current track, the one last added by AddTrack.
    files_[static_cast<std::size_t>(currentFile_)].Tracks[static_cast<std::size_t>(currentTrack_)].Pregap =
        frames;
    return true;
}

std::string TCueSheet::AppendCue(std::uint8_t ctl, std::uint8_t tno, std::uint8_t index, std::uint8_t form,
                                 std::int64_t pos) {
    if (cue_.size() >= MaxCueEntries)
        return "more than 256 cue sheet entries";
    // The check comes before the position is narrowed to 32 bits.
    if (pos > MaxDiscFrames)
        return "the tracks do not fit on a CD (more than 99:59:74)";
    const Msf msf = FramesToMsf(static_cast<std::int32_t>(pos));
    // Each entry holds CTL/ADR, track number, index, data form, a zero byte, and then the absolute
    // position as minutes, seconds and frames.
    cue_.push_back({ctl, tno, index, form, 0, msf.m, msf.s, msf.f});
    return {};
}

std::string TCueSheet::AppendQueue(TFilesQue item) {
    if (queue_.size() >= MaxQueueItems)
        return "more than 256 transfer items";
    queue_.push_back(std::move(item));
    return {};
}

std::string TCueSheet::Build(TWriteMethod method) {
    cue_.clear();
    queue_.clear();
    totalBytes_ = discFrames_ = 0;
    // Every refusal returns from the lambda, so one clearing step below handles them all.
    std::string error = [&]() -> std::string {
        if (files_.empty())
            return "no tracks";
        for (const auto& f : files_) {
            if (f.Tracks.empty())
                return f.FileName + ": the file has no track";
            for (const auto& t : f.Tracks)
                if (t.IndexCount == 0)
                    return f.FileName + ": a track has no index point";
        }
        // Every method other than track at once gets the session-at-once layout.
        const bool sao = method != wmTAO;
        const TTrack& first = files_.front().Tracks.front();
        const TypeInfo& firstInfo = Info(first.TrackType);
        // The data forms of the first track serve every entry.
        const std::uint8_t trackForm = firstInfo.trackForm;
        const std::uint8_t leadOutForm =
            firstInfo.leadInForm >= 0 ? static_cast<std::uint8_t>(firstInfo.leadInForm) : trackForm;
        std::string e;
        // p is the absolute disc position in frames; track 1's first index point comes after the
        // 150-frame pause that starts at 0.
        std::int64_t p = PauseFrames;
        // Under session at once the queue opens with the pause, sent as 352800 bytes of zeros.
        if (sao &&
            !(e = AppendQueue({"", files_.front().Kind, first.TrackType, 0, PauseBytes, false, -1})).empty())
            return e;
        // The lead-in entry is left out for a type with no lead-in form (ttMode2_2336).
        if (firstInfo.leadInForm >= 0 &&
            !(e = AppendCue(TrackControl(first), 0, 0, static_cast<std::uint8_t>(firstInfo.leadInForm), 0))
                 .empty())
            return e;
        // Track 1's index 0 sits at position 0 and covers the pause.
        if (!(e = AppendCue(TrackControl(first), 1, 0, trackForm, 0)).empty())
            return e;
        int tno = 1;
        std::uint8_t lastControl = TrackControl(first);
        for (const auto& file : files_) {
            // offset is a byte offset into the file, starting at a WAVE file's first sample.
            std::int64_t offset = file.Kind == ftWave ? file.DataOffset : 0;
            std::size_t idx = 0; // the file's index points are shared out among its tracks in order
            std::int64_t covered = 0;
            for (const auto& track : file.Tracks) {
                const bool firstTrack = tno == 1;
                const std::uint8_t ctl = TrackControl(track);
                const std::int64_t block = Info(track.TrackType).blockSize;
                lastControl = ctl;
                int counter;
                if (track.Pregap > 0) {
                    if (sao && !(e = AppendQueue(
                                     {"", qkPregap, ttPregapSilence, 0, track.Pregap * block, false, -1}))
                                    .empty())
                        return e;
                    // The first track already has its index 0 entry at 0, so its pregap adds no
                    // entry.
                    if (!firstTrack &&
                        !(e = AppendCue(ctl, static_cast<std::uint8_t>(tno), 0, trackForm, p)).empty())
                        return e;
                    // After a pregap, the file's index points are numbered from 1.
                    counter = 1;
                    p += track.Pregap;
                } else {
                    // Without a pregap, a later track of a non-WAVE file with two or more index
                    // points uses its first point as index 0; otherwise numbering starts at 1,
                    // because index 0 already exists or is not wanted.
                    counter = firstTrack || file.Kind == ftWave || track.IndexCount == 1 ? 1 : 0;
                }
                const std::int64_t trackStart = offset;
                const bool startsAtIndex0 = counter == 0;
                std::int64_t trackFrames = 0, firstIndexFrames = 0;
                // Each index point yields one cue entry and, under session at once, one queue item
                // of its length in blocks.
                for (int i = 0; i < track.IndexCount; ++i, ++idx, ++counter) {
                    const std::int64_t len = file.IndexLength[idx];
                    if (i == 0)
                        firstIndexFrames = len;
                    if (!(e = AppendCue(ctl, static_cast<std::uint8_t>(tno),
                                        static_cast<std::uint8_t>(counter), trackForm, p))
                             .empty())
                        return e;
                    if (sao && !(e = AppendQueue({file.FileName, qkIndex, track.TrackType, offset,
                                                  len * block, false, file.DataEnd}))
                                    .empty())
                        return e;
                    p += len;
                    offset += len * block;
                    trackFrames += len;
                }
                covered += trackFrames;
                // The 4-second rule counts from index 1, so a first point used as index 0 is not
                // counted: points of 150 and 20000 frames starting at index 0 are checked as
                // 20000.
                if (!(e = ShortTrackReason(trackFrames - (startsAtIndex0 ? firstIndexFrames : 0))).empty())
                    return file.FileName + ": " + e;
                if (!sao) {
                    // The drive writes the 150-frame pause before every later track itself, so
                    // such a track's index 0 is left out; what is sent runs from its second index
                    // point to its end and no further, whatever the length of its index 0.
                    TFilesQue item{file.FileName,       file.Kind, track.TrackType, trackStart,
                                   trackFrames * block, false,     file.DataEnd};
                    if (!firstTrack && track.IndexCount >= 2) {
                        item.Offset = trackStart + firstIndexFrames * block;
                        item.Length = (trackFrames - firstIndexFrames) * block;
                    }
                    // Counts the frames that are sent, plus the drive's 150-frame pause before
                    // every track but the first.
                    discFrames_ += item.Length / block + (firstTrack ? 0 : PauseFrames);
                    if (!(e = AppendQueue(item)).empty())
                        return e;
                }
                if (track.Postgap > 0) {
                    p += track.Postgap;
                    if (sao && !(e = AppendQueue(
                                     {"", qkPostgap, ttPregapSilence, 0, track.Postgap * block, false, -1}))
                                    .empty())
                        return e;
                }
                // Marks the track's last queue item, which is its last index, its postgap or its
                // single track-at-once item; at least one exists because every track has an index
                // point.
                queue_.back().TrackEnd = true;
                ++tno;
            }
            // Keeps p at the file's full Length: with a first index point at frame 150 of a
            // 20000-frame file, the index lengths cover 19850 frames and p gains the other 150.
            p += file.Length - covered;
        }
        // The lead-out entry takes the control byte of the last track.
        if (!(e = AppendCue(lastControl, 0xAA, 1, leadOutForm, p)).empty())
            return e;
        if (sao) {
            totalBytes_ = p * AudioFrameSize;
            discFrames_ = p - PauseFrames; // the write starts 150 frames before the disc's address 0
        } else {
            totalBytes_ = PauseBytes;
            for (const auto& item : queue_)
                totalBytes_ += item.Length;
        }
        return {};
    }();
    // On a refusal, partly built tables and totals are cleared.
    if (!error.empty()) {
        cue_.clear();
        queue_.clear();
        totalBytes_ = discFrames_ = 0;
    }
    return error;
}

std::vector<std::uint8_t> CueWriteParameterList(const std::uint8_t* modeSense, std::size_t len,
                                                const TCueWriteChoice& c) {
    constexpr std::size_t header = 8;
    if (len < 18)
        return {};
    // The page starts at byte 16 when byte 16 holds page code 05h, which happens when an 8-byte
    // block descriptor follows the header; otherwise it starts at byte 8.
    const std::size_t start = (modeSense[16] & 0x3F) == 0x05 ? 16 : 8;
    // The page length byte counts the bytes after the first two.
    const std::size_t pageLen = static_cast<std::size_t>(modeSense[start + 1]) + 2;
    // Bytes up to 15 of the page are edited; a shorter page or one running past the answer is no page.
    if (pageLen < 16 || start + pageLen > len)
        return {};
    std::vector<std::uint8_t> list(header + pageLen, 0);
    std::uint8_t* page = list.data() + header;
    std::copy(modeSense + start, modeSense + start + pageLen, page);
    page[0] &= 0x3F; // the PS bit is reserved in MODE SELECT
    const bool tao = c.method == wmTAO;
    page[2] = tao ? 0x01 : 0x02;
    // The 0x40 bit is set only when the caller wants underrun protection and the drive reports it.
    if (c.underrunProtection && c.bufeCapable)
        page[2] |= 0x40;
    if (c.testWrite)
        page[2] |= 0x10;
    // Track mode and data block type belong together: audio is track mode 0 with raw blocks, a
    // data track mode 4 with Mode 2 blocks (TAO) or Mode 1 blocks (a page that only sets up SAO).
    if (c.audioTrack)
        page[3] = static_cast<std::uint8_t>((tao ? 0xC0 : 0x00) | (c.copy ? 0x10 : 0));
    else
        page[3] = 0x04;
    page[4] = c.audioTrack ? 0x00 : tao ? 0x0D : 0x08;
    page[8] = c.audioTrack ? 0x00 : c.sessionFormat;
    page[9] = 0;
    page[10] = page[11] = page[12] = page[13] = 0;
    page[14] = 0x00;
    page[15] = 0x96;
    // Under a test write, page[3] keeps the value set above; otherwise its top two bits follow
    // sessionOpen.
    if (!c.testWrite) {
        if (c.sessionOpen)
            page[3] |= 0xC0;
        else
            page[3] &= 0x3F;
    }
    return list;
}

} // namespace vemor
