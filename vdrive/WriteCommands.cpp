// Recording: WRITE (10) under the rules a recorder enforces, closing tracks and sessions,
// reservations, session at once from a cue sheet, blanking and formatting.

#include "drive/CdText.h"
#include "vdrive/DriveImpl.h"

#include <algorithm>
#include <cctype>

namespace vemor::vdrive {

namespace {

bool IsDvdMinusSequential(const Medium& m) {
    return m.IsDvdMinusSequential();
}

// Blocks of `size` bytes go into the disc's slots, all of a transfer with one write call (2048-byte
// data blocks on a CD keep 2352-byte slots). The block at the fault switch's corrupt_lba goes onto
// the disc with every byte inverted, as a sector the medium lost after the drive reported it written.
void StoreBlocks(const DiscStore& store, const Medium& m, std::int32_t lba,
                 std::span<const std::uint8_t> data, int size, const FaultConfig& faults) {
    auto count = static_cast<std::int32_t>(data.size() / static_cast<std::size_t>(size));
    std::vector<std::uint8_t> damaged;
    if (faults.corruptLba && *faults.corruptLba >= lba &&
        *faults.corruptLba < static_cast<std::int64_t>(lba) + count) {
        damaged.assign(data.begin(), data.end());
        const auto at = static_cast<std::size_t>(*faults.corruptLba - lba) * static_cast<std::size_t>(size);
        for (std::size_t i = at; i < at + static_cast<std::size_t>(size); ++i)
            damaged[i] = static_cast<std::uint8_t>(~damaged[i]);
        data = damaged;
    }
    if (!store.WriteSlots(m, lba, count, static_cast<std::size_t>(size), data.data()))
        Fail(MediumError, 0x0C, 0x00); // the sector file could not take them
}

} // namespace

void VirtualDrive::Impl::Write10(Cmd& c) {
    Medium& m = Disc();
    auto lba = static_cast<std::int32_t>(Get32(&c.cdb[2]));
    std::uint32_t blocks = Get16(&c.cdb[7]);
    if (m.Info().rom)
        IncompatibleFormat();
    if (blocks == 0)
        return;
    const auto& faults = config->faults;
    if (faults.failWriteLba && *faults.failWriteLba >= lba &&
        static_cast<std::int64_t>(*faults.failWriteLba) < static_cast<std::int64_t>(lba) + blocks)
        Fail(faults.failKey, faults.failAsc, faults.failAscq);
    MakeRoomInBuffer(m, static_cast<std::size_t>(blocks) * 2048);
    if (config->faults.bufferFullWrites > 0) {
        // The switch answers each of the next writes once as a full buffer would.
        if (!bufferFullAnswered) {
            bufferFullAnswered = true;
            Fail(NotReady, 0x04, 0x08);
        }
        bufferFullAnswered = false;
        --config->faults.bufferFullWrites;
    }

    if (cue)
        WriteSessionAtOnce(c, m, lba, blocks);
    else if (m.IsRandomAccess())
        WriteRandom(c, m, lba, blocks);
    else
        WriteTrackAtOnce(c, m, lba, blocks);
    bufferLevel += static_cast<double>(blocks) * 2048;
    if (faults.writeSpeedKBs > 0)
        clock->Sleep(std::chrono::microseconds(static_cast<std::int64_t>(blocks) * 2048 * 1000 /
                                               faults.writeSpeedKBs));
}

void VirtualDrive::Impl::WriteRandom(Cmd& c, Medium& m, std::int32_t lba, std::uint32_t blocks) {
    if (m.kind == MediumKind::BDRE && !m.formatted)
        Fail(IllegalRequest, 0x30, 0x10); // medium not formatted
    if (m.IsBD() && PageTestWrite())
        IllegalModeForTrack(); // a BD has no simulation
    if (lba < 0 || static_cast<std::int64_t>(lba) + blocks > m.capacity)
        LbaOutOfRange();
    // Restricted overwrite: the drive writes whole ECC blocks of 16 sectors only.
    if (m.kind == MediumKind::DVDRW && (lba % 16 != 0 || blocks % 16 != 0))
        InvalidAddressForWrite();
    auto data = c.Take(static_cast<std::size_t>(blocks) * 2048);
    StoreBlocks(*store, m, lba, data, 2048, config->faults);
    m.randomExtent = std::max(m.randomExtent, lba + static_cast<std::int32_t>(blocks));
    m.formatted = m.formatted || m.kind == MediumKind::DVDPlusRW; // writing starts the background format
    unsavedBlocks += blocks;
    dirty = true;
}

void VirtualDrive::Impl::WriteTrackAtOnce(Cmd& c, Medium& m, std::int32_t lba, std::uint32_t blocks) {
    if (m.finalized)
        InvalidAddressForWrite();
    namespace WP = mmc::WriteParameters;
    int writeType = PageWriteType();
    bool dvdMinus = IsDvdMinusSequential(m);
    TrackRec* open = m.OpenTrack();
    if (m.IsCD()) {
        if (writeType == WP::SessionAtOnce)
            CommandSequenceError(); // session at once needs its cue sheet first
        if (writeType != WP::TrackAtOnce)
            IllegalModeForTrack();
    } else if (m.IsBD() && PageTestWrite()) {
        IllegalModeForTrack(); // a BD has no simulation
    } else if (dvdMinus) {
        if (writeType == WP::TrackAtOnce)
            IllegalModeForTrack();
        // Incremental recording: not on a DVD-RW blanked minimally (only disc at once there),
        // and fixed packets are the 16-block ECC blocks the disc records.
        if (writeType == WP::Packet) {
            if (m.minimalBlank)
                IllegalModeForTrack();
            const bool fixed = page05[WP::TrackMode] & WP::FixedPacket;
            if (fixed && (Get32(&page05[WP::PacketSize]) != 16 || blocks % 16 != 0))
                IllegalModeForTrack();
        }
        if (writeType == WP::SessionAtOnce && !(open && open->reserved) &&
            !(PageTestWrite() && simulatedReserve))
            CommandSequenceError(); // disc at once writes into a reserved track
    }

    bool audio = false;
    int blockSize = 2048, dataMode = 1;
    if (m.IsCD()) {
        int blockType = PageBlockType();
        audio = PageAudioMode();
        if (audio && blockType == WP::RawBlock)
            blockSize = 2352;
        else if (!audio && (blockType == WP::Mode1Block || blockType == WP::Mode2Form1Block))
            dataMode = blockType == WP::Mode1Block ? 1 : 2;
        else if (!audio && blockType == WP::Mode2MixedBlock) {
            blockSize = 2332;
            dataMode = 2;
        } else
            IllegalModeForTrack();
    }
    bool test = PageTestWrite() && !m.IsPlusSequential();

    std::optional<NextTrack> next;
    std::int32_t expected;
    if (open) {
        expected = open->start + open->recorded;
    } else {
        next = Invisible(m);
        if (!next)
            InvalidAddressForWrite();
        expected = next->start;
    }
    if (test && simulatedNext)
        expected = *simulatedNext;
    if (lba != expected)
        InvalidAddressForWrite();
    std::int64_t end = static_cast<std::int64_t>(lba) + blocks;
    if (open && open->reserved && end > open->start + open->reserved)
        Fail(IllegalRequest, 0x63, 0x00); // past the end of the reserved track
    if (test && simulatedReserve && end > *simulatedReserve)
        Fail(IllegalRequest, 0x63, 0x00);
    if (end > m.capacity)
        LbaOutOfRange();
    if (open && (open->audio != audio || (open->recorded > 0 && open->blockSize != blockSize)))
        IllegalModeForTrack();

    auto data = c.Take(static_cast<std::size_t>(blocks) * static_cast<std::size_t>(blockSize));
    if (test) { // the laser stays off: the drive only follows the addresses
        simulatedNext = static_cast<std::int32_t>(end);
        return;
    }
    // The blocks first: a write the sector file refuses leaves no track behind.
    StoreBlocks(*store, m, lba, data, blockSize, config->faults);
    if (!open) {
        if (m.sessions.empty() || m.sessions.back().closed)
            m.sessions.push_back({next->session, false, 0, 0});
        TrackRec t;
        t.number = next->number;
        t.session = next->session;
        t.start = next->start;
        t.pregap = next->pregap;
        m.tracks.push_back(t);
        open = &m.tracks.back();
    }
    // The first blocks of a track (a reserved one included) are recorded at once.
    trackOpened = trackOpened || open->recorded == 0;
    open->audio = audio;
    open->dataMode = dataMode;
    open->blockSize = blockSize;
    open->control = static_cast<std::uint8_t>((audio ? 0 : 4) | (PageCopy() ? 2 : 0));
    open->recorded += static_cast<std::int32_t>(blocks);
    unsavedBlocks += blocks;
    dirty = true;
}

void VirtualDrive::Impl::CloseOpenTrack(Medium& m) {
    TrackRec* open = m.OpenTrack();
    if (!open)
        return;
    if (open->reserved > open->recorded)
        Fail(IllegalRequest, 0x72, 0x04); // empty or partially written reserved track
    if (m.IsCD() && open->recorded < MinimumCdTrack)
        Fail(IllegalRequest, 0x72, 0x03); // a CD track holds at least 4 seconds
    open->closed = true;
    dirty = true;
}

void VirtualDrive::Impl::CloseSession(Medium& m, bool finalize) {
    CloseOpenTrack(m);
    if (SessionRec* s = m.OpenSession()) {
        s->closed = true;
        s->leadOut = m.tracks.back().End();
        s->format = m.IsCD() ? PageSessionFormat() : 0;
    }
    // A disc without room for one more session is closed for good, and so is a DVD+R DL with
    // fewer than 65 ECC blocks left or with its last possible session (127; 126 when the host
    // moved the layer break).
    const auto next = Invisible(m);
    const bool plusDlFull =
        m.kind == MediumKind::DVDPlusRDL &&
        ((next && next->free < 65 * 16) || m.ClosedSessions() >= (m.layerZero > 0 ? 126 : 127));
    m.finalized = finalize || !next || plusDlFull;
    cue.reset();
    dirty = true;
}

void VirtualDrive::Impl::SynchronizeCache(Cmd& c) {
    Medium& m = Disc();
    if (cue && cue->next != cue->firstLba)
        CommandSequenceError(); // a session at once write stopped half-way
    const bool immediate = c[1] & 0x02;
    if (PageTestWrite() && simulatedReserve) { // a simulated disc at once write ends here
        if (simulatedNext && *simulatedNext != *simulatedReserve)
            Fail(IllegalRequest, 0x72, 0x04);
        simulatedReserve.reset();
    }
    simulatedNext.reset();
    TrackRec* open = m.OpenTrack();
    if (open && m.IsCD() && PageWriteType() == mmc::WriteParameters::TrackAtOnce && open->recorded > 0) {
        CloseOpenTrack(m); // track at once: flushing ends the track
    } else if (open && IsDvdMinusSequential(m) && PageWriteType() == mmc::WriteParameters::SessionAtOnce &&
               open->reserved) {
        CloseSession(m, true); // disc at once: the drive writes the lead-out and the disc is done
    }
    FinishFlush(immediate);
}

void VirtualDrive::Impl::CloseTrackSession(Cmd& c) {
    Medium& m = Disc();
    int function = c[2] & 0x07;
    std::uint16_t track = Get16(&c.cdb[4]);
    if (m.Info().rom)
        IncompatibleFormat();
    if (function != 1 && function != 2 && function != 5 && function != 6)
        InvalidFieldInCdb();
    const bool immediate = c[1] & 0x01;
    if (m.kind == MediumKind::BDRE)
        InvalidFieldInCdb(); // a BD-RE has nothing to close
    if (m.IsRandomAccess()) {
        FinishFlush(immediate);
        return; // nothing to close on a rewritable DVD; the background format just stops
    }
    // Finalising with the DVD+R close functions; a BD-R takes the last of them only.
    if ((function == 5 || function == 6) && !m.IsPlusSequential())
        InvalidFieldInCdb();
    if (function == 5 && m.kind == MediumKind::BDR)
        InvalidFieldInCdb();
    if (PageTestWrite() && !m.IsPlusSequential()) {
        simulatedNext.reset();
        simulatedReserve.reset();
        FinishFlush(immediate);
        return;
    }
    CloseWith(c, m, function, track);
    FinishFlush(immediate);
}

void VirtualDrive::Impl::CloseWith(Cmd&, Medium& m, int function, std::uint16_t track) {
    const bool dvdMinus = IsDvdMinusSequential(m);
    if (function == 1) {
        TrackRec* open = m.OpenTrack();
        // DVD-R and DVD-RW close the track (RZone) named by its number; FFh names none there.
        if (dvdMinus && (track == 0 || track == 0xFF))
            InvalidFieldInCdb();
        if (open && track != 0xFF && track != open->number)
            InvalidFieldInCdb();
        if (!open && track != 0xFF && (track == 0 || track > m.tracks.size()))
            InvalidFieldInCdb();
        // A reserved RZone closed before it was written to its end is padded up to its end.
        if (dvdMinus && open && open->reserved > open->recorded) {
            open->recorded = open->reserved; // the padding reads as zeros, as never-written slots do
            dirty = true;
        }
        CloseOpenTrack(m);
        return;
    }
    if (m.finalized)
        CommandSequenceError();
    if (function == 5 || function == 6) {
        CloseSession(m, true);
        return;
    }
    // Pseudo-overwrite keeps a BD-R one growing session: it has no session to close.
    if (m.kind == MediumKind::BDR && m.pseudoOverwrite)
        InvalidFieldInCdb();
    // A DVD-R border closes only complete RZones: an open one is closed first (CLOSE TRACK).
    if (const TrackRec* open = m.OpenTrack(); dvdMinus && open) {
        if (!open->reserved)
            Fail(IllegalRequest, 0x72, 0x03);
        if (open->recorded < open->reserved)
            Fail(IllegalRequest, 0x72, 0x04);
    }
    if (!m.OpenSession()) {
        if (m.tracks.empty())
            Fail(IllegalRequest, 0x2C, 0x04); // nothing to close
        // An appendable disc whose new session is empty: closing it finalises the disc unless
        // the page asks for one more session.
        if (PageMultiSession() != 3 && !m.IsPlusSequential()) {
            m.finalized = true;
            dirty = true;
        }
        return;
    }
    // A disc written at once holds one session: closing it closes the disc.
    // A DVD-R DL in sequential recording has no second session either.
    const bool atOnce = dvdMinus && PageWriteType() == mmc::WriteParameters::SessionAtOnce;
    bool finalize =
        m.IsPlusSequential() ? false : PageMultiSession() != 3 || atOnce || m.kind == MediumKind::DVDRDL;
    CloseSession(m, finalize);
}

void VirtualDrive::Impl::ReserveTrack(Cmd& c) {
    Medium& m = Disc();
    if (c[1] & 0x01) // reservation by address is not offered
        InvalidFieldInCdb();
    if (m.Info().rom || m.IsRandomAccess())
        IncompatibleFormat();
    std::uint32_t size = Get32(&c.cdb[5]);
    auto next = Invisible(m);
    if (!next)
        CommandSequenceError(); // a track is still open, or the disc is closed
    if (size == 0 || size > static_cast<std::uint32_t>(next->free))
        InvalidFieldInCdb();
    if (PageTestWrite() && !m.IsPlusSequential()) {
        // A test write leaves the disc as it is: the reservation is only followed.
        simulatedReserve = next->start + static_cast<std::int32_t>(size);
        return;
    }
    if (m.sessions.empty() || m.sessions.back().closed)
        m.sessions.push_back({next->session, false, 0, 0});
    TrackRec t;
    t.number = next->number;
    t.session = next->session;
    t.start = next->start;
    t.pregap = next->pregap;
    t.reserved = static_cast<std::int32_t>(size);
    t.audio = m.IsCD() && PageAudioMode();
    t.control = t.audio ? 0 : 4;
    t.blockSize = t.audio ? 2352 : 2048;
    m.tracks.push_back(t);
    dirty = true;
}

// Session at once.

void VirtualDrive::Impl::SendCueSheet(Cmd& c) {
    Medium& m = Disc();
    if (!m.IsCD() || m.Info().rom)
        IncompatibleFormat();
    if (m.finalized || PageWriteType() != mmc::WriteParameters::SessionAtOnce || m.OpenTrack())
        CommandSequenceError();
    std::uint32_t length = Get24(&c.cdb[6]);
    if (length == 0 || length % 8 != 0)
        ParameterListLength();
    auto d = c.Take(length);
    if (config->faults.refuseCueSheet)
        InvalidFieldInParameters();
    auto next = Invisible(m);
    if (!next)
        CommandSequenceError();

    CuePlan plan;
    std::size_t count = length / 8;
    if (count > 0 && d[1] == 0x00 && (d[3] & 0x40)) {
        // CD-TEXT in the lead-in: only a drive that writes it, and only in the first session.
        if (!config->cdText || !m.tracks.empty())
            InvalidFieldInParameters();
        plan.cdText = true;
    }
    if (count < 3 || d[1] != 0x00 || d[(count - 1) * 8 + 1] != 0xAA)
        InvalidFieldInParameters(); // a lead-in, at least one track, a lead-out
    std::int32_t previous = -1000000;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* e = &d[i * 8];
        std::uint8_t tno = e[1], index = e[2], form = e[3] & 0x3F;
        if (e[5] > 99 || e[6] > 59 || e[7] > 74)
            InvalidFieldInParameters();
        std::int32_t lba = e[5] * 4500 + e[6] * 75 + e[7] - 150;
        if (tno == 0x00)
            continue; // the lead-in entry
        if (lba < previous)
            InvalidFieldInParameters();
        previous = lba;
        if (tno == 0xAA) {
            plan.leadOut = lba;
            continue;
        }
        bool audio = form == 0x00 || form == 0x01;
        if (!audio && form != 0x10)
            InvalidFieldInParameters(); // audio and mode 1 data are offered
        int expectedNumber = next->number + static_cast<int>(plan.tracks.size());
        if (plan.tracks.empty() || plan.tracks.back().number != tno) {
            if (tno != expectedNumber || tno > 99)
                InvalidFieldInParameters();
            plan.tracks.push_back({tno, static_cast<std::uint8_t>(e[0] & 0x0F), audio, lba, -1});
        }
        auto& t = plan.tracks.back();
        if (t.audio != audio)
            InvalidFieldInParameters();
        if (index == 1 && t.index1 < 0)
            t.index1 = lba;
        else if (index > 1 && t.index1 < 0)
            InvalidFieldInParameters();
    }
    if (plan.tracks.empty() || plan.leadOut <= plan.tracks.back().index1)
        InvalidFieldInParameters();
    for (std::size_t i = 0; i < plan.tracks.size(); ++i) {
        const auto& t = plan.tracks[i];
        const std::int32_t end = i + 1 < plan.tracks.size() ? plan.tracks[i + 1].index0 : plan.leadOut;
        if (t.index1 < 0 || end - t.index1 < MinimumCdTrack) // a CD track holds at least 4 seconds
            InvalidFieldInParameters();
    }
    plan.firstLba = plan.tracks.front().index0;
    std::int32_t earliest = m.tracks.empty() ? -150 : next->start - next->pregap;
    if (plan.firstLba < earliest || plan.tracks.front().index1 - earliest < 150 || plan.leadOut > m.capacity)
        InvalidFieldInParameters();
    if (plan.cdText)
        plan.firstLba = AtipLeadInStart(m);
    plan.next = plan.firstLba;
    cue = plan;
}

