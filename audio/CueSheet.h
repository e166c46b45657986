#pragma once
// The track model of the audio burner and what is built from it before a burn: the MMC cue sheet,
// the queue of byte ranges the writer sends, and the write parameters page.

#include "drive/DrvLib.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace vemor {

enum TFileKind : std::uint8_t { ftWave = 0, ftMP3 = 1, ftBinary = 2, ftMotorola = 3, ftAIFF = 4 };

enum TTrackType : std::uint8_t {
    ttAudio = 0,
    ttCDG = 1,
    ttMode1_2048 = 2,
    ttMode1_2352 = 3,
    ttMode2_2336 = 4,
    ttMode2_2352 = 5,
    ttCDI2336 = 6,
    ttCDI2352 = 7,
};

// Queue kinds and the track type of the silence that session-at-once writing generates.
constexpr std::uint8_t qkPregap = 5, qkPostgap = 6, qkIndex = 7;
constexpr std::uint8_t ttPregapSilence = 8;

constexpr int PauseFrames = 150;
constexpr std::int64_t PauseBytes = 352800; // 150 frames of 2352 bytes

constexpr int MaxCueEntries = 256;
constexpr int MaxQueueItems = 256;
constexpr int MaxTracks = 99;
constexpr int MaxFileIndexes = 10000;
constexpr int MaxTrackIndexes = 100;
// The shortest track a CD may hold, from its index 1 to its end: 4 seconds.
constexpr std::int64_t MinTrackFrames = 300;

struct TTrack {
    TTrackType TrackType = ttAudio;
    bool CopyPermitted = false;
    bool DataTrack = false;
    bool FourChannel = false;
    bool PreEmphasis = false;
    std::int32_t Pregap = 0;
    std::int32_t Postgap = 0;
    std::int32_t IndexCount = 0;
};

struct TFiles {
    std::string FileName;
    std::uint8_t Kind = ftWave;
    std::int64_t Length = 0;     // frames of usable data
    std::int32_t DataOffset = 0; // byte offset of the first sample
    std::int64_t DataEnd = -1;   // byte offset where the samples end; -1: at the end of the file
    std::vector<TTrack> Tracks;
    std::vector<std::int32_t> IndexStart;  // frames from the start of the file's data
    std::vector<std::int32_t> IndexLength; // frames up to the next index point or the end

    int IndexCount() const { return static_cast<int>(IndexStart.size()); }
};

struct TFilesQue {
    std::string FileName; // empty: zeros are sent
    std::uint8_t Kind = 0;
    std::uint8_t TrackType = 0;
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
    bool TrackEnd = false;
    // Bytes at or past this file offset are sent as zeros, so that what follows the samples in the
    // file (another chunk, a tag) never reaches the disc; -1 when the whole file is audio.
    std::int64_t DataEnd = -1;
};

using TCueEntry = std::array<std::uint8_t, 8>;

// Why a track of `frames` (from its index 1 to its end) may not stand on a CD; empty when it may.
std::string ShortTrackReason(std::int64_t frames);

// A length in frames as minutes and seconds ("4:05"), the seconds rounded up.
std::string MinutesSeconds(std::int64_t frames);

// CTL/ADR base value and block size of a track type.
std::uint8_t TrackControl(const TTrack& track);
int TrackBlockSize(TTrackType type);

class TCueSheet {
public:
    bool ClearTracks();
    // Appends a source file; a WAVE file must pass the WAVE check. On refusal FileError says why.
    bool AddFile(const std::string& fileName, std::uint8_t kind);
    // Appends a track to the last file and makes both current. False with no file or 99 tracks;
    // FileError then says why.
    bool AddTrack(TTrackType trackType);
    bool AddIndex(int minutes, int seconds, int frames);
    bool SetPregap(std::int32_t frames);

    // Builds the cue table and the transfer queue for `method` and sets TotalBytes and DiscFrames.
    // Returns the reason when the model cannot be burned (empty on success); the tables are then
    // empty. A track shorter than 4 seconds is refused with its file's name.
    std::string Build(TWriteMethod method);

    const std::vector<TFiles>& Files() const { return files_; }
    const std::vector<TCueEntry>& CueTable() const { return cue_; }
    const std::vector<TFilesQue>& Queue() const { return queue_; }
    std::int64_t TotalBytes() const { return totalBytes_; }
    // Frames the built burn takes on the disc from the drive's next writable address: under track
    // at once the tracks and the 150-frame pause the drive writes before every later one; under
    // session at once everything from the first track's start to the lead-out.
    std::int64_t DiscFrames() const { return discFrames_; }
    const std::string& FileError() const { return fileError_; }

private:
    std::string AppendCue(std::uint8_t ctl, std::uint8_t tno, std::uint8_t index, std::uint8_t form,
                          std::int64_t pos);
    std::string AppendQueue(TFilesQue item);

    std::vector<TFiles> files_;
    std::vector<TCueEntry> cue_;
    std::vector<TFilesQue> queue_;
    std::int64_t totalBytes_ = 0;
    std::int64_t discFrames_ = 0;
    std::string fileError_;
    int currentFile_ = -1;
    int currentTrack_ = -1;
    std::int32_t lastIndexPos_ = 0;
};

// The choices of one SetCueWriteParameters call.
struct TCueWriteChoice {
    TWriteMethod method = wmTAO;
    bool underrunProtection = false; // wanted by the caller
    bool bufeCapable = false;        // the drive reports buffer-underrun protection
    bool testWrite = false;
    bool sessionOpen = false;
    bool audioTrack = true;
    bool copy = false;
    std::uint8_t sessionFormat = 0;
};

// Builds the MODE SELECT (10) parameter list (an 8-byte zero header and the edited write parameters
// page) from a 512-byte MODE SENSE (10) answer for page 05h. Empty when the answer holds no
// usable page.
std::vector<std::uint8_t> CueWriteParameterList(const std::uint8_t* modeSense, std::size_t len,
                                                const TCueWriteChoice& choice);

} // namespace vemor
