// What the selected drive can do and what disc is in it; the write parameters page.

#include "drive/BigEndian.h"
#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "drive/MmcReplies.h"
#include "drive/Msf.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vemor {

namespace {

namespace CP = mmc::Capabilities;
namespace WP = mmc::WriteParameters;

// The device keeps the start of the capabilities page and the whole write parameters page.
static_assert(sizeof(TSCSIDevice::CapabilitiesPage) == CP::KeptLength);
static_assert(sizeof(TSCSIDevice::WriteParamsPage) >= WP::Length);

constexpr double CDSpeedKBs = 176.46;
constexpr std::size_t FirstFeature = mmc::Configuration::HeaderLength;
constexpr std::uint8_t ModePageBufferUnderrun = 0x30;

// Where a mode page starts in a MODE SENSE answer: after the header, or after the block
// descriptor some drives add.
constexpr int PageAfterHeader = mmc::ModeHeader::Length;
constexpr int PageAfterDescriptor = PageAfterHeader + mmc::ModeHeader::BlockDescriptor;

// The bits of the capabilities page that set capability bits.
struct CapabilityBit {
    std::size_t byte;
    std::uint8_t bit;
    std::uint32_t capability;
};
constexpr CapabilityBit CapabilityBits[] = {
    {CP::Reads, CP::ReadsCDR, capReadCDR},
    {CP::Reads, CP::ReadsCDRW, capReadCDRW},
    {CP::Reads, CP::Method2, capMethod2},
    {CP::Reads, CP::ReadsDVDROM, capReadDVDROM},
    {CP::Reads, CP::ReadsDVDR, capReadDVDR},
    {CP::Reads, CP::ReadsDVDRAM, capReadDVDRAM},
    {CP::Writes, CP::WritesCDR, capWriteCDR},
    {CP::Writes, CP::WritesCDRW, capWriteCDRW},
    {CP::Writes, CP::TestWrite, capTestWrite},
    {CP::Writes, CP::WritesDVDR, capWriteDVDR},
    {CP::Writes, CP::WritesDVDRAM, capWriteDVDRAM},
    {CP::Features, CP::BufferUnderrunFree, capUnderrunProtection},
};

std::uint16_t SpeedMultiple(std::uint32_t kbs) {
    return static_cast<std::uint16_t>(std::lround(static_cast<double>(kbs) / CDSpeedKBs));
}

// A mode page sits after the header or after a block descriptor; a few drives answer one byte
// short. The page code is the low six bits of the first byte; the top bit (PS) says the page is
// savable.
int LocatePage(const std::uint8_t* answer, std::uint8_t page, int fallback, bool tryShort = true) {
    const auto holds = [answer, page](int at) {
        return (answer[at + mmc::ModePage::Code] & mmc::ModePage::CodeMask) == page;
    };
    if (holds(PageAfterDescriptor))
        return PageAfterDescriptor;
    if (holds(PageAfterHeader))
        return PageAfterHeader;
    if (tryShort && holds(PageAfterHeader - 1))
        return PageAfterHeader - 1;
    return fallback;
}

int MediaCodeOfProfile(std::uint16_t profile) {
    switch (profile) {
    case 0x0008:
        return mtCDROM;
    case 0x0009:
        return mtCDR;
    case 0x000A:
        return mtCDRW;
    case 0x0010:
        return mtDVDROM;
    case 0x0011:
        return mtDVDR;
    case 0x0012:
        return mtDVDRAM;
    case 0x0013:
    case 0x0014:
        return mtDVDRW;
    case 0x001A:
        return mtDVDPlusRW;
    case 0x001B:
        return mtDVDPlusR;
    case 0x0015:
        return mtDVDRDL;
    case 0x002B:
        return mtDVDPlusRDL;
    case 0x0041:
        return mtBDR;
    case 0x0043:
        return mtBDRE;
    case 0x0020:
        return mtDDCDROM;
    case 0x0021:
        return mtDDCDR;
    case 0x0022:
        return mtDDCDRW;
    default:
        return mtUnknown;
    }
}

const char* ProfileName(std::uint16_t profile) {
    switch (profile) {
    case 0x0001:
        return "Non-removable disk";
    case 0x0002:
        return "Removable disk";
    case 0x0003:
        return "MO Eraseable";
    case 0x0004:
        return "MO Write Once";
    case 0x0005:
        return "AS-MO";
    case 0x0008:
        return "CD-ROM";
    case 0x0009:
        return "CD-R";
    case 0x000A:
        return "CD-RW";
    case 0x0010:
        return "DVD-ROM";
    case 0x0011:
        return "DVD-R";
    case 0x0012:
        return "DVD-RAM";
    case 0x0013:
        return "DVD-RW Restricted Overwrite";
    case 0x0014:
        return "DVD-RW Sequential Recording";
    case 0x001A:
        return "DVD+RW";
    case 0x001B:
        return "DVD+R";
    case 0x0015:
        return "DVD-R DL Sequential Recording";
    case 0x002B:
        return "DVD+R DL";
    case 0x0041:
        return "BD-R Sequential Recording";
    case 0x0043:
        return "BD-RE";
    case 0x0020:
        return "DDCD-ROM";
    case 0x0021:
        return "DDCD-R";
    case 0x0022:
        return "DDCD-RW";
    default:
        return "???????";
    }
}

bool IsErasableProfile(std::uint16_t profile) {
    switch (profile) {
    case 0x0003:
    case 0x000A:
    case 0x0013:
    case 0x0014:
    case 0x001A:
    case 0x0022:
    case 0x0043:
        return true;
    default:
        return false;
    }
}

std::uint16_t HostWord(const std::uint8_t* page, std::size_t offset) {
    std::uint16_t v;
    std::memcpy(&v, page + offset, sizeof v);
    return v;
}

} // namespace

