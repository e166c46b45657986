// The drive's housekeeping commands: readiness, identity, tray, mode pages, speeds, buffer.

#include "vdrive/DriveImpl.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vemor::vdrive {

namespace {

constexpr std::uint16_t CdMaxRead = 8467;   // 48x
constexpr std::uint16_t DvdMaxRead = 22160; // 16x DVD
constexpr std::uint16_t BdMaxRead = 35960;  // 8x BD
constexpr std::uint16_t SlowestSpeed = 176; // 1x CD

// The write speeds a recorder offers, fastest first, in kB/s: a speed asked for between two
// of them gets the slower one, as real drives do.
constexpr std::uint16_t CdRSpeeds[] = {8467, 7056, 5645, 4234, 2822, 1411, 706}; // 48x ... 4x
constexpr std::uint16_t CdRwSpeeds[] = {4234, 2822, 1764, 706};                  // 24x, 16x, 10x, 4x
constexpr std::uint16_t DvdSpeeds[] = {11080, 5540, 3324};                       // 8x, 4x, 2.4x DVD
constexpr std::uint16_t BdRSpeeds[] = {35960, 26970, 17980, 8990};               // 8x, 6x, 4x, 2x BD
constexpr std::uint16_t BdReSpeeds[] = {8990};                                   // 2x BD

void PutText(std::uint8_t* p, const std::string& text, std::size_t width) {
    std::memset(p, ' ', width);
    std::memcpy(p, text.data(), std::min(text.size(), width));
}

} // namespace

std::uint16_t VirtualDrive::Impl::MaxReadSpeed() const {
    if (medium && medium->IsBD())
        return BdMaxRead;
    return medium && medium->Info().dvd ? DvdMaxRead : CdMaxRead;
}

std::span<const std::uint16_t> VirtualDrive::Impl::WriteSpeeds() const {
    if (medium && medium->kind == MediumKind::BDRE)
        return BdReSpeeds;
    if (medium && medium->IsBD())
        return BdRSpeeds;
    if (medium && medium->Info().dvd)
        return DvdSpeeds;
    if (medium && medium->kind == MediumKind::CDRW)
        return CdRwSpeeds;
    return CdRSpeeds;
}

std::uint16_t VirtualDrive::Impl::MaxWriteSpeed() const {
    return WriteSpeeds().front();
}

std::uint16_t VirtualDrive::Impl::CurrentWriteSpeed() const {
    for (std::uint16_t speed : WriteSpeeds())
        if (speed <= writeSpeed)
            return speed;
    return WriteSpeeds().back();
}

void VirtualDrive::Impl::TestUnitReady(Cmd&) {}

void VirtualDrive::Impl::Rezero(Cmd&) {}

void VirtualDrive::Impl::RequestSense(Cmd& c) {
    if (c[1] & 0x01) // descriptor format is not offered
        InvalidFieldInCdb();
    std::vector<std::uint8_t> s(18, 0);
    s[0] = 0x70;
    s[7] = 10;
    if (busyUntil && clock->Now() < *busyUntil) {
        s[2] = NotReady;
        s[12] = 0x04;
        s[13] = busyAscq;
        // Progress indication: the fraction done, in 65536ths.
        auto total = *busyUntil - busyStart;
        auto done = clock->Now() - busyStart;
        auto progress =
            total.count() > 0 ? static_cast<std::uint32_t>(done.count() * 65536 / total.count()) : 0u;
        s[15] = 0x80;
        Put16(&s[16], std::min<std::uint32_t>(progress, 0xFFFF));
    } else if (unitAttention) {
        unitAttention = false;
        s[2] = UnitAttention;
        s[12] = 0x28;
    } else if (trayOpen || !medium) {
        s[2] = NotReady;
        s[12] = 0x3A;
        s[13] = trayOpen ? 0x02 : 0x01;
    }
    c.Reply(s, c[4]);
}

void VirtualDrive::Impl::Inquiry(Cmd& c) {
    if ((c[1] & 0x01) || c[2] != 0) // no vital product data pages
        InvalidFieldInCdb();
    std::vector<std::uint8_t> d(96, 0);
    d[0] = 0x05; // CD/DVD device
    d[1] = 0x80; // removable
    d[2] = 0x05;
    d[3] = 0x32;
    d[4] = static_cast<std::uint8_t>(d.size() - 5);
    PutText(&d[8], config->vendor, 8);
    PutText(&d[16], config->product, 16);
    PutText(&d[32], config->revision, 4);
    Put16(&d[58], 0x02A0); // MMC-5
    c.Reply(d, Get16(&c.cdb[3]));
}