void VirtualDrive::Impl::WriteSessionAtOnce(Cmd& c, Medium& m, std::int32_t lba, std::uint32_t blocks) {
    if (lba != cue->next)
        InvalidAddressForWrite();
    if (static_cast<std::int64_t>(lba) + blocks > cue->leadOut)
        LbaOutOfRange();
    auto sizeAt = [&](std::int32_t b) {
        if (b < -150)
            return static_cast<int>(cdtext::LeadInBlockSize); // CD-TEXT packs of the lead-in
        const CuePlan::Track* owner = &cue->tracks.front();
        for (const auto& t : cue->tracks)
            if (b >= t.index0)
                owner = &t;
        return owner->audio ? 2352 : 2048;
    };
    std::size_t total = 0;
    for (std::uint32_t i = 0; i < blocks; ++i)
        total += static_cast<std::size_t>(sizeAt(lba + static_cast<std::int32_t>(i)));
    auto data = c.Take(total);
    if (lba < -150) {
        const auto leadInBlocks = std::min<std::int64_t>(blocks, -150 - static_cast<std::int64_t>(lba));
        TakeLeadIn(data.first(static_cast<std::size_t>(leadInBlocks) * cdtext::LeadInBlockSize));
        if (lba + leadInBlocks == -150)
            FinishLeadIn();
    }
    if (!PageTestWrite()) {
        // Runs of blocks of one size are stored together.
        std::size_t at = 0;
        for (std::uint32_t i = 0; i < blocks;) {
            int size = sizeAt(lba + static_cast<std::int32_t>(i));
            std::uint32_t run = 1;
            while (i + run < blocks && sizeAt(lba + static_cast<std::int32_t>(i + run)) == size)
                ++run;
            std::size_t bytes = static_cast<std::size_t>(run) * static_cast<std::size_t>(size);
            if (lba + static_cast<std::int32_t>(i) < -150) { // the lead-in is kept as its packs
                at += bytes;
                i += run;
                continue;
            }
            StoreBlocks(*store, m, lba + static_cast<std::int32_t>(i), data.subspan(at, bytes), size,
                        config->faults);
            at += bytes;
            i += run;
        }
        unsavedBlocks += blocks;
    }
    cue->next += static_cast<std::int32_t>(blocks);
    if (cue->next == cue->leadOut) {
        if (PageTestWrite())
            cue.reset();
        else
            FinishSessionAtOnce(m);
    }
}