bool TSCSIDevice::ReadCapabilities() {
    Capabilities = 0;
    DeviceMaxWriteSpeed = 0;
    DeviceMaxReadSpeed = 0;
    std::memset(CapabilitiesPage, 0, sizeof CapabilitiesPage);

    std::uint8_t answer[128];
    int firstOffset = -1;
    if (ModeSense10(CP::Code, true, answer, sizeof answer)) {
        firstOffset = LocatePage(answer, CP::Code, PageAfterHeader);
        const std::uint8_t* page = answer + firstOffset;
        std::memcpy(CapabilitiesPage, page, sizeof CapabilitiesPage);
        for (const CapabilityBit& c : CapabilityBits)
            if (page[c.byte] & c.bit)
                Capabilities |= c.capability;

        std::uint8_t underrunPage[128];
        if (ModeSense10(ModePageBufferUnderrun, false, underrunPage, sizeof underrunPage) &&
            LocatePage(underrunPage, ModePageBufferUnderrun, -1) >= 0)
            Capabilities |= capUnderrunProtection;
        if (UnderrunQuirk)
            Capabilities |= capUnderrunProtection;

        const std::uint16_t maxWrite = Get16(page + CP::MaxWriteSpeed),
                            maxRead = Get16(page + CP::MaxReadSpeed);
        const bool writesDVDRAM = Capabilities & capWriteDVDRAM;
        DeviceMaxWriteSpeed = maxWrite ? SpeedMultiple(maxWrite) : writesDVDRAM ? 1 : 0;
        DeviceMaxReadSpeed = maxRead ? SpeedMultiple(maxRead) : writesDVDRAM ? 1 : 0;

        for (const auto& [feature, readBits, writeBits] :
             {std::tuple{std::uint8_t{0x2A}, capReadDVDPlusRW, capWriteDVDPlusRW},
              std::tuple{std::uint8_t{0x2F}, capReadDVDR, capWriteDVDR}}) {
            std::uint8_t config[114] = {};
            if (GetConfiguration(2, feature, sizeof config, config) &&
                Get16(config + FirstFeature + mmc::FeatureDescriptor::Code) == feature) {
                Capabilities |= readBits;
                if (config[FirstFeature + mmc::FeatureDescriptor::Data] == 1)
                    Capabilities |= writeBits;
            }
        }
    }

    if (!ModeSense10(CP::Code, false, answer, sizeof answer))
        return false;
    // Without a page where it belongs, the first pass's place, or one short of the place after a
    // block descriptor.
    const int offset = LocatePage(answer, CP::Code, firstOffset >= 0 ? firstOffset : PageAfterDescriptor - 1);
    std::memcpy(CapabilitiesPage, answer + offset, sizeof CapabilitiesPage);
    for (std::size_t word :
         {CP::MaxReadSpeed, CP::BufferSize, CP::CurrentReadSpeed, CP::MaxWriteSpeed, CP::CurrentWriteSpeed}) {
        std::uint16_t v = Get16(CapabilitiesPage + word);
        // DVD-RAM writers may report no write speed at all; they write at 1x then. A drive
        // that reports its speeds keeps them, or a combined writer would offer 1x for CDs too.
        if ((Capabilities & capWriteDVDRAM) && (word == CP::MaxWriteSpeed || word == CP::CurrentWriteSpeed) &&
            v == 0)
            v = 177;
        std::memcpy(CapabilitiesPage + word, &v, sizeof v);
    }
    DeviceMaxWriteSpeed =
        std::max(DeviceMaxWriteSpeed, SpeedMultiple(HostWord(CapabilitiesPage, CP::MaxWriteSpeed)));
    DeviceMaxReadSpeed =
        std::max(DeviceMaxReadSpeed, SpeedMultiple(HostWord(CapabilitiesPage, CP::MaxReadSpeed)));
    return true;
}

