// What the drive tells about its disc: TOC, disc and track information, configuration,
// capacities, and reading recorded sectors.

#include "drive/MmcReplies.h"
#include "vdrive/DriveImpl.h"

#include <algorithm>

namespace vemor::vdrive {

namespace {

std::int32_t Align16(std::int32_t lba) {
    return (lba + 15) / 16 * 16;
}

// A recorded unit: an ECC block of 16 on DVD, a cluster of 32 on BD.
std::int32_t AlignUnit(const Medium& m, std::int32_t lba) {
    return m.IsBD() ? (lba + 31) / 32 * 32 : Align16(lba);
}

// The border zone a DVD-R or DVD-RW in sequential recording leaves after a closed border before
// the next RZone: the border-out and the next border-in, larger after the first border. The size
// is the drive's own (a host reads the next writable address, it never computes it); this
// recorder takes 32 MiB after the first border and 6 MiB after later ones.
std::int32_t BorderZone(int closedSessions) {
    return closedSessions == 1 ? 16384 : 3072;
}

// Gaps a CD recorder leaves after a closed session before the next one's first track:
// lead-out (6750 blocks after the first session, 2250 after later ones), lead-in, pregap.
std::int32_t CdSessionGap(int closedSessions) {
    return (closedSessions == 1 ? 6750 : 2250) + 4500 + 150;
}

bool SessionOpen(const Medium& m) {
    return !m.sessions.empty() && !m.sessions.back().closed;
}

// Tracks as the TOC shows them: those of closed sessions; random-access discs show one track.
struct TocView {
    std::vector<TrackRec> tracks;
    std::int32_t leadOut = 0;
    int lastSession = 0;
};

TocView Toc(const Medium& m) {
    TocView v;
    if (m.IsRandomAccess()) {
        if (!m.formatted && m.randomExtent == 0)
            return v;
        TrackRec t;
        t.number = 1;
        t.session = 1;
        t.recorded = m.capacity;
        t.closed = true;
        v.tracks.push_back(t);
        v.leadOut = m.capacity;
        v.lastSession = 1;
        return v;
    }
    for (const auto& s : m.sessions)
        if (s.closed) {
            v.leadOut = s.leadOut;
            v.lastSession = s.number;
        }
    for (const auto& t : m.tracks)
        if (t.session <= v.lastSession)
            v.tracks.push_back(t);
    return v;
}

std::uint8_t AdrControl(const TrackRec& t) {
    return static_cast<std::uint8_t>(0x10 | (t.control & 0x0F));
}

} // namespace

// 97:27:00 on a 74-minute disc, 97:26:66 on an 80-minute one (ATIP minutes 90-99 count back from
// the start of the disc).
std::int32_t AtipLeadInStart(const Medium& m) {
    const bool is74 = m.capacity <= Cd74Capacity;
    return (97 * 60 + (is74 ? 27 : 26)) * 75 + (is74 ? 0 : 66) - 450150;
}

std::optional<NextTrack> VirtualDrive::Impl::Invisible(const Medium& m) const {
    if (m.Info().rom || m.finalized || m.IsRandomAccess())
        return std::nullopt;
    if (!m.tracks.empty() && !m.tracks.back().closed)
        return std::nullopt; // the open track is the one being written
    NextTrack n;
    n.number = static_cast<int>(m.tracks.size()) + 1;
    if (m.tracks.empty()) {
        n.session = 1;
    } else if (!SessionOpen(m)) {
        n.session = static_cast<int>(m.sessions.size()) + 1;
        std::int32_t leadOut = m.sessions.back().leadOut;
        if (m.IsCD()) {
            n.start = leadOut + CdSessionGap(m.ClosedSessions());
            n.pregap = 150;
        } else if (m.IsDvdMinusSequential()) {
            n.start = Align16(leadOut) + BorderZone(m.ClosedSessions());
        } else {
            n.start = AlignUnit(m, leadOut);
        }
    } else {
        n.session = m.sessions.back().number;
        std::int32_t end = m.tracks.back().End();
        if (m.IsCD()) {
            // Track at once: the drive itself writes the pregap of every later track, the
            // pause of page 05h for audio and 2 seconds for data.
            n.pregap = PageAudioMode() ? PagePause() : 150;
            n.start = end + n.pregap;
        } else {
            n.start = AlignUnit(m, end);
        }
    }
    n.free = m.capacity - n.start;
    if (n.free <= 0)
        return std::nullopt;
    return n;
}

void VirtualDrive::Impl::ReadCapacity(Cmd& c) {
    const Medium& m = Disc();
    std::int32_t last = 0;
    if (m.IsRandomAccess() || m.Info().rom)
        last = m.capacity - 1;
    else if (auto toc = Toc(m); !toc.tracks.empty())
        last = toc.leadOut - 1;
    std::vector<std::uint8_t> d(8, 0);
    Put32(&d[0], static_cast<std::uint32_t>(last));
    Put32(&d[4], 2048);
    c.Reply(d, 8);
}

void VirtualDrive::Impl::ReadFormatCapacities(Cmd& c) {
    const Medium& m = Disc();
    std::vector<std::uint8_t> d(12, 0);
    auto descriptor = [&](std::uint32_t blocks, std::uint8_t typeByte, std::uint32_t param) {
        std::size_t at = d.size();
        d.resize(at + 8);
        Put32(&d[at], blocks);
        d[at + 4] = typeByte;
        d[at + 5] = static_cast<std::uint8_t>(param >> 16);
        Put16(&d[at + 6], param & 0xFFFF);
    };
    Put32(&d[4], static_cast<std::uint32_t>(m.capacity));
    bool unformatted = (m.kind == MediumKind::DVDPlusRW || m.IsBD()) && !m.formatted;
    d[8] = unformatted ? 0x01 : 0x02;
    // A BD's whole user area, spares included, and the sizes its formats leave for data (a spare
    // size in clusters is the descriptor's parameter).
    const std::int32_t bdWhole = m.capacity + m.spares;
    auto bdSized = [&](std::uint8_t type, std::int32_t spares) {
        descriptor(static_cast<std::uint32_t>(bdWhole - spares), static_cast<std::uint8_t>(type << 2),
                   static_cast<std::uint32_t>(spares / 32));
    };
    Put16(&d[10], 2048);
    switch (m.kind) {
    case MediumKind::DVDPlusRW:
        descriptor(static_cast<std::uint32_t>(m.capacity), 0x26 << 2, 0);
        break;
    case MediumKind::DVDRAM:
        descriptor(static_cast<std::uint32_t>(m.capacity), 0x00, 2048);
        break;
    case MediumKind::DVDRW:
        descriptor(static_cast<std::uint32_t>(m.capacity), 0x00, 16);
        descriptor(static_cast<std::uint32_t>(m.capacity), 0x15 << 2, 16);
        break;
    case MediumKind::BDRE:
        bdSized(0x00, BdDefaultSpares(bdWhole));
        bdSized(0x30, BdDefaultSpares(bdWhole));
        bdSized(0x30, BdMaximumSpares(bdWhole));
        bdSized(0x30, BdMinimumSpares(bdWhole));
        bdSized(0x31, 0);
        break;
    case MediumKind::BDR:
        if (m.IsBlank() && !m.formatted) { // spares are set aside before the first write only
            bdSized(0x00, BdDefaultSpares(bdWhole));
            bdSized(0x32, BdDefaultSpares(bdWhole));
            bdSized(0x32, BdMaximumSpares(bdWhole));
            bdSized(0x32, BdMinimumSpares(bdWhole));
        }
        break;
    default:
        break;
    }
    d[3] = static_cast<std::uint8_t>(d.size() - 4);
    c.Reply(d, Get16(&c.cdb[7]));
}

void VirtualDrive::Impl::Read10(Cmd& c) {
    const Medium& m = Disc();
    auto lba = static_cast<std::int32_t>(Get32(&c.cdb[2]));
    std::uint32_t count = Get16(&c.cdb[7]);
    if (count == 0)
        return;
    if (lba < 0 || static_cast<std::int64_t>(lba) + count > m.capacity)
        LbaOutOfRange();
    // Every block must lie in the recorded part of a data track.
    std::vector<std::size_t> offsets(count, 0);
    if (!m.IsRandomAccess()) {
        for (std::uint32_t i = 0; i < count; ++i) {
            std::int32_t b = lba + static_cast<std::int32_t>(i);
            auto t = std::find_if(m.tracks.begin(), m.tracks.end(), [&](const TrackRec& t) {
                return b >= t.start && b < t.start + t.recorded;
            });
            if (t == m.tracks.end())
                LbaOutOfRange();
            if (t->audio)
                IllegalModeForTrack();
            offsets[i] = t->blockSize == 2332 ? 8 : 0;
        }
    }
    if (c.dir != DataDirection::In) {
        c.overrun = true;
        return;
    }
    // Only what fits the buffer is read; the rest is the overrun the host adapter reports.
    std::uint32_t fits =
        std::min<std::uint32_t>(count, static_cast<std::uint32_t>((c.buffer.size() + 2047) / 2048));
    // The blocks go straight into the host's buffer when they fit it whole (the usual case).
    const std::size_t bytes = static_cast<std::size_t>(fits) * 2048;
    std::vector<std::uint8_t> staging;
    if (c.buffer.size() < bytes)
        staging.resize(bytes);
    std::uint8_t* data = staging.empty() ? c.buffer.data() : staging.data();
    // Blocks whose data sits at the same place of their slots are read as one run, with one read.
    for (std::uint32_t i = 0, run = 0; i < fits; i += run) {
        for (run = 1; i + run < fits && offsets[i + run] == offsets[i];)
            ++run;
        if (!store->ReadSlots(m, lba + static_cast<std::int32_t>(i), static_cast<std::int32_t>(run),
                              offsets[i], 2048, data + static_cast<std::size_t>(i) * 2048))
            Fail(MediumError, 0x11, 0x00);
    }
    std::size_t n = std::min(bytes, c.buffer.size());
    if (!staging.empty())
        std::copy_n(staging.begin(), n, c.buffer.begin());
    c.transferred = static_cast<std::uint32_t>(n);
    c.overrun = static_cast<std::size_t>(count) * 2048 > c.buffer.size();
}

void VirtualDrive::Impl::ReadToc(Cmd& c) {
    const Medium& m = Disc();
    bool msf = c[1] & 0x02;
    int format = c[2] & 0x0F;
    if (format == 0 && (c[9] >> 6)) // the older place of the format field
        format = c[9] >> 6;
    std::vector<std::uint8_t> d(4, 0);
    if (format == 4) {
        if (!m.IsCD() || m.Info().rom)
            InvalidFieldInCdb();
        d.resize(28, 0);
        const std::int32_t leadIn = AtipLeadInStart(m) + 450150;
        d[4] = 0xD2;
        d[6] = static_cast<std::uint8_t>(0x80 | (m.kind == MediumKind::CDRW ? 0x40 : 0));
        d[8] = static_cast<std::uint8_t>(leadIn / 4500);
        d[9] = static_cast<std::uint8_t>(leadIn / 75 % 60);
        d[10] = static_cast<std::uint8_t>(leadIn % 75);
        PutAddress(&d[11], m.capacity, true); // bytes 12..14: last possible lead-out start
        d[11] = 0;
    } else if (format == 0 || format == 1) {
        TocView toc = Toc(m);
        if (toc.tracks.empty())
            InvalidFieldInCdb(); // a blank disc has no table of contents
        d[2] = 1;
        if (format == 1) {
            d[3] = static_cast<std::uint8_t>(toc.lastSession);
            auto first = std::find_if(toc.tracks.begin(), toc.tracks.end(),
                                      [&](const TrackRec& t) { return t.session == toc.lastSession; });
            d.resize(12, 0);
            d[2] = 1;
            d[5] = AdrControl(*first);
            d[6] = static_cast<std::uint8_t>(first->number);
            PutAddress(&d[8], first->start, msf);
        } else {
            int startTrack = c[6];
            d[3] = static_cast<std::uint8_t>(toc.tracks.back().number);
            if (startTrack > toc.tracks.back().number && startTrack != 0xAA)
                InvalidFieldInCdb();
            auto add = [&](std::uint8_t adrControl, std::uint8_t number, std::int32_t lba) {
                std::size_t at = d.size();
                d.resize(at + 8, 0);
                d[at + 1] = adrControl;
                d[at + 2] = number;
                PutAddress(&d[at + 4], lba, msf);
            };
            if (startTrack != 0xAA)
                for (const auto& t : toc.tracks)
                    if (t.number >= startTrack)
                        add(AdrControl(t), static_cast<std::uint8_t>(t.number), t.start);
            add(AdrControl(toc.tracks.back()), 0xAA, toc.leadOut);
        }
    } else if (format == 5) {
        // The CD-TEXT packs exactly as they were written, CRCs included; none: the header alone.
        if (!m.IsCD())
            InvalidFieldInCdb();
        d.insert(d.end(), m.cdText.begin(), m.cdText.end());
    } else {
        InvalidFieldInCdb();
    }
    Put16(&d[0], static_cast<std::uint32_t>(d.size() - 2));
    c.Reply(d, Get16(&c.cdb[7]));
}

namespace {

struct Feature {
    std::uint16_t code;
    bool current;
    std::uint8_t version;
    std::vector<std::uint8_t> data;
};

} // namespace

void VirtualDrive::Impl::GetConfiguration(Cmd& c) {
    int rt = c[1] & 0x03;
    if (rt == 3)
        InvalidFieldInCdb();
    std::uint16_t startFeature = Get16(&c.cdb[2]);
    const Medium* m = trayOpen || !medium ? nullptr : &*medium;
    std::uint16_t profile = m ? m->Profile() : 0;
    MediumKind kind = m ? m->kind : MediumKind::CDROM;
    bool cd = m && m->IsCD(), dvd = m && !m->IsCD();
    bool random = m && m->IsRandomAccess();
    bool sequentialCd = cd && !m->Info().rom;
    bool sequentialDvdMinus = m && m->IsDvdMinusSequential();
    bool bd = m && m->IsBD();
    bool plusR = m && (kind == MediumKind::DVDPlusR || kind == MediumKind::DVDPlusRDL);
    // A DVD-RW blanked minimally takes disc at once only, until a full blank.
    bool incremental = sequentialCd || (sequentialDvdMinus && !m->minimalBlank);
    bool formattable =
        m && (kind == MediumKind::DVDPlusRW || kind == MediumKind::DVDRAM || kind == MediumKind::DVDRW ||
              kind == MediumKind::BDRE || (kind == MediumKind::BDR && m->IsBlank() && !m->formatted));
    const std::uint8_t blocking = bd ? 32 : dvd ? 16 : 1;

    std::vector<std::uint8_t> profiles;
    for (std::uint16_t p : {0x0043, 0x0041, 0x002B, 0x0015, 0x0012, 0x0011, 0x0014, 0x0013, 0x001B, 0x001A,
                            0x0010, 0x000A, 0x0009, 0x0008}) {
        profiles.push_back(static_cast<std::uint8_t>(p >> 8));
        profiles.push_back(static_cast<std::uint8_t>(p));
        profiles.push_back(p == profile ? 1 : 0);
        profiles.push_back(0);
    }
    // BD Read and BD Write: class 0 of BD-RE, BD-R and (reading) BD-ROM, version 2 and below.
    const std::vector<std::uint8_t> bdRead{0, 0, 0, 0, 0, 0x06, 0, 0,    0, 0, 0, 0, 0, 0x06,
                                           0, 0, 0, 0, 0, 0,    0, 0x06, 0, 0, 0, 0, 0, 0};
    const std::vector<std::uint8_t> bdWrite{0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0, 0, 0};
    std::vector<Feature> features{
        {0x0000, true, 0, profiles},
        {0x0001, true, 1, {0, 0, 0, 1, 0, 0, 0, 0}},
        {0x0003, true, 0, {static_cast<std::uint8_t>(0x29 | (preventRemoval ? 0x02 : 0)), 0, 0, 0}},
        {0x0010, m != nullptr, 0, {0, 0, 0x08, 0x00, 0, blocking, 0, 0}},
        {0x001E, cd, 2, {0, 0, 0, 0}},
        {0x001F, dvd && !bd, 1, {0, 0, 0, 0}},
        {0x0020, random, 0, {0, 0, 0, 0, 0, 0, 0x08, 0, 0, blocking, 0, 0}},
        {0x0021, incremental, 1, {0x25, 0x01, 0x01, 1, static_cast<std::uint8_t>(dvd ? 16 : 7), 0, 0, 0}},
        // Formattable; on BD, byte 0 bit 3: a BD-RE formats without spare areas too.
        {0x0023,
         formattable,
         0,
         {static_cast<std::uint8_t>(kind == MediumKind::BDRE ? 0x08 : 0), 0, 0, 0, 0, 0, 0, 0}},
        {0x0026, m && kind == MediumKind::DVDRW && m->formatted, 0, {}},
        {0x002A, m && kind == MediumKind::DVDPlusRW, 0, {0x01, 0, 0, 0}},
        {0x002B, plusR, 0, {0x01, 0, 0, 0}},
        {0x002D, sequentialCd, 2, {0x46, 0, 0x25, 0x01}},
        // CD Mastering: session at once, test write, rewritables, no underruns; the R-W bit (user
        // R-W sub-channel data, which the CD-TEXT packs of the lead-in are) on a drive that
        // writes CD-TEXT.
        {0x002E,
         sequentialCd,
         0,
         {static_cast<std::uint8_t>(0x66 | (config->cdText ? 0x01 : 0)), 0x00, 0x08, 0x00}},
        // Disc at once: buffer underrun protection, test write, DVD-RW, DVD-R DL.
        {0x002F, sequentialDvdMinus, 1, {0x4E, 0, 0, 0}},
        {0x0038, m && kind == MediumKind::BDR && m->pseudoOverwrite, 0, {0, 0, 0, 0}},
        {0x003B, m && kind == MediumKind::DVDPlusRDL, 0, {0x01, 0, 0, 0}},
        {0x0040, bd, 1, bdRead},
        {0x0041, m && (kind == MediumKind::BDR || kind == MediumKind::BDRE), 2, bdWrite},
        {0x0107, true, 3, {0x0B, 0, 0, 0}},
    };
    if (m)
        Put32(&features[6].data[0], static_cast<std::uint32_t>(m->capacity - 1));

    namespace FD = mmc::FeatureDescriptor;
    std::vector<std::uint8_t> d(mmc::Configuration::HeaderLength, 0);
    Put16(&d[mmc::Configuration::CurrentProfile], profile);
    for (const auto& f : features) {
        bool wanted = rt == 2 ? f.code == startFeature : f.code >= startFeature && (rt == 0 || f.current);
        if (!wanted)
            continue;
        d.push_back(static_cast<std::uint8_t>(f.code >> 8));
        d.push_back(static_cast<std::uint8_t>(f.code));
        bool persistent = f.code == 0x0000 || f.code == 0x0001 || f.code == 0x0003 || f.code == 0x0107;
        d.push_back(static_cast<std::uint8_t>(f.version << FD::VersionShift |
                                              (persistent ? FD::Persistent : 0) |
                                              (f.current ? FD::Current : 0)));
        d.push_back(static_cast<std::uint8_t>(f.data.size()));
        d.insert(d.end(), f.data.begin(), f.data.end());
    }
    Put32(&d[mmc::Configuration::DataLength], static_cast<std::uint32_t>(d.size() - 4));
    c.Reply(d, Get16(&c.cdb[7]));
}

void VirtualDrive::Impl::ReadDiscInformation(Cmd& c) {
    const Medium& m = Disc();
    if (c[1] & 0x07) // only standard disc information
        InvalidFieldInCdb();
    namespace DI = mmc::DiscInformation;
    std::vector<std::uint8_t> d(DI::Length, 0);
    Put16(&d[0], DI::Length - 2);
    int status, lastState;
    int sessions = static_cast<int>(m.sessions.size());
    int firstInLast = 1, lastInLast = 1;
    auto next = Invisible(m);
    if (m.IsRandomAccess() || m.Info().rom) {
        status = m.IsRandomAccess() && !m.formatted && m.randomExtent == 0 ? 0 : 2;
        lastState = status == 0 ? 0 : 3;
        sessions = 1;
    } else if (m.finalized) {
        status = 2;
        lastState = 3;
        firstInLast = std::find_if(m.tracks.begin(), m.tracks.end(), [&](const TrackRec& t) {
                          return t.session == sessions;
                      })->number;
        lastInLast = m.tracks.back().number;
    } else if (m.tracks.empty()) {
        status = 0;
        lastState = 0;
        sessions = 1;
    } else {
        status = 1;
        if (SessionOpen(m)) {
            lastState = 1;
            firstInLast = std::find_if(m.tracks.begin(), m.tracks.end(), [&](const TrackRec& t) {
                              return t.session == sessions;
                          })->number;
            lastInLast = next ? next->number : m.tracks.back().number;
        } else {
            lastState = 0; // the empty session that follows
            sessions += 1;
            firstInLast = lastInLast = next ? next->number : m.tracks.back().number + 1;
        }
    }
    d[DI::Status] = static_cast<std::uint8_t>((m.Info().erasable ? DI::Erasable : 0) |
                                              lastState << DI::LastSessionStateShift | status);
    d[DI::FirstTrack] = 1;
    d[DI::SessionsLow] = static_cast<std::uint8_t>(sessions);
    d[DI::FirstTrackInLastSession] = static_cast<std::uint8_t>(firstInLast);
    d[DI::LastTrackInLastSession] = static_cast<std::uint8_t>(lastInLast);
    d[DI::ValidityFlags] = 0x20; // unrestricted use
    // Disc type: the session format the first session was closed with.
    d[DI::DiscType] = !m.IsCD()                                          ? 0xFF
                      : m.sessions.empty() || !m.sessions.front().closed ? 0x00
                                                                         : m.sessions.front().format;
    d[DI::SessionsHigh] = static_cast<std::uint8_t>(sessions >> 8);
    if (status == 2) {
        Put32(&d[DI::LastLeadInStart], 0xFFFFFFFF);
        Put32(&d[DI::LastLeadOutStart], 0xFFFFFFFF);
    } else if (m.IsCD()) {
        // Start of the next lead-in and the last possible lead-out start, as MSF.
        std::int32_t leadIn = -11634; // ATIP lead-in start of a blank disc, 97:26:66
        if (!m.sessions.empty() && m.sessions.back().closed)
            leadIn = m.sessions.back().leadOut + (m.ClosedSessions() == 1 ? 6750 : 2250);
        PutAddress(&d[DI::LastLeadInStart], leadIn, true);
        PutAddress(&d[DI::LastLeadOutStart], m.capacity, true);
    } else {
        Put32(&d[DI::LastLeadOutStart], static_cast<std::uint32_t>(m.capacity));
    }
    c.Reply(d, Get16(&c.cdb[7]));
}

void VirtualDrive::Impl::ReadTrackInformation(Cmd& c) {
    const Medium& m = Disc();
    int addressType = c[1] & 0x03;
    std::uint32_t address = Get32(&c.cdb[2]);
    auto next = Invisible(m);
    TrackRec t;
    bool invisible = false;

    if (m.IsRandomAccess()) {
        if (!(addressType == 1 && (address == 1 || address == 0xFF)) &&
            !(addressType == 0 && address < static_cast<std::uint32_t>(m.capacity)) &&
            !(addressType == 2 && address == 1))
            InvalidFieldInCdb();
        t.number = 1;
        t.session = 1;
        t.recorded = m.capacity;
    } else {
        const TrackRec* found = nullptr;
        if (addressType == 1) {
            // DVD-R and BD-R name their tracks by number only: the invisible one too.
            if (address == 0xFF && (m.IsDvdMinusSequential() || m.kind == MediumKind::BDR))
                InvalidFieldInCdb();
            if (address == 0xFF && !next)
                found = !m.tracks.empty() && !m.tracks.back().closed ? &m.tracks.back() : nullptr;
            else if (address >= 1 && address <= m.tracks.size())
                found = &m.tracks[address - 1];
            invisible =
                !found && next && (address == 0xFF || address == static_cast<std::uint32_t>(next->number));
        } else if (addressType == 0) {
            auto lba = static_cast<std::int32_t>(address);
            for (const auto& tr : m.tracks)
                if (lba >= tr.start - tr.pregap && lba < tr.End())
                    found = &tr;
            invisible = !found && next && lba >= next->start - next->pregap && lba < m.capacity;
        } else if (addressType == 2) {
            for (const auto& tr : m.tracks)
                if (tr.session == static_cast<int>(address) && !found)
                    found = &tr;
            invisible = !found && next && static_cast<int>(address) == next->session;
        } else {
            InvalidFieldInCdb();
        }
        if (!found && !invisible)
            InvalidFieldInCdb();
        if (found)
            t = *found;
    }

    namespace TI = mmc::TrackInformation;
    std::vector<std::uint8_t> d(TI::Length, 0);
    Put16(&d[0], TI::Length - 2);
    std::int32_t nwa = 0, free = 0, size = 0, lastRecorded = 0;
    bool nwaValid = false;
    if (invisible) {
        d[TI::TrackNumber] = static_cast<std::uint8_t>(next->number);
        d[TI::SessionNumber] = static_cast<std::uint8_t>(next->session);
        d[TI::TrackMode] = PageAudioMode() && m.IsCD() ? 0x00 : 0x04;
        d[TI::DataMode] = TI::Blank | 0x0F; // data mode unknown
        Put32(&d[TI::Start], static_cast<std::uint32_t>(next->start));
        nwa = next->start;
        nwaValid = true;
        free = size = next->free;
    } else {
        d[TI::TrackNumber] = static_cast<std::uint8_t>(t.number);
        d[TI::SessionNumber] = static_cast<std::uint8_t>(t.session);
        d[TI::TrackMode] = t.control & 0x0F;
        d[TI::DataMode] =
            static_cast<std::uint8_t>((t.reserved ? TI::Reserved : 0) | (t.recorded == 0 ? TI::Blank : 0) |
                                      (t.audio ? 0x0F : t.dataMode));
        Put32(&d[TI::Start], static_cast<std::uint32_t>(t.start));
        size = t.Length();
        lastRecorded = t.start + t.recorded - 1;
        if (m.IsRandomAccess()) {
            nwaValid = true;
            free = m.capacity;
        } else if (!t.closed) {
            nwaValid = true;
            nwa = t.start + t.recorded;
            free = (t.reserved ? t.reserved : m.capacity - t.start) - t.recorded;
            size = t.reserved ? t.reserved : t.recorded + free;
        }
    }
    d[TI::Flags] = static_cast<std::uint8_t>((lastRecorded > 0 ? TI::LastRecordedValid : 0) |
                                             (nwaValid ? TI::NextWritableValid : 0));
    Put32(&d[TI::NextWritable], static_cast<std::uint32_t>(nwa));
    Put32(&d[TI::FreeBlocks], static_cast<std::uint32_t>(free));
    Put32(&d[TI::PacketSize], m.IsCD() ? 0 : m.IsBD() ? 32 : 16);
    Put32(&d[TI::Size], static_cast<std::uint32_t>(size));
    Put32(&d[TI::LastRecorded], static_cast<std::uint32_t>(std::max(lastRecorded, 0)));
    c.Reply(d, Get16(&c.cdb[7]));
}

namespace {

// DVD book types of the physical format information: DVD-ROM 0, DVD-RAM 1, DVD-R 2, DVD-RW 3,
// DVD+RW 9, DVD+R Ah, DVD+R DL Eh.
std::uint8_t BookType(MediumKind kind) {
    switch (kind) {
    case MediumKind::DVDRAM:
        return 0x1;
    case MediumKind::DVDR:
    case MediumKind::DVDRDL:
        return 0x2;
    case MediumKind::DVDRW:
        return 0x3;
    case MediumKind::DVDPlusRW:
        return 0x9;
    case MediumKind::DVDPlusR:
        return 0xA;
    case MediumKind::DVDPlusRDL:
        return 0xE;
    default:
        return 0x0;
    }
}

// Physical sector number of LBA 0 on a DVD.
constexpr std::uint32_t DvdFirstPsn = 0x30000;

} // namespace

// READ DISC STRUCTURE: the DVD's physical format (with the end of layer 0 on double-layer discs),
// the layer boundary of a DVD+R DL, the spare areas of a BD, and the list of what is offered.
void VirtualDrive::Impl::ReadDiscStructure(Cmd& c) {
    const Medium& m = Disc();
    const int mediaType = c[1] & 0x0F;
    const std::uint8_t format = c[7];
    const bool dl = m.kind == MediumKind::DVDPlusRDL || m.kind == MediumKind::DVDRDL;
    if (mediaType > 1 || m.IsCD() || (mediaType == 1) != m.IsBD())
        Fail(IllegalRequest, 0x30, 0x02); // cannot read the medium: incompatible format
    struct Offer {
        std::uint8_t format;
        std::uint16_t length; // reply bytes after the 4-byte header
    };
    std::vector<Offer> offers;
    if (m.IsBD()) {
        offers.push_back({0x0A, 12});
    } else {
        offers.push_back({0x00, 2048});
        if (m.IsDvdMinusSequential() || m.kind == MediumKind::DVDRW)
            offers.push_back({0x10, 2048});
        if (m.kind == MediumKind::DVDPlusRDL)
            offers.push_back({0x20, 8});
    }
    offers.push_back({0xFF, static_cast<std::uint16_t>(4 * (offers.size() + 1))});
    auto offer =
        std::find_if(offers.begin(), offers.end(), [&](const Offer& o) { return o.format == format; });
    if (offer == offers.end())
        InvalidFieldInCdb();
    if (c[6] != 0 && !(dl && c[6] == 1 && (format == 0x00 || format == 0x10)))
        InvalidFieldInCdb(); // no such layer
    std::vector<std::uint8_t> d(4 + offer->length, 0);
    Put16(&d[0], static_cast<std::uint32_t>(d.size() - 2));
    std::uint8_t* p = &d[4];
    switch (format) {
    case 0x00:
    case 0x10: {
        p[0] = static_cast<std::uint8_t>(BookType(m.kind) << 4 | (dl ? 1 : 5));
        p[1] = 0x0F; // 120 mm, no maximum rate given
        // Number of layers less one in bits 6-5; opposite track path on double-layer discs.
        p[2] = static_cast<std::uint8_t>((dl ? 0x20 | 0x10 : 0) | (m.Info().rom ? 0x01 : 0x02));
        Put32(&p[4], DvdFirstPsn);
        const std::int32_t layer0 = dl ? m.LayerZeroCapacity() : m.capacity;
        const std::uint32_t layer0End = DvdFirstPsn + static_cast<std::uint32_t>(layer0) - 1;
        // An opposite track path runs back out on layer 1: its end is the complement of where
        // layer 1 stops.
        Put32(&p[8], dl ? (~(DvdFirstPsn + static_cast<std::uint32_t>(m.capacity - layer0) - 1)) & 0xFFFFFF
                        : layer0End);
        Put32(&p[12], layer0End);
        break;
    }
    case 0x20:
        p[0] = m.IsBlank() ? 0x00 : 0x80; // fixed once recording began
        Put32(&p[4], static_cast<std::uint32_t>(m.LayerZeroCapacity()));
        break;
    case 0x0A:
        Put32(&p[0], static_cast<std::uint32_t>(m.spares)); // no defects: every spare block free
        Put32(&p[4], static_cast<std::uint32_t>(m.spares));
        break;
    case 0xFF:
        for (std::size_t i = 0; i < offers.size(); ++i) {
            p[4 * i] = offers[i].format;
            p[4 * i + 1] =
                static_cast<std::uint8_t>(0x40 | (offers[i].format == 0x20 ? 0x80 : 0)); // RDS, SDS
            Put16(&p[4 * i + 2], offers[i].length + 2u);
        }
        break;
    }
    c.Reply(d, Get16(&c.cdb[8]));
}

} // namespace vemor::vdrive