// The packs arrive as they would go onto the disc. A pack whose CRC is wrong is refused: drives
// write what they are sent, but a player drops such a pack, so the disc would not read back as
// the burn meant it to; a burn that ends well must mean a disc that reads back right.
void VirtualDrive::Impl::TakeLeadIn(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> packs;
    if (!cdtext::FromSixBit(data.data(), data.size(), packs))
        InvalidFieldInParameters(); // more than 6 bits in a byte of the R-W sub-channel
    for (std::size_t at = 0; at < packs.size(); at += cdtext::PackSize)
        if (!cdtext::PackCrcValid(&packs[at]) || packs[at] < 0x80 || packs[at] > 0x8F)
            InvalidFieldInParameters();
    cue->leadInPacks.insert(cue->leadInPacks.end(), packs.begin(), packs.end());
}

// The whole lead-in has come: it must repeat one list of packs from its first pack on, a list
// that numbers its packs 0, 1, 2... in every block and closes each block with its size
// information.
void VirtualDrive::Impl::FinishLeadIn() {
    const auto& all = cue->leadInPacks;
    constexpr std::size_t P = cdtext::PackSize;
    const std::size_t total = all.size() / P;
    const auto pack = [&](std::size_t i) { return std::span<const std::uint8_t>(&all[i * P], P); };
    std::size_t cycle = 1;
    while (cycle < total && !std::ranges::equal(pack(cycle), pack(0)))
        ++cycle;
    if (cycle == total || cycle > 8 * cdtext::MaxPacksPerBlock)
        InvalidFieldInParameters(); // the list never repeats, so it did not fit the lead-in
    for (std::size_t i = cycle; i < total; ++i)
        if (!std::ranges::equal(pack(i), pack(i % cycle)))
            InvalidFieldInParameters();
    int block = -1;
    std::size_t sequence = 0, sizePacks = 0;
    for (std::size_t i = 0; i < cycle; ++i) {
        const std::uint8_t* p = &all[i * P];
        const int packBlock = p[3] >> 4 & 0x07;
        if (packBlock != block) {
            if (block >= 0 && sizePacks != 3)
                InvalidFieldInParameters();
            if (packBlock != block + 1)
                InvalidFieldInParameters();
            block = packBlock;
            sequence = 0;
            sizePacks = 0;
        }
        if (p[2] != sequence++ || sequence > cdtext::MaxPacksPerBlock)
            InvalidFieldInParameters();
        sizePacks += p[0] == cdtext::PackSizeInfo ? 1 : 0;
    }
    if (sizePacks != 3)
        InvalidFieldInParameters();
    cue->packs.assign(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(cycle * P));
    cue->leadInPacks.clear();
    cue->leadInPacks.shrink_to_fit();
}