std::uint16_t TSCSIDevice::MaxWriteSpeedX() {
    return ReadCapabilities() ? SpeedMultiple(HostWord(CapabilitiesPage, CP::MaxWriteSpeed)) : 0;
}

std::uint16_t TSCSIDevice::MaxReadSpeedX() {
    return ReadCapabilities() ? SpeedMultiple(HostWord(CapabilitiesPage, CP::MaxReadSpeed)) : 0;
}

std::uint16_t TSCSIDevice::CurrentWriteSpeedX() {
    return ReadCapabilities() ? SpeedMultiple(HostWord(CapabilitiesPage, CP::CurrentWriteSpeed)) : 0;
}

std::uint8_t TSCSIDevice::GetMediaType() {
    std::uint8_t config[114] = {};
    if (GetConfiguration(2, 0, sizeof config, config))
        if (const int code = MediaCodeOfProfile(Get16(config + mmc::Configuration::CurrentProfile)))
            return static_cast<std::uint8_t>(code);
    std::memset(ATIPData, 0, sizeof ATIPData);
    if (ReadTOC(4, ATIPData, 0, true, 0, sizeof ATIPData)) {
        const std::uint8_t descriptor2 = ATIPData[6];
        if (descriptor2 & 0x80)
            return (descriptor2 & 0x40) ? mtCDRW : mtCDR;
        return mtCDROM;
    }
    std::uint8_t discInfo[56] = {};
    if (ReadDiscInformation(discInfo, sizeof discInfo))
        return (discInfo[mmc::DiscInformation::Status] & mmc::DiscInformation::Erasable) ? mtCDRW : mtCDR;
    return TestUnitReady(5000) ? mtCDROM : mtUnknown;
}

std::uint16_t TSCSIDevice::CurrentProfile() {
    std::uint8_t config[114] = {};
    return GetConfiguration(2, 0, sizeof config, config) ? Get16(config + mmc::Configuration::CurrentProfile)
                                                         : 0;
}

bool TSCSIDevice::IsErasable() {
    std::uint8_t discInfo[56] = {};
    if (ReadDiscInformation(discInfo, sizeof discInfo))
        return discInfo[mmc::DiscInformation::Status] & mmc::DiscInformation::Erasable;
    CurrentMediaType = GetMediaType();
    const int code = CurrentMediaType;
    // Every rewritable medium counts, the rewritable CDs included; leaving them out would call
    // a CD-RW not erasable whenever the disc information cannot be read.
    return code == mtCDRW || code == mtDVDRAM || code == mtDVDRW || code == mtDVDRWSequential ||
           code == mtDVDPlusRW || code == mtDDCDRW || code == mtBDRE;
}

