// Blanking CD-RW and DVD-RW, formatting DVD+RW and DVD-RAM.

#include "drive/Erase.h"

#include "drive/ASPI.h"
#include "drive/Const.h"
#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "drive/SPTI.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace vemor {

namespace {

constexpr std::uint8_t AscNotReady = 0x04;

// Format list header (FOV, IMMED, length 8) and one format descriptor. DVD-RAM is formatted
// without certification (DCRT): certifying a disc takes far longer than the erase's budget.
constexpr std::uint8_t DVDRAMFormat[16] = {0x00, 0xA2, 0x00, 0x08, 0x00, 0x22, 0x21, 0x20,
                                           0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00};
constexpr std::uint8_t DVDPlusRWFormat[16] = {0x00, 0x82, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00,
                                              0x98, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};

std::string SpeedText(int mediaCode, std::uint16_t speed) {
    if (mediaCode == mtDVDRAM)
        return "1X";
    if (IsBDMedia(mediaCode))
        return fmt::format("{}X", speed * 2 / 51);
    if (mediaCode == mtDVDR || mediaCode == mtDVDRW || mediaCode == mtDVDRWSequential ||
        mediaCode == mtDVDPlusRW)
        return fmt::format("{}X", speed / 7);
    return fmt::format("{}X", speed);
}

} // namespace

std::uint16_t EraseDuration(int mediaCode, bool quick) {
    if (mediaCode < mtDVDROM)
        return quick ? 150 : 4500;
    if (mediaCode == mtDVDRW)
        return quick ? 120 : 4440;
    return quick ? 600 : 4440;
}

// A BD-RE is erased by formatting it again: quick (format 30h, sub-type 00b) keeps the spare
// areas of its format and forgets the recording; full (or a disc never formatted) gets the
// drive's default format (00h, default spares).
bool TSCSIDevice::FormatBDRE(bool quick) {
    if (!ReadFormatCapacities())
        return false;
    const std::uint8_t* d = FormatCapacityData;
    std::uint8_t format[16] = {0x00, 0x82, 0x00, 0x08};
    if (quick && (d[8] & 0x03) == 0x02) {
        std::memcpy(format + 4, d + 4, 4); // the current format's blocks
        format[8] = 0x30 << 2;
        return FormatUnit(0x11, format);
    }
    const std::size_t listed = d[3];
    for (std::size_t at = 12; at + 8 <= 4 + listed && at + 8 <= sizeof FormatCapacityData; at += 8)
        if ((d[at + 4] >> 2) == 0x00) {
            std::memcpy(format + 4, d + at, 4);
            return FormatUnit(0x11, format);
        }
    return false;
}

bool TSCSIDevice::Erase(std::uint8_t blankType) {
    if (erasing_)
        return false;
    if (eraseWorker_.joinable())
        eraseWorker_.join();
    TestUnitReady(5000);
    StartStopUnit(false);
    CurrentMediaType = GetMediaType();
    const int media = CurrentMediaType;
    if (!TestUnitReady(5000) && !WaitUntilReady(30000, 5000))
        return false;
    if (media != mtDVDRAM) {
        SetCDSpeed(ReadSpeed, WriteSpeed());
        SetWriteParameters(false, false, static_cast<std::uint16_t>(media));
    }
    const std::uint16_t speed = CurrentWriteSpeedX();
    if (!TestUnitReady(5000) && !WaitUntilReady(30000, 5000))
        return false;
    if (media == mtDVDRAM)
        ReadFormatCapacities();
    DebugMessage(
        ">>> " + FormatStr(StrId::StartingEraseProcess, MediaName(media), SpeedText(media, speed).c_str()),
        1);

    bool accepted;
    if (media == mtBDRE)
        accepted = FormatBDRE(blankType == 1);
    else if (media == mtDVDRAM)
        accepted = FormatUnit(0x11, DVDRAMFormat);
    else if (media == mtDVDPlusRW)
        accepted = FormatUnit(0x11, DVDPlusRWFormat);
    else
        accepted = Blank(blankType);
    if (!accepted) {
        erasing_ = false;
        if (OnEraseDone)
            OnEraseDone(this, true);
        return false;
    }
    eraseProgress_ = 0;
    eraseAbandoned_ = false;
    erasing_ = true;
    eraseWorker_ = std::thread([this, media, blankType] {
        TEraseThread worker(*this, media, EraseDuration(media, blankType == 1));
        worker.Execute();
    });
    return true;
}