void VirtualDrive::Impl::FinishSessionAtOnce(Medium& m) {
    m.cdText = cue->packs;
    int session = static_cast<int>(m.sessions.size()) + 1;
    m.sessions.push_back({session, false, 0, 0});
    for (std::size_t i = 0; i < cue->tracks.size(); ++i) {
        const auto& p = cue->tracks[i];
        std::int32_t end = i + 1 < cue->tracks.size() ? cue->tracks[i + 1].index0 : cue->leadOut;
        TrackRec t;
        t.number = p.number;
        t.session = session;
        t.start = p.index1;
        t.pregap = p.index1 - p.index0;
        t.recorded = end - p.index1;
        t.audio = p.audio;
        t.blockSize = p.audio ? 2352 : 2048;
        t.control = p.control;
        t.closed = true;
        m.tracks.push_back(t);
    }
    CloseSession(m, PageMultiSession() != 3);
}

// Blanking and formatting.

void VirtualDrive::Impl::Blank(Cmd& c) {
    Medium& m = Disc();
    int type = c[1] & 0x07;
    bool immediate = c[1] & 0x10;
    if (m.kind != MediumKind::CDRW && m.kind != MediumKind::DVDRW)
        IncompatibleFormat();
    if (type > 1) // the whole disc, or its table of contents (minimal)
        InvalidFieldInCdb();
    store->Wipe();
    MediumKind kind = m.kind;
    std::int32_t capacity = m.capacity;
    m = Medium::Blank(kind, capacity);
    // After a minimal blank a DVD-RW takes disc at once only; a full blank brings back incremental.
    m.minimalBlank = kind == MediumKind::DVDRW && type == 1;
    cue.reset();
    simulatedNext.reset();
    dirty = true;
    StartLongOperation(type == 0 ? config->blankFullMs : config->blankMinimalMs, 0x07, immediate);
}

