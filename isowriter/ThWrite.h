#pragma once
// The writer threads of a data burn. TDataWriter holds the steps both writers share: the DVD-R
// set-up, the block loop with its busy retries, the flush, the close and the end of the burn.
// TThWrite writes a prepared image to the drive or to an image file; TISOWrite (ISOBurner.h)
// writes an image file to the drive.

#include "drive/Const.h"
#include "isowriter/CDBC.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace vemor {

class TBlockQueue;

class TDataWriter {
public:
    TDataWriter(TZelBurner& burner, std::int32_t trackSectors);
    virtual ~TDataWriter() = default;
    TDataWriter(const TDataWriter&) = delete;
    TDataWriter& operator=(const TDataWriter&) = delete;

    // Runs the whole burn on the calling thread, the burner's writer thread; the last thing it
    // does is raise OnWriteDone.
    void Execute();

protected:
    // Everything between the start and the end of the burn.
    virtual void Write() = 0;
    virtual bool UsesDrive() const { return true; }

    // DVD-R, DVD-R DL and DVD-RW, written disc at once into a reserved track.
    bool DVDMinusClass() const;
    // Formats a blank BD-RE with the drive's default spare areas; false (and the burn stopped)
    // when the drive refused.
    bool FormatBDREIfNeeded();
    // DVD-R and DVD-RW whose drive offers incremental recording (feature 0021h current): a data
    // session is added with a border, the disc stays open. Disc at once when asked for, on DVD-R
    // DL (one session only) and on a DVD-RW blanked minimally.
    bool ChooseIncremental();
    bool incremental_ = false;
    void CloseBorder();
    // Stops the read-ahead with `status`; the burn then goes to its end.
    void Stop(const std::string& status);
    bool Failed() const;
    // The DVD-R set-up: streaming performance, time stamp, the reserved track of exactly the
    // blocks to be written. False (and the burn stopped) when the drive refused the reservation.
    bool ReserveDVDMinusTrack(std::int32_t waitMs, std::int32_t stepMs);
    void PerformOPCIfWanted();
    // The lines that announce the write on the debug stream.
    void AnnounceWrite(std::uint16_t speedX);
    // Sends the blocks at StartAddress on. A busy drive (a full buffer) is asked again after a
    // pause that starts at a few milliseconds, for a bounded time. A CD track shorter than the
    // 300 blocks a CD track holds at least is padded with zero blocks.
    void WriteBlocks(bool reportFiles);
    // Sends one WRITE (10), again while the drive is busy; false (and the burn stopped) when not.
    bool WriteWhileBusy(std::uint32_t lba, std::uint16_t sectors, const std::uint8_t* data,
                        std::int32_t length);
    // Stops the burn with the text of the failed step: `what` and the drive's error.
    void StopWithDriveError(StrId what);
    // The data phase is over: OnFinalizingTrack, then the drive's cache is written out. The long
    // form, for DVD media that write their lead-out now, waits until the drive answers again.
    void FlushDrive(bool longFlush);
    // Closes the session; DVD+R closes its track first (and finalises the disc when asked).
    // `retryOthers`: after a failure that is not a busy drive, one more CLOSE is sent. Waits
    // until the drive has finished closing; a close that fails stops the burn.
    void CloseSession(bool plusRCloseTrack, bool retryOthers);

    TZelBurner& b_;
    TBlockQueue& source_;
    const std::int32_t trackSectors_;
    int media_ = 0;
    // A DVD-RW in restricted-overwrite mode (profile 13h): overwritable, written in whole
    // blocks of 16 sectors, with nothing to reserve.
    bool restrictedOverwrite_ = false;
    // Reads the medium's code and whether it is a restricted-overwrite DVD-RW.
    void ReadMedia();
    // Restricted overwrite: the bytes meant for `lba` on join what is still held back, and the
    // whole blocks of 16 sectors among them are written; `last` pads the rest with zeros.
    bool WriteWholeEccBlocks(std::uint32_t lba, const std::uint8_t* data, std::int32_t length, bool last);
    std::vector<std::uint8_t> carry_;
    std::uint32_t carryLba_ = 0;
    std::mutex section_; // the writer's critical section around its events

private:
    void End();
};

class TThWrite : public TDataWriter {
public:
    // `laidOut`: the StartAddress the image was laid out for.
    TThWrite(TZelBurner& burner, TWriteTarget target, std::int32_t trackSectors, std::int32_t laidOut);

private:
    void Write() override;
    bool UsesDrive() const override { return target_ == TWriteTarget::Drive; }
    void WriteFile();
    void WriteDrive();
    void RestoreDrive();
    // The last step of a growing burn: the new volume descriptors to sector 16.
    bool WriteGrownDescriptors();

    const TWriteTarget target_;
    const std::int32_t laidOut_;
};

} // namespace vemor