std::uint8_t TSCSIDevice::GetLastSession() {
    std::uint8_t sessions[4] = {};
    return ReadTOC(1, sessions, 0, false, 0, sizeof sessions) ? sessions[3] : 0;
}

void TSCSIDevice::GetDiscInfo(TDisc& disc) {
    Disc = TDisc{};
    Disc.Ready = TestUnitReady(5000);
    if (!Disc.Ready) {
        WaitUntilReady(3000, 5000);
        Disc.Ready = TestUnitReady(5000);
        if (!Disc.Ready)
            return;
    }
    std::uint8_t toc[114] = {};
    if (ReadTOC(0, toc, 0, false, 0, sizeof toc)) {
        ReadTOC(0, toc, 0, false, toc[3], sizeof toc);
        std::uint8_t sessions[4] = {};
        if (ReadTOC(1, sessions, 0, false, 0, sizeof sessions)) {
            Disc.FirstSession = sessions[2];
            Disc.LastSession = sessions[3];
        }
        std::memset(ATIPData, 0, sizeof ATIPData);
        Disc.Capacity =
            ReadTOC(4, ATIPData, 0, true, 0, sizeof ATIPData)
                ? static_cast<std::uint32_t>(MsfToFrames(ATIPData[12], ATIPData[13], ATIPData[14]))
                : 0;
        Disc.MediaName = "CD-ROM";
    }
    std::uint8_t config[114] = {};
    if (GetConfiguration(2, 0, sizeof config, config)) {
        const std::uint16_t profile = Get16(config + mmc::Configuration::CurrentProfile);
        Disc.MediaName = ProfileName(profile);
        Disc.Erasable = IsErasableProfile(profile);
        Disc.Profile = profile;
        if (ReadTrackInformation(GetMediaType() >= mtDVDROM ? 1 : 0xFF)) {
            Disc.Blocks = TrackInfoField(tiNextWritable);
            Disc.Capacity = TrackInfoField(tiNextWritable) + TrackInfoField(tiFreeBlocks);
            Disc.BlockLength = DataSectorSize;
        } else if (ReadFormatCapacities()) {
            Disc.Blocks = Get32(FormatCapacityData + 4);
            Disc.BlockLength = Get32(FormatCapacityData + 8) & 0x00FFFFFF;
            Disc.Capacity = std::max(Disc.Capacity, Disc.Blocks);
        }
    }
    std::uint8_t discInfo[56] = {};
    if (ReadDiscInformation(discInfo, sizeof discInfo)) {
        Disc.DiscStatus = discInfo[mmc::DiscInformation::Status] & mmc::DiscInformation::DiscStatusMask;
        Disc.Erasable = discInfo[mmc::DiscInformation::Status] & mmc::DiscInformation::Erasable;
        const int lastSession =
            (discInfo[mmc::DiscInformation::Status] >> mmc::DiscInformation::LastSessionStateShift) & 0x03;
        Disc.SessionOpen =
            Disc.DiscStatus == 1 && lastSession == 1 && !IsOverwritableMedia(GetMediaType(), Disc.Profile);
    } else {
        ReadCapacity(Disc.Blocks, Disc.BlockLength);
        if (ReadTrackInformation(0))
            Disc.MediaName = "CD-ROM";
    }
    Disc.Capacity = std::max(Disc.Capacity, Disc.Blocks);
    disc = Disc;
}