namespace {

// What a BD format leaves: the spare blocks it sets aside, and whether it is a quick re-format
// that keeps the recording's spares and only forgets what was written. Throws when the drive
// refuses the descriptor: on BD-R the default (00h) or a chosen spare size (32h), sub-type 00b
// with pseudo-overwrite or 01b without, only before the first write; on BD-RE the default
// (00h), a chosen spare size (30h, sub-type 01b: no certification; 00b: quick re-format of a
// formatted disc) or none (31h). Certification (sub-types 10b, 11b) is not offered.
struct BdFormat {
    std::int32_t spares = 0;
    bool pseudoOverwrite = false;
    bool quick = false;
};

BdFormat CheckBdFormat(const Medium& m, int type, int subType, std::uint32_t blocks) {
    const std::int32_t whole = m.capacity + m.spares;
    BdFormat f;
    // A chosen size leaves whole clusters of spares between the least and the most.
    auto sized = [&] {
        if (blocks > static_cast<std::uint32_t>(whole))
            InvalidFieldInParameters();
        const std::int32_t spares = whole - static_cast<std::int32_t>(blocks);
        if (spares % 32 != 0 || spares < BdMinimumSpares(whole) || spares > BdMaximumSpares(whole))
            InvalidFieldInParameters();
        return spares;
    };
    if (m.kind == MediumKind::BDR) {
        if (!m.IsBlank() || m.formatted)
            Fail(IllegalRequest, 0x30, 0x06); // a BD-R is formatted once, before it is written
        if ((type != 0x00 && type != 0x32) || subType > 1)
            InvalidFieldInParameters();
        f.pseudoOverwrite = subType == 0;
        f.spares = type == 0x00 ? BdDefaultSpares(whole) : sized();
        return f;
    }
    switch (type) {
    case 0x00:
        f.spares = BdDefaultSpares(whole);
        break;
    case 0x30:
        if (subType > 1 || (subType == 0 && !m.formatted))
            InvalidFieldInParameters();
        f.quick = subType == 0;
        f.spares = f.quick ? m.spares : sized();
        break;
    case 0x31:
        if (subType > 1 || (blocks != static_cast<std::uint32_t>(whole) && blocks != 0xFFFFFFFF))
            InvalidFieldInParameters();
        break;
    default:
        InvalidFieldInParameters();
    }
    return f;
}

} // namespace