void VirtualDrive::Impl::StartStopUnit(Cmd& c) {
    if (c[4] & 0xF0) // power conditions: nothing to do for a drive that never sleeps
        return;
    bool loadEject = c[4] & 0x02, start = c[4] & 0x01;
    if (!loadEject)
        return;
    if (!start) {
        // The medium lock belongs to the drive, not to one program: a tray locked by another
        // program's claim stays shut for this one too.
        if (preventRemoval || LockedElsewhere())
            Fail(IllegalRequest, 0x53, 0x02);
        trayOpen = true;
        cue.reset();
        simulatedNext.reset();
        store->SetTrayOpen(true);
        stamp = StampNow();
        return;
    }
    if (trayOpen) {
        trayOpen = false;
        unitAttention = medium.has_value();
        store->SetTrayOpen(false);
        stamp = StampNow();
    }
}

std::string VirtualDrive::Impl::LockFile() const {
    return (store->Folder() / "drive.lock").string();
}

namespace {

// The recorder's folder, opened for its lock: the folder itself, never what a link in its place
// points to. -1 when it cannot be opened.
int OpenFolderForLock(const std::filesystem::path& folder) {
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// Whether `fd` is still what `path` names: a folder renamed away and replaced by another is not.
bool StillNamed(int fd, const std::filesystem::path& path) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
           held.st_ino == named.st_ino;
}

} // namespace

