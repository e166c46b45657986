#pragma once
// Audio preparation: entries of an audio compilation that are not CD audio already (MP3, FLAC, Ogg,
// Opus, AIFF, WAVE of another format) are decoded and converted into WAVE files of CD audio in the
// work folder before the burn, so that the writer only ever reads 16-bit 44,100 Hz stereo PCM.

#include "audio/CueSheet.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vemor {

// Where preparation stands, for a progress display.
struct TPrepareProgress {
    int fileIndex = 0; // 1-based position of the current entry
    int fileCount = 0;
    std::string fileName; // the entry's source path
    int percent = 0;      // of the current file, 0 to 100
};

// Called before every entry and after every decoded chunk; returns true to cancel.
using TPrepareCallback = std::function<bool(const TPrepareProgress&)>;

struct TConvertResult {
    std::string error; // empty when the whole source was decoded (or decoding was cancelled)
    bool cancelled = false;
    std::uint16_t channels = 0;
    std::uint32_t sampleRate = 0;
    std::int64_t dataBytes = 0;
};

// Decodes `source` into the WAVE file `target` of CD audio: 44,100 Hz (libsoxr at its high quality
// for other rates), a mono source on both channels, 16 bits (with triangular dither for samples
// of more precision or after a rate conversion; 16-bit or smaller samples at 44,100 Hz are copied
// exactly). MP3 decoding is gapless, so that an MP3 made by an encoder that records its delay and
// padding decodes to exactly the samples it was made from. A source of more than two channels is
// refused. The decoder is streamed: memory stays the same whatever the file's length. The samples go to a new
// file beside the target, renamed into place at the end; a target that is the source or not a regular file is
// refused, and a failure leaves the target as it was and no file of this run behind. `onPercent` may cancel;
// the target then holds a valid header over the samples written so far.
TConvertResult ConvertToWave(const std::string& source, const std::string& target,
                             const std::function<bool(int percent)>& onPercent = {});

// One compilation entry after preparation.
struct TPreparedEntry {
    std::string source; // the entry as given
    std::string file;   // the WAVE file the writer is to read: the source itself or a prepared file
    std::string error;  // why the entry cannot be burned; empty when it can
};

class TFolderLock;

// The lock that keeps audio preparations and burns apart: they share the work folder.
constexpr const char* AudioLockName = "vemor-audio.lock";

struct TPrepareResult {
    std::string error; // a failure of the whole run (lock, work folder, free space); nothing was converted
    bool cancelled = false;
    std::string workFolder;
    std::vector<TPreparedEntry> entries;
    // Held from the preparation until RemovePreparedFiles, so that no other run empties the work
    // folder under this one's burn.
    std::shared_ptr<TFolderLock> lock;

    // True when every entry can be burned and the run was neither cancelled nor failed.
    bool Ok() const;
    // The entry prepared for the compilation entry `source` (its first, when it was given twice):
    // its `file` is the WAVE file the writer is to read, a prepared file keeping its numbered name
    // ("Song (2).wav"). Nothing when `source` was not prepared.
    const TPreparedEntry* EntryOf(const std::string& source) const;
};

// ".mp3", compared without regard to case.
bool IsMp3File(const std::string& path);

// Why the audio burner would refuse `source` as a track once it is prepared ("" when it takes it):
// a file that cannot be read or decoded, more than two channels, a track under the 4 seconds of a
// CD track. Asked when a file joins an audio compilation.
std::string AudioTrackProblem(const std::string& source);

class TCueBurner;

// Gives the burner the prepared compilation the way the application lays out an audio CD: for each
// entry in order, its WAVE file as one track with one index point at its start and a pregap: 150
// frames before the first track, `gapFrames` before every later one. Returns "<source>: <reason>"
// for the first entry the burner refuses, empty on success; a gap other than 150 frames is
// refused under track at once, where the drive itself writes the 2-second pause.
std::string AddPreparedTracks(TCueBurner& burner, const TPrepareResult& prepared,
                              int gapFrames = PauseFrames);

// The pause before each track of `seconds` (0 to 10) in CD frames, rounded to the nearest 75th of a
// second; -1 outside that range.
int TrackGapFrames(double seconds);

// Deletes the work folder with the prepared files and releases the lock; to be called once the burn
// has ended. False, with the reason, when the folder could not be removed.
bool RemovePreparedFiles(TPrepareResult& result, std::string& error);

// Prepares the entries in order: every file that is not a CD WAVE file is decoded into the work
// folder as CD audio, each into a file of its own, and every file the writer would read is put through its
// WAVE check and must last at least the 4 seconds of a CD track, so that a refused file is named before
// anything is written. Takes the audio lock (refused while another run holds it) and empties the work folder
// first. Needs ten times the size of the entries it decodes free on the work folder's file system; CD WAVE
// entries are used where they are and need no room there.
TPrepareResult PrepareAudioFiles(const std::vector<std::string>& entries,
                                 const TPrepareCallback& callback = {});

} // namespace vemor