void VirtualDrive::Impl::FormatUnit(Cmd& c) {
    Medium& m = Disc();
    bool formatData = c[1] & 0x10;
    if (m.kind != MediumKind::DVDPlusRW && m.kind != MediumKind::DVDRAM && m.kind != MediumKind::DVDRW &&
        !m.IsBD())
        Fail(IllegalRequest, 0x30, 0x06);
    if (formatData && (c[1] & 0x07) != 1)
        InvalidFieldInCdb();
    if (m.IsBD() && !formatData)
        InvalidFieldInCdb(); // a BD formats only with a descriptor
    bool immediate = false;
    bool certify = m.kind == MediumKind::DVDRAM && !formatData;
    BdFormat bd;
    if (formatData) {
        auto header = c.Take(4);
        if (Get16(&header[2]) != 8)
            InvalidFieldInParameters();
        auto d = c.Take(12);
        immediate = d[1] & 0x02;
        std::uint32_t blocks = Get32(&d[4]);
        int type = d[8] >> 2;
        std::uint32_t parameter = Get24(&d[9]);
        if (m.IsBD()) {
            bd = CheckBdFormat(m, type, d[8] & 0x03, blocks);
        } else {
            // DVD-RAM formats with certification unless the host asks for none (DCRT).
            if (m.kind == MediumKind::DVDRAM && !(d[1] & 0x20))
                certify = true;
            bool typeFits =
                (m.kind == MediumKind::DVDPlusRW && type == 0x26) ||
                (m.kind == MediumKind::DVDRAM && type == 0x00 && (parameter == 2048 || parameter == 0)) ||
                (m.kind == MediumKind::DVDRW && (type == 0x00 || type == 0x15));
            if (!typeFits || (blocks > static_cast<std::uint32_t>(m.capacity) && blocks != 0xFFFFFFFF))
                InvalidFieldInParameters();
        }
    }
    store->Wipe();
    MediumKind kind = m.kind;
    std::int32_t whole = m.capacity + m.spares;
    m = Medium::Blank(kind, whole);
    m.formatted = true;
    if (m.IsBD()) {
        m.spares = bd.spares;
        m.capacity = whole - bd.spares;
        m.pseudoOverwrite = bd.pseudoOverwrite;
        // A BD-R without spares set aside stays as it came: sequential, unformatted.
        m.formatted = kind == MediumKind::BDRE || bd.spares > 0;
    }
    cue.reset();
    simulatedNext.reset();
    dirty = true;
    // A quick re-format only rewrites the disc's management areas.
    StartLongOperation(certify    ? config->certifyMs
                       : bd.quick ? config->blankMinimalMs
                                  : config->formatMs,
                       0x04, immediate);
}