bool VirtualDrive::Impl::LockedElsewhere() const {
    if (!store || claimFd >= 0)
        return false;
    const int fd = OpenFolderForLock(store->Folder());
    if (fd < 0)
        return false; // no folder: no disc that a claim could hold
    const bool locked = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

// The recorder's disc is a folder that every program loading the layer shares. The program that
// locks the medium holds an advisory lock on the drive until it allows removal again or ends, so
// that a second burner is refused instead of mixing its commands into the first one's burn, as
// an exclusive open of the device refuses it on a real drive.
//
// The lock is held on the open folder, which no other program can take from under it: removing a
// lock file, or putting another in its place, would give the lock to the next program while the
// first still burns. The folder's drive.lock marks the drive as one that is locked: a regular file
// or nothing. Anything else there (a link, a folder, a FIFO, which would block an open) and a
// folder that was replaced, or in which the file cannot be made, give no lock at all: the command
// fails rather than report a medium locked for this program alone, as a real drive's node that
// cannot be opened exclusively refuses every command.
void VirtualDrive::Impl::PreventAllow(Cmd& c) {
    const bool prevent = (c[4] & 0x01) != 0;
    if (prevent && claimFd < 0 && store) {
        const std::filesystem::path folder = store->Folder();
        // A recorder whose folder is gone holds no disc; the lock is taken all the same, and the
        // commands that follow say that the drive is empty.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
            Fail(HardwareError, 0x44, 0x00);
        const int marker =
            ::open(LockFile().c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
        struct stat st {};
        const bool regular = marker >= 0 && ::fstat(marker, &st) == 0 && S_ISREG(st.st_mode);
        if (marker >= 0)
            ::close(marker);
        claimFd = regular ? OpenFolderForLock(folder) : -1;
        if (claimFd < 0)
            Fail(HardwareError, 0x44, 0x00); // internal target failure: the lock is not there
        const bool busy = ::flock(claimFd, LOCK_EX | LOCK_NB) != 0;
        if (busy || !StillNamed(claimFd, folder)) {
            ::close(claimFd);
            claimFd = -1;
            if (busy)
                Fail(NotReady, 0x04, 0x07); // another program's operation is in progress
            Fail(HardwareError, 0x44, 0x00);
        }
    } else if (!prevent && claimFd >= 0) {
        ::flock(claimFd, LOCK_UN);
        ::close(claimFd);
        claimFd = -1;
    }
    preventRemoval = prevent;
}

std::vector<std::uint8_t> VirtualDrive::Impl::ModePage(std::uint8_t code, int control) const {
    namespace WP = mmc::WriteParameters;
    namespace CP = mmc::Capabilities;
    // Both pages are savable, as on real drives: MODE SENSE sets their PS bit, which a host
    // must clear before it sends a page back.
    if (code == WP::Code) {
        std::vector<std::uint8_t> p(page05.begin(), page05.end());
        p[mmc::ModePage::Code] = mmc::ModePage::Savable | WP::Code;
        if (control == 1) { // changeable bits
            std::fill(p.begin() + WP::WriteType, p.end(), 0);
            p[WP::WriteType] = 0x7F;
            p[WP::TrackMode] = 0xFF;
            p[WP::DataBlockType] = WP::DataBlockTypeMask;
            p[WP::LinkSize] = 0xFF;
            p[WP::HostApplicationCode] = 0x3F;
            p[WP::SessionFormat] = 0xFF;
            std::fill(p.begin() + WP::PacketSize, p.end(), 0xFF);
        } else if (control == 2) { // defaults
            std::fill(p.begin() + WP::WriteType, p.end(), 0);
            p[WP::WriteType] = WP::TrackAtOnce;
            p[WP::TrackMode] = WP::DataTrackMode;
            p[WP::DataBlockType] = WP::Mode1Block;
            Put16(&p[WP::AudioPauseLength], 150);
        }
        return p;
    }
    const auto speeds = WriteSpeeds();
    std::vector<std::uint8_t> p(CP::WriteSpeedDescriptors + CP::WriteSpeedDescriptor * speeds.size(), 0);
    p[mmc::ModePage::Code] = mmc::ModePage::Savable | CP::Code;
    p[mmc::ModePage::PageLength] = static_cast<std::uint8_t>(p.size() - 2);
    if (control == 1)
        return p; // nothing in it can be changed with MODE SELECT
    p[CP::Reads] =
        CP::ReadsCDR | CP::ReadsCDRW | CP::Method2 | CP::ReadsDVDROM | CP::ReadsDVDR | CP::ReadsDVDRAM;
    p[CP::Writes] = CP::WritesCDR | CP::WritesCDRW | CP::TestWrite | CP::WritesDVDR | CP::WritesDVDRAM;
    p[CP::Features] = 0xF1; // underrun protection, multi-session, mode 2 forms 1 and 2, audio play
    p[CP::CDDAFeatures] = 0x03;
    p[CP::Mechanism] =
        static_cast<std::uint8_t>(CP::TrayLoader | CP::Eject | CP::Lock | (preventRemoval ? CP::Locked : 0));
    Put16(&p[CP::MaxReadSpeed], MaxReadSpeed());
    Put16(&p[CP::VolumeLevels], 256);
    Put16(&p[CP::BufferSize], BufferBytes / 1024);
    Put16(&p[CP::CurrentReadSpeed], control == 2 ? MaxReadSpeed() : readSpeed);
    Put16(&p[CP::MaxWriteSpeed], MaxWriteSpeed());
    Put16(&p[CP::CurrentWriteSpeed], control == 2 ? MaxWriteSpeed() : CurrentWriteSpeed());
    Put16(&p[CP::SelectedWriteSpeed], control == 2 ? MaxWriteSpeed() : CurrentWriteSpeed());
    Put16(&p[CP::WriteSpeedDescriptorCount], static_cast<std::uint32_t>(speeds.size())); // CLV each
    for (std::size_t i = 0; i < speeds.size(); ++i)
        Put16(&p[CP::WriteSpeedDescriptors + CP::WriteSpeedDescriptor * i + CP::DescriptorSpeed], speeds[i]);
    return p;
}

void VirtualDrive::Impl::ModeSense10(Cmd& c) {
    int control = c[2] >> 6;
    std::uint8_t code = c[2] & mmc::ModePage::CodeMask;
    if (control == 3)
        Fail(IllegalRequest, 0x39, 0x00); // nothing is saved
    if (c[3] != 0)                        // no sub-pages
        InvalidFieldInCdb();
    std::vector<std::uint8_t> data(mmc::ModeHeader::Length, 0);
    auto add = [&](std::uint8_t page) {
        auto p = ModePage(page, control);
        data.insert(data.end(), p.begin(), p.end());
    };
    if (code == mmc::WriteParameters::Code || code == mmc::ModePage::AllPages)
        add(mmc::WriteParameters::Code);
    if (code == mmc::Capabilities::Code || code == mmc::ModePage::AllPages)
        add(mmc::Capabilities::Code);
    if (data.size() == mmc::ModeHeader::Length)
        InvalidFieldInCdb();
    Put16(&data[mmc::ModeHeader::DataLength], static_cast<std::uint32_t>(data.size() - 2));
    c.Reply(data, Get16(&c.cdb[7]));
}

namespace {

void CheckWriteParameters(const std::uint8_t* p, std::size_t length) {
    namespace WP = mmc::WriteParameters;
    if (length < WP::AudioPauseLength + 2)
        ParameterListLength();
    int writeType = p[WP::WriteType] & WP::WriteTypeMask;
    int blockType = p[WP::DataBlockType] & WP::DataBlockTypeMask;
    if (writeType > WP::SessionAtOnce) // packet, track at once and session at once; no raw writing
        InvalidFieldInParameters();
    if (!(blockType <= WP::LastRawBlock || (blockType >= WP::Mode1Block && blockType <= WP::Mode2MixedBlock)))
        InvalidFieldInParameters();
    if ((p[WP::TrackMode] >> WP::MultiSessionShift) == 2)
        InvalidFieldInParameters();
    // An audio track mode takes raw 2352-byte blocks, a data track mode the data block types.
    const bool audioMode = (p[WP::TrackMode] & WP::DataTrack) == 0;
    if (audioMode != (blockType <= WP::LastRawBlock))
        InvalidFieldInParameters();
    const std::uint8_t sessionFormat = p[WP::SessionFormat];
    if (sessionFormat != 0x00 && sessionFormat != 0x10 && sessionFormat != 0x20)
        InvalidFieldInParameters();
    // A link size is valid only as the one the media use: 7 blocks on CD, 16 on DVD-R.
    if ((p[WP::WriteType] & WP::LinkSizeValid) && p[WP::LinkSize] != 7 && p[WP::LinkSize] != 16)
        InvalidFieldInParameters();
}

} // namespace

void VirtualDrive::Impl::ModeSelect10(Cmd& c) {
    if (!(c[1] & 0x10) || (c[1] & 0x01)) // page format required, saving not offered
        InvalidFieldInCdb();
    std::size_t length = Get16(&c.cdb[7]);
    if (length == 0)
        return;
    if (length < mmc::ModeHeader::Length)
        ParameterListLength();
    auto data = c.Take(length);
    std::size_t pos = mmc::ModeHeader::Length + Get16(&data[mmc::ModeHeader::BlockDescriptorLength]);
    if (pos > length)
        ParameterListLength();
    auto newPage = page05;
    while (pos < length) {
        if (length - pos < 2)
            ParameterListLength();
        const std::uint8_t* p = &data[pos];
        std::size_t pageLength = p[mmc::ModePage::PageLength] + 2u;
        if (pos + pageLength > length)
            ParameterListLength();
        if ((p[mmc::ModePage::Code] & mmc::ModePage::CodeMask) != mmc::WriteParameters::Code ||
            (p[mmc::ModePage::Code] & mmc::ModePage::Savable))
            InvalidFieldInParameters();
        CheckWriteParameters(p, pageLength);
        // A BD has no simulation: its drive takes no test write.
        if (medium && !trayOpen && medium->IsBD() &&
            (p[mmc::WriteParameters::WriteType] & mmc::WriteParameters::TestWrite))
            InvalidFieldInParameters();
        // The code and length bytes stay the recorder's own.
        std::copy_n(p + 2, std::min<std::size_t>(pageLength, newPage.size()) - 2, newPage.begin() + 2);
        pos += pageLength;
    }
    page05 = newPage;
    SharePages();
}

void VirtualDrive::Impl::SetCdSpeed(Cmd& c) {
    auto pick = [](std::uint16_t asked, std::uint16_t max) -> std::uint16_t {
        if (asked == 0xFFFF || asked == 0)
            return max;
        return std::clamp<std::uint16_t>(asked, SlowestSpeed, max);
    };
    readSpeed = pick(Get16(&c.cdb[2]), MaxReadSpeed());
    // The speed asked for is kept; the disc inside decides which offered speed it becomes.
    const std::uint16_t write = Get16(&c.cdb[4]);
    writeSpeed = write == 0 ? 0xFFFF : write;
}

void VirtualDrive::Impl::SetStreaming(Cmd& c) {
    if (c[8] != 0) // only performance descriptors
        InvalidFieldInCdb();
    std::size_t length = Get16(&c.cdb[9]);
    if (length == 0)
        return;
    if (length < 28)
        ParameterListLength();
    auto d = c.Take(length);
    std::uint32_t start = Get32(&d[4]), end = Get32(&d[8]);
    std::uint32_t readSize = Get32(&d[12]), readTime = Get32(&d[16]);
    std::uint32_t writeSize = Get32(&d[20]), writeTime = Get32(&d[24]);
    if (start > end || readTime == 0 || writeTime == 0)
        InvalidFieldInParameters();
    auto speed = [](std::uint32_t size, std::uint32_t ms, std::uint16_t max) {
        std::uint64_t kbs = static_cast<std::uint64_t>(size) * 1000 / ms;
        return static_cast<std::uint16_t>(std::clamp<std::uint64_t>(kbs, SlowestSpeed, max));
    };
    readSpeed = speed(readSize, readTime, MaxReadSpeed());
    writeSpeed = speed(writeSize, writeTime, 0xFFFF);
}

void VirtualDrive::Impl::ReadBufferCapacity(Cmd& c) {
    std::vector<std::uint8_t> d(12, 0);
    Put16(&d[0], 10);
    DrainBuffer();
    const auto free = static_cast<std::uint32_t>(BufferBytes - std::min<double>(bufferLevel, BufferBytes));
    if (c[1] & 0x01) {
        d[3] = 0x01; // block
        Put32(&d[8], free / 2048);
    } else {
        Put32(&d[4], BufferBytes);
        Put32(&d[8], free);
    }
    c.Reply(d, Get16(&c.cdb[7]));
}

void VirtualDrive::Impl::SendOpcInformation(Cmd& c) {
    Medium& m = Disc();
    if (m.Info().rom)
        IncompatibleFormat();
    std::size_t length = Get16(&c.cdb[7]);
    if ((c[1] & 0x01) && length != 0) // the drive finds the power itself; no table to take
        InvalidFieldInCdb();
    c.Take(length);
}

// GET PERFORMANCE: the nominal performance over the disc (type 00h), or one descriptor for each
// write speed the disc takes (type 03h), the fastest first. Without a disc there is nothing to
// describe.
void VirtualDrive::Impl::GetPerformance(Cmd& c) {
    const std::uint8_t type = c[10];
    const bool write = c[1] & 0x04;
    if (type != 0x00 && type != 0x03)
        InvalidFieldInCdb();
    if (type == 0x00 && (c[1] & 0x03) != 0) // exceptions are not kept
        InvalidFieldInCdb();
    const std::size_t most = Get16(&c.cdb[8]);
    const Medium* m = trayOpen || !medium ? nullptr : &*medium;
    std::vector<std::uint8_t> d(8, 0);
    auto add = [&](std::vector<std::uint8_t> descriptor) {
        if ((d.size() - 8) / 16 < most)
            d.insert(d.end(), descriptor.begin(), descriptor.end());
    };
    const auto last = static_cast<std::uint32_t>(m ? m->capacity - 1 : 0);
    if (type == 0x00) {
        d[4] = write ? 0x02 : 0x00;
        if (m) {
            const std::uint32_t speed = write ? CurrentWriteSpeed() : MaxReadSpeed();
            std::vector<std::uint8_t> p(16, 0);
            Put32(&p[4], speed);
            Put32(&p[8], last);
            Put32(&p[12], speed);
            add(p);
        }
    } else if (m) {
        for (std::uint16_t speed : WriteSpeeds()) {
            std::vector<std::uint8_t> p(16, 0);
            Put32(&p[4], last);
            Put32(&p[8], MaxReadSpeed());
            Put32(&p[12], speed);
            add(p);
        }
    }
    Put32(&d[0], static_cast<std::uint32_t>(d.size() - 4));
    c.Reply(d, most * 16 + 8);
}

} // namespace vemor::vdrive