std::uint32_t TSCSIDevice::GetDiscCapacity() {
    std::uint32_t result = 0xFFFFFFFF;
    std::uint32_t lastLBA = 0, blockLen = 0;
    std::memset(ATIPData, 0, sizeof ATIPData);
    if (ReadTOC(4, ATIPData, 0, true, 0, sizeof ATIPData)) {
        result = static_cast<std::uint32_t>(MsfToFrames(ATIPData[12], ATIPData[13], ATIPData[14]));
        if (result < 20000 && ReadCapacity(lastLBA, blockLen) && lastLBA > result)
            result = lastLBA;
        return result;
    }
    const auto nextTrack = [this] { return static_cast<std::uint8_t>(GetLastSession() + 1); };
    if (ReadTrackInformation(nextTrack()))
        return TrackInfoField(tiFreeBlocks) + TrackInfoField(tiTrackStart);
    if (ReadFormatCapacities())
        return Get32(FormatCapacityData + 4);
    const std::uint8_t lastSession = GetLastSession();
    if (ReadTrackInformation(static_cast<std::uint8_t>(lastSession + 1))) {
        const std::uint32_t next = TrackInfoField(tiNextWritable);
        if (lastSession == 0 || next != 0)
            return next;
    }
    if (ReadCapacity(lastLBA, blockLen)) {
        if (lastLBA <= 0x7F000000)
            return lastLBA;
        return ReadFormatCapacities() ? Get32(FormatCapacityData + 4) : 0;
    }
    return ReadTrackInformation(static_cast<std::uint8_t>(lastSession + 1)) ? TrackInfoField(tiFreeBlocks)
                                                                            : 0;
}

std::uint32_t TSCSIDevice::GetFreeBlocks() {
    const int code = GetMediaType();
    // The write parameters are the drive's, one page for every program: only a program that holds
    // the drive sets them. Another program's burn written at once would find its write type
    // changed at its next write (ILLEGAL MODE FOR THIS TRACK).
    if (claimed_) {
        const bool keepFinalize = FinalizeDisc;
        FinalizeDisc = true;
        SetWriteParameters(false, UnderrunProtection, static_cast<std::uint16_t>(CurrentMediaType.load()));
        FinalizeDisc = keepFinalize;
    }
    // A disc written in place is one track that spans it. A DVD-RW shares its media code between
    // its two modes: written in sequence, like a DVD-R, its first track is the session written
    // last time and the room left is in the track after the last.
    const bool inPlace = code == mtDVDROM || code == mtDVDRAM || code == mtDVDPlusRW ||
                         ((code == mtDVDRW || code == mtDVDRWSequential) &&
                          CurrentProfile() == ProfileDVDRWRestrictedOverwrite);
    if (!ReadTrackInformation(inPlace ? 1 : 0xFF) &&
        !ReadTrackInformation(static_cast<std::uint8_t>(GetLastSession() + 1)))
        return 0;
    // A disc written in sequence has the free blocks of its open track; that track's size counts
    // the blocks written into it too.
    if (code != mtDVDROM && !IsOverwritableMedia(code, CurrentProfile()))
        return TrackInfoField(tiFreeBlocks);
    return std::max(TrackInfoField(tiFreeBlocks), TrackInfoField(tiTrackSize));
}

void TSCSIDevice::ProbeWriteModes() {
    SetWriteType(WP::Raw);
    SetWriteType(WP::SessionAtOnce);
    SetWriteType(WP::TrackAtOnce); // the one left in the drive
}

bool TSCSIDevice::SetWriteType(std::uint8_t kind) {
    std::uint8_t answer[512];
    if (!ModeSense10(WP::Code, false, answer, sizeof answer))
        return false;
    const int offset = LocatePage(answer, WP::Code, PageAfterHeader, false);
    std::uint8_t* p = WriteParamsPage;
    std::memcpy(p, answer + offset, sizeof WriteParamsPage);
    p[mmc::ModePage::Code] &=
        mmc::ModePage::CodeMask; // PS is reserved in MODE SELECT; strict drives refuse it
    p[WP::WriteType] = kind;     // the whole byte: BUFE, LS_V and test write cleared
    p[WP::DataBlockType] = kind == WP::Raw ? WP::RawWithPQ : WP::RawBlock;
    p[WP::TrackMode] = 0;
    p[WP::SessionFormat] = 0;
    p[WP::SessionFormat + 1] = 0;
    Put16(p + WP::AudioPauseLength, 150);
    // The page goes back as long as the drive said it is, but never past what was kept of it.
    const std::size_t pageBytes =
        std::min<std::size_t>(p[mmc::ModePage::PageLength] + 2u, sizeof WriteParamsPage);
    std::uint8_t select[mmc::ModeHeader::Length + sizeof WriteParamsPage] = {};
    std::memcpy(select + mmc::ModeHeader::Length, p, pageBytes);
    return ModeSelect10(select, static_cast<std::uint8_t>(mmc::ModeHeader::Length + pageBytes));
}