void TSCSIDevice::WaitForEraseEnd() {
    if (eraseWorker_.joinable() && eraseWorker_.get_id() != std::this_thread::get_id())
        eraseWorker_.join();
}

void TEraseThread::SetProgress(double elapsed) {
    progress = static_cast<int>(std::lround(std::min(elapsed / duration_, 1.0) * 100));
    device_.eraseProgress_ = progress.load();
}

bool TEraseThread::PollUntilReady(double& elapsed) {
    TSCSIDevice& d = device_;
    std::uint8_t discInfo[56];
    // Waiting given up: the drive goes on by itself.
    const auto notReady = [&d] { return d.LastResult().Asc() == AscNotReady && !d.EraseWaitAbandoned(); };
    const auto testUnitLoop = [&] {
        do {
            SetProgress(elapsed);
            if (!d.TestUnitReady(5000))
                d.Sleep(2000);
            elapsed += 2;
        } while (notReady() && elapsed <= duration_);
    };
    if (d.DVDQuirk)
        testUnitLoop();
    if (SlowReadyQuirk) {
        testUnitLoop();
        d.ReadDiscInformation(discInfo, sizeof discInfo);
        d.Sleep(5000);
    }
    if (d.TestUnitReady(5000) && d.ReadDiscInformation(discInfo, sizeof discInfo))
        return true;
    if (kind_ != mtDVDRAM) {
        do {
            SetProgress(elapsed);
            d.ReadDiscInformation(discInfo, sizeof discInfo);
            if (notReady())
                d.Sleep(5000);
            elapsed += 5;
        } while (notReady() && elapsed <= duration_);
    }
    testUnitLoop();
    std::uint8_t sense[40];
    do {
        SetProgress(elapsed);
        std::memset(sense, 0, sizeof sense);
        d.RequestSense(sense, sizeof sense);
        if (sense[0] == 0xF0)
            sense[12] = AscNotReady;
        if (d.EraseWaitAbandoned())
            break;
        d.Sleep(2000);
        elapsed += 2;
    } while (sense[12] != 0 && elapsed <= duration_);
    return sense[12] == 0 && !d.EraseWaitAbandoned();
}

void TEraseThread::Execute() {
    TSCSIDevice& d = device_;
    CloseHandleAfterCommand = false;
    double elapsed = 0;
    // The budget is an estimate; a drive that still reports itself busy when it is spent has
    // not finished, and the medium may be unusable, so that end is reported as an error.
    const bool finished = PollUntilReady(elapsed);
    if (d.EraseWaitAbandoned()) {
        // The drive is still at work: the commands that follow an erase would only wait for it.
        CloseHandleAfterCommand = true;
        d.eraseProgress_ = progress.load();
        if (d.OnEraseDone)
            d.OnEraseDone(&d, true);
        d.erasing_ = false;
        return;
    }
    {
        if (ActiveLayerName() == SPTILayerName)
            ReloadASPILayer();
        progress = 100;
        d.eraseProgress_ = 100;
        if (d.OnEraseDone)
            d.OnEraseDone(&d, !finished);
        d.SetWriteParameters(false, false, mtCDR);
        d.SetCDSpeed(d.MaxReadSpeedX(), 2);
        CloseHandleAfterCommand = true;
        d.RezeroUnit();
        d.AllowRemovalUnlessClaimed();
        d.StartStopUnit(false);
        d.RezeroUnit();
        d.TestUnitReady(5000);
    }
    d.erasing_ = false;
}

} // namespace vemor