void VirtualDrive::Impl::SendDvdStructure(Cmd& c) {
    Medium& m = Disc();
    if (c[7] == 0x20) {
        SendLayerBoundary(c, m);
        return;
    }
    if (c[7] != 0x0F) // only the time stamp
        InvalidFieldInCdb();
    if (!IsDvdMinusSequential(m))
        IncompatibleFormat();
    std::size_t length = Get16(&c.cdb[8]);
    if (length < 22)
        ParameterListLength();
    auto d = c.Take(length);
    if (Get16(&d[0]) != 20)
        InvalidFieldInParameters();
    std::string stamp(d.begin() + 8, d.begin() + 22);
    if (!std::all_of(stamp.begin(), stamp.end(),
                     [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)); }))
        InvalidFieldInParameters();
    int month = std::stoi(stamp.substr(4, 2)), day = std::stoi(stamp.substr(6, 2));
    int hour = std::stoi(stamp.substr(8, 2)), minute = std::stoi(stamp.substr(10, 2)),
        second = std::stoi(stamp.substr(12, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        InvalidFieldInParameters();
    if (PageTestWrite())
        return; // a test write leaves the disc as it is
    m.timeStamp = stamp;
    dirty = true;
}

// The layer break of a DVD+R DL (format 20h): set once, before the first write, to a whole
// number of ECC blocks no larger than the disc's own layer 0. Layer 1 holds as much as layer 0,
// so the disc shrinks to twice the new layer 0.
void VirtualDrive::Impl::SendLayerBoundary(Cmd& c, Medium& m) {
    if (m.kind != MediumKind::DVDPlusRDL || c[1] != 0)
        IncompatibleFormat();
    std::size_t length = Get16(&c.cdb[8]);
    if (length < 12)
        ParameterListLength();
    auto d = c.Take(length);
    if (Get16(&d[0]) != 10)
        InvalidFieldInParameters();
    if (!m.IsBlank() || m.layerZero > 0)
        CommandSequenceError(); // the layer break is fixed already
    const std::uint32_t layer0 = Get32(&d[8]);
    if (layer0 == 0 || layer0 % 16 != 0 || layer0 > static_cast<std::uint32_t>(m.LayerZeroCapacity()))
        InvalidFieldInParameters();
    m.layerZero = static_cast<std::int32_t>(layer0);
    m.capacity = 2 * m.layerZero;
    dirty = true;
}

} // namespace vemor::vdrive