bool TSCSIDevice::SetWriteParameters(bool testWrite, bool underrunProtection, std::uint16_t mediaType) {
    if (mediaType == mtDVDRAM)
        return true;
    std::uint8_t answer[512];
    if (!ModeSense10(WP::Code, false, answer, sizeof answer))
        return false;
    std::uint8_t* p = WriteParamsPage;
    std::memcpy(p, answer + LocatePage(answer, WP::Code, PageAfterHeader), sizeof WriteParamsPage);
    p[mmc::ModePage::Code] &=
        mmc::ModePage::CodeMask; // PS is reserved in MODE SELECT; strict drives refuse it
    p[mmc::ModePage::PageLength] = WP::PageLengthValue;
    p[WP::WriteType] = WP::TrackAtOnce;
    p[WP::DataBlockType] = WP::Mode1Block;
    if (DAOWrite) {
        p[WP::WriteType] = WP::SessionAtOnce;
        p[WP::DataBlockType] = WP::RawBlock;
    }
    if (mediaType == mtDVDPlusR)
        p[WP::WriteType] = WP::LinkSizeValid | WP::SessionAtOnce;
    p[WP::TrackMode] = WP::DataTrackMode;
    if (LinkSizeQuirk)
        p[WP::WriteType] |= WP::LinkSizeValid;
    const auto setMultiSession = [p](bool nextSessionAllowed) {
        p[WP::TrackMode] =
            static_cast<std::uint8_t>(nextSessionAllowed ? (p[WP::TrackMode] | WP::MultiSessionMask)
                                                         : (p[WP::TrackMode] & ~WP::MultiSessionMask));
    };
    setMultiSession(!testWrite && !FinalizeDisc);
    bool incremental = false;
    if ((Capabilities & capUnderrunProtection) && underrunProtection)
        p[WP::WriteType] |= WP::BufferUnderrunFree;
    else
        p[WP::WriteType] &= static_cast<std::uint8_t>(~WP::BufferUnderrunFree);
    if (mediaType == mtDVDR || mediaType == mtDVDRW || mediaType == mtDVDRWSequential ||
        mediaType == mtDVDRDL) {
        p[WP::TrackMode] = WP::DvdTrackMode;
        p[WP::WriteType] =
            underrunProtection ? WP::BufferUnderrunFree | WP::SessionAtOnce : WP::SessionAtOnce;
        p[WP::DataBlockType] = WP::Mode1Block;
        incremental = IncrementalDVD && mediaType != mtDVDRDL;
        if (incremental) {
            // Incremental with variable packets and the 16-block link; multi-session 11b keeps
            // the disc open after the border.
            p[WP::WriteType] = static_cast<std::uint8_t>((underrunProtection ? WP::BufferUnderrunFree : 0) |
                                                         WP::LinkSizeValid | WP::Packet);
            setMultiSession(!testWrite && !FinalizeDisc);
        }
    } else if (DVDQuirk) {
        p[WP::WriteType] = WP::BufferUnderrunFree | WP::TrackAtOnce;
        setMultiSession(!FinalizeDisc);
    }
    if ((Capabilities & capTestWrite) && testWrite)
        p[WP::WriteType] |= WP::TestWrite;
    else
        p[WP::WriteType] &= static_cast<std::uint8_t>(~WP::TestWrite);
    // Link size, host application code, session format and packet size; the pause stays.
    std::memset(p + WP::LinkSize, 0, WP::AudioPauseLength - WP::LinkSize);
    if (mediaType == mtDVDPlusR || incremental)
        p[WP::LinkSize] = 16;
    std::uint8_t select[mmc::ModeHeader::Length + WP::Length] = {};
    std::memcpy(select + mmc::ModeHeader::Length, p, WP::Length);
    return ModeSelect10(select, sizeof select);
}

} // namespace vemor
