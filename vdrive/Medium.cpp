#include "vdrive/Medium.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <unistd.h>

namespace vemor::vdrive {

namespace {

constexpr std::array<MediumKindInfo, 13> Kinds{{
    {MediumKind::CDR, "cd-r", "CD-R", false, false, false, false, Cd80Capacity},
    {MediumKind::CDRW, "cd-rw", "CD-RW", false, false, false, true, Cd80Capacity},
    {MediumKind::CDROM, "cd-rom", "CD-ROM", false, false, true, false, 0},
    {MediumKind::DVDR, "dvd-r", "DVD-R", true, false, false, false, 2298496},
    {MediumKind::DVDRW, "dvd-rw", "DVD-RW", true, false, false, true, 2298496},
    {MediumKind::DVDPlusR, "dvd+r", "DVD+R", true, false, false, false, 2295104},
    {MediumKind::DVDPlusRW, "dvd+rw", "DVD+RW", true, false, false, true, 2295104},
    {MediumKind::DVDRAM, "dvd-ram", "DVD-RAM", true, false, false, true, 2236704},
    {MediumKind::DVDROM, "dvd-rom", "DVD-ROM", true, false, true, false, 0},
    {MediumKind::DVDPlusRDL, "dvd+r-dl", "DVD+R DL", true, false, false, false, 4173824},
    {MediumKind::DVDRDL, "dvd-r-dl", "DVD-R DL", true, false, false, false, 4171712},
    {MediumKind::BDR, "bd-r", "BD-R", true, true, false, false, 12219392},
    {MediumKind::BDRE, "bd-re", "BD-RE", true, true, false, true, 12219392},
}};

// Blocks of BDs without spare areas: one layer (25 GB), two (50 GB), and the three larger
// layers of a 100 GB BDXL. The spare areas of a single-layer disc: the default format's inner
// and outer spares (4096 + 8192 clusters), the inner spare alone (4096 clusters, 256 MB) and the
// inner spare with the largest outer one (1 GB more); a 50 GB disc has twice these, a 100 GB
// disc four times.
constexpr std::int32_t Bd25 = 12219392, Bd50 = 24438784, Bd100 = 48878592;
constexpr std::int32_t BdDefault = 393216, BdMinimum = 131072, BdMaximum = 655360;

std::int32_t BdSpareFactor(std::int32_t capacity) {
    return capacity > Bd50 ? 4 : capacity > Bd25 ? 2 : 1;
}

// Raw CD slots hold 2352 bytes; the first 150 (the pregap of track 1) lie before LBA 0.
constexpr int CdStride = 2352;
constexpr std::int32_t CdBase = 150;

} // namespace

const MediumKindInfo& InfoOf(MediumKind kind) {
    for (const auto& k : Kinds)
        if (k.kind == kind)
            return k;
    return Kinds[0];
}

std::optional<MediumKind> KindFromToolName(const std::string& toolName) {
    for (const auto& k : Kinds)
        if (toolName == k.toolName)
            return k.kind;
    return std::nullopt;
}

std::int32_t BdCapacity(int gigabytes) {
    switch (gigabytes) {
    case 25:
        return Bd25;
    case 50:
        return Bd50;
    case 100:
        return Bd100;
    }
    return 0;
}

std::int32_t BdDefaultSpares(std::int32_t capacity) {
    return BdSpareFactor(capacity) * BdDefault;
}
std::int32_t BdMinimumSpares(std::int32_t capacity) {
    return BdSpareFactor(capacity) * BdMinimum;
}
std::int32_t BdMaximumSpares(std::int32_t capacity) {
    return BdSpareFactor(capacity) * BdMaximum;
}

bool Medium::IsRandomAccess() const {
    return kind == MediumKind::DVDPlusRW || kind == MediumKind::DVDRAM ||
           (kind == MediumKind::DVDRW && formatted) || kind == MediumKind::BDRE;
}

bool Medium::IsDvdMinusSequential() const {
    return kind == MediumKind::DVDR || kind == MediumKind::DVDRDL ||
           (kind == MediumKind::DVDRW && !formatted);
}

bool Medium::IsPlusSequential() const {
    return kind == MediumKind::DVDPlusR || kind == MediumKind::DVDPlusRDL || kind == MediumKind::BDR;
}

// Without a layer break of the host's own, layer 0 holds half of the disc in whole ECC blocks.
std::int32_t Medium::LayerZeroCapacity() const {
    return layerZero > 0 ? layerZero : (capacity / 2 + 15) / 16 * 16;
}

// Pressed discs are stored as the image they came from, 2048 bytes a block.
int Medium::Stride() const {
    return IsCD() && !Info().rom ? CdStride : 2048;
}
std::int32_t Medium::Base() const {
    return IsCD() && !Info().rom ? CdBase : 0;
}

std::uint16_t Medium::Profile() const {
    switch (kind) {
    case MediumKind::CDROM:
        return 0x0008;
    case MediumKind::CDR:
        return 0x0009;
    case MediumKind::CDRW:
        return 0x000A;
    case MediumKind::DVDROM:
        return 0x0010;
    case MediumKind::DVDR:
        return 0x0011;
    case MediumKind::DVDRAM:
        return 0x0012;
    case MediumKind::DVDRW:
        return formatted ? 0x0013 : 0x0014;
    case MediumKind::DVDPlusRW:
        return 0x001A;
    case MediumKind::DVDPlusR:
        return 0x001B;
    case MediumKind::DVDRDL:
        return 0x0015;
    case MediumKind::DVDPlusRDL:
        return 0x002B;
    case MediumKind::BDR:
        return 0x0041;
    case MediumKind::BDRE:
        return 0x0043;
    }
    return 0;
}

TrackRec* Medium::OpenTrack() {
    if (tracks.empty() || tracks.back().closed)
        return nullptr;
    return &tracks.back();
}

SessionRec* Medium::OpenSession() {
    if (sessions.empty() || sessions.back().closed)
        return nullptr;
    return &sessions.back();
}

int Medium::ClosedSessions() const {
    int n = 0;
    for (const auto& s : sessions)
        n += s.closed ? 1 : 0;
    return n;
}

Medium Medium::Blank(MediumKind kind, std::int32_t capacity) {
    Medium m;
    m.kind = kind;
    m.capacity = capacity > 0 ? capacity : InfoOf(kind).defaultCapacity;
    // A DVD-RAM comes formatted from the factory; a DVD+RW needs its first format.
    m.formatted = kind == MediumKind::DVDRAM;
    if (InfoOf(kind).rom) {
        // One closed session with one data track over the whole image.
        m.sessions.push_back({1, true, m.capacity, 0});
        TrackRec t;
        t.number = 1;
        t.session = 1;
        t.recorded = m.capacity;
        t.closed = true;
        m.tracks.push_back(t);
        m.finalized = true;
    }
    return m;
}

// JSON form of medium.json.

namespace {

using nlohmann::json;

json ToJson(const Medium& m) {
    json j;
    j["kind"] = m.Info().toolName;
    j["capacity"] = m.capacity;
    j["finalized"] = m.finalized;
    j["formatted"] = m.formatted;
    j["random_extent"] = m.randomExtent;
    j["time_stamp"] = m.timeStamp;
    j["spares"] = m.spares;
    j["pseudo_overwrite"] = m.pseudoOverwrite;
    j["minimal_blank"] = m.minimalBlank;
    j["layer_zero"] = m.layerZero;
    if (!m.cdText.empty()) {
        static constexpr char Hex[] = "0123456789abcdef";
        std::string hex;
        for (const std::uint8_t b : m.cdText) {
            hex += Hex[b >> 4];
            hex += Hex[b & 0x0F];
        }
        j["cd_text"] = hex;
    }
    j["sessions"] = json::array();
    for (const auto& s : m.sessions)
        j["sessions"].push_back(
            {{"number", s.number}, {"closed", s.closed}, {"lead_out", s.leadOut}, {"format", s.format}});
    j["tracks"] = json::array();
    for (const auto& t : m.tracks)
        j["tracks"].push_back({{"number", t.number},
                               {"session", t.session},
                               {"start", t.start},
                               {"pregap", t.pregap},
                               {"recorded", t.recorded},
                               {"reserved", t.reserved},
                               {"audio", t.audio},
                               {"data_mode", t.dataMode},
                               {"block_size", t.blockSize},
                               {"control", t.control},
                               {"closed", t.closed}});
    return j;
}

// The command handlers rely on the shapes the drive itself records: every session holds at
// least one track, tracks follow their sessions in order, only the last track of an open last
// session may be open, a closed session's lead-out follows its last track, a closed disc has a
// recording, and rewritable DVDs keep no track list. A file that breaks one of these is damage.
void CheckRecording(const Medium& m) {
    const auto fail = [](const std::string& why) { throw std::runtime_error(why); };
    if (m.IsRandomAccess() && (!m.tracks.empty() || !m.sessions.empty()))
        fail("a rewritable DVD with a track list");
    if (m.finalized && !m.IsRandomAccess() && m.tracks.empty())
        fail("a closed disc without tracks");
    for (std::size_t i = 0; i < m.tracks.size(); ++i) {
        const TrackRec& t = m.tracks[i];
        const bool last = i + 1 == m.tracks.size();
        if (i > 0 && t.session != m.tracks[i - 1].session && t.session != m.tracks[i - 1].session + 1)
            fail("track " + std::to_string(t.number) + " is in the wrong session");
        if (!t.closed && (!last || m.sessions[static_cast<std::size_t>(t.session) - 1].closed || m.finalized))
            fail("track " + std::to_string(t.number) + " is open in a closed session");
    }
    for (const SessionRec& s : m.sessions) {
        const TrackRec* lastTrack = nullptr;
        for (const TrackRec& t : m.tracks)
            if (t.session == s.number)
                lastTrack = &t;
        if (!lastTrack)
            fail("session " + std::to_string(s.number) + " has no track");
        if (!s.closed && (s.number != static_cast<int>(m.sessions.size()) || m.finalized))
            fail("session " + std::to_string(s.number) + " is open before the last");
        if (s.closed && (s.leadOut < lastTrack->End() || s.leadOut > m.capacity))
            fail("the lead-out of session " + std::to_string(s.number) + " is out of place");
    }
}

// Throws on a missing or mistyped field; Load turns that into its error text.
Medium FromJson(const json& j) {
    auto kind = KindFromToolName(j.at("kind").get<std::string>());
    if (!kind)
        throw std::runtime_error("unknown medium kind");
    Medium m;
    m.kind = *kind;
    m.capacity = j.at("capacity").get<std::int32_t>();
    m.finalized = j.at("finalized").get<bool>();
    m.formatted = j.at("formatted").get<bool>();
    m.randomExtent = j.at("random_extent").get<std::int32_t>();
    m.timeStamp = j.value("time_stamp", "");
    m.spares = j.value("spares", 0);
    m.pseudoOverwrite = j.value("pseudo_overwrite", false);
    m.minimalBlank = j.value("minimal_blank", false);
    m.layerZero = j.value("layer_zero", 0);
    const std::string hex = j.value("cd_text", "");
    if (hex.size() % 36 != 0 || hex.find_first_not_of("0123456789abcdef") != std::string::npos)
        throw std::runtime_error("damaged CD-TEXT");
    for (std::size_t i = 0; i < hex.size(); i += 2)
        m.cdText.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    for (const auto& s : j.at("sessions"))
        m.sessions.push_back({s.at("number").get<int>(), s.at("closed").get<bool>(),
                              s.at("lead_out").get<std::int32_t>(), s.value("format", std::uint8_t{0})});
    for (const auto& tj : j.at("tracks")) {
        TrackRec t;
        t.number = tj.at("number").get<int>();
        t.session = tj.at("session").get<int>();
        t.start = tj.at("start").get<std::int32_t>();
        t.pregap = tj.at("pregap").get<std::int32_t>();
        t.recorded = tj.at("recorded").get<std::int32_t>();
        t.reserved = tj.at("reserved").get<std::int32_t>();
        t.audio = tj.at("audio").get<bool>();
        t.dataMode = tj.at("data_mode").get<int>();
        t.blockSize = tj.at("block_size").get<int>();
        t.control = tj.at("control").get<std::uint8_t>();
        t.closed = tj.at("closed").get<bool>();
        m.tracks.push_back(t);
    }
    // Numbers that would put sectors outside the disc are damage, not a disc.
    if (m.capacity <= 0 || m.capacity > (m.IsCD() ? 100 * 4500 - 150 : 0x7FFF0000) || m.randomExtent < 0 ||
        m.randomExtent > m.capacity || m.spares < 0 || m.layerZero < 0 || m.layerZero > m.capacity)
        throw std::runtime_error("capacity out of range");
    std::int32_t prevEnd = -m.Base();
    for (std::size_t i = 0; i < m.tracks.size(); ++i) {
        const auto& t = m.tracks[i];
        // Each number on its own within the disc first, so that their sums cannot overflow.
        const auto within = [&m](std::int32_t v) { return v >= 0 && v <= m.capacity; };
        if (t.number != static_cast<int>(i) + 1 || !within(t.recorded) || !within(t.reserved) ||
            !within(t.pregap) || t.start < prevEnd || t.start > m.capacity || t.End() > m.capacity ||
            (t.blockSize != 2048 && t.blockSize != 2352 && t.blockSize != 2332) || t.session < 1 ||
            t.session > static_cast<int>(m.sessions.size()))
            throw std::runtime_error("track " + std::to_string(i + 1) + " is out of order or out of range");
        prevEnd = t.End();
    }
    for (std::size_t i = 0; i < m.sessions.size(); ++i)
        if (m.sessions[i].number != static_cast<int>(i) + 1)
            throw std::runtime_error("sessions are out of order");
    CheckRecording(m);
    return m;
}

} // namespace

std::optional<Medium> DiscStore::Load(std::string& error) const {
    error.clear();
    std::error_code ec;
    if (!std::filesystem::exists(MediumFile(), ec))
        return std::nullopt;
    std::ifstream in(MediumFile());
    try {
        json j = json::parse(in);
        return FromJson(j);
    } catch (const std::exception& e) {
        error = MediumFile().string() + ": damaged disc description (" + e.what() + ")";
        return std::nullopt;
    }
}

namespace {

// Writes all of `text` to `fd`; false with errno set on any failure (a full file system, a file
// size limit).
bool WriteText(int fd, const std::string& text) {
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    return true;
}

// Makes a rename inside `folder` last: the folder's own entry list is flushed.
void SyncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

} // namespace

bool DiscStore::Save(const Medium& medium, std::string& error) const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    const auto tmp = folder_ / "medium.json.tmp";
    const auto fail = [&error](const std::string& what) {
        error = what + ": " + std::strerror(errno);
        return false;
    };
    // The old description stays in place until the new one is wholly on the disk: every write
    // is checked and flushed before the rename, and a failure removes only the temporary file.
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        return fail("cannot write " + tmp.string());
    const bool written = WriteText(fd, ToJson(medium).dump(1) + "\n") && ::fsync(fd) == 0;
    const int writeErrno = errno;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        errno = written ? errno : writeErrno;
        fail("cannot write " + tmp.string());
        ::unlink(tmp.c_str());
        return false;
    }
    if (::rename(tmp.c_str(), MediumFile().c_str()) != 0) {
        fail("cannot replace " + MediumFile().string());
        ::unlink(tmp.c_str());
        return false;
    }
    // The new description is in place; flushing the folder only hurries it onto the disk.
    SyncFolder(folder_);
    return true;
}

void DiscStore::Remove() const {
    std::error_code ec;
    std::filesystem::remove(MediumFile(), ec);
    std::filesystem::remove(SectorFile(), ec);
}

bool DiscStore::ImportImage(const std::filesystem::path& image, std::string& error) const {
    std::error_code ec;
    std::filesystem::create_directories(folder_, ec);
    std::filesystem::copy_file(image, SectorFile(), std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) {
        error = "cannot copy " + image.string() + ": " + ec.message();
        return false;
    }
    return true;
}

bool DiscStore::TrayOpen() const {
    std::error_code ec;
    return std::filesystem::exists(TrayFile(), ec);
}

void DiscStore::SetTrayOpen(bool open) const {
    std::error_code ec;
    if (!open) {
        std::filesystem::remove(TrayFile(), ec);
        return;
    }
    std::filesystem::create_directories(folder_, ec);
    std::ofstream(TrayFile(), std::ios::trunc);
}

void DiscStore::Wipe() const {
    std::error_code ec;
    std::filesystem::remove(SectorFile(), ec);
}

namespace {

// Opens the sector file for writing, making the disc folder only when it is missing.
int OpenForWrite(const DiscStore& store) {
    int fd = ::open(store.SectorFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == ENOENT) {
        std::error_code ec;
        std::filesystem::create_directories(store.Folder(), ec);
        fd = ::open(store.SectorFile().c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    }
    return fd;
}

bool WriteAll(int fd, const std::uint8_t* data, std::size_t bytes, off_t offset) {
    while (bytes > 0) {
        ssize_t n = ::pwrite(fd, data, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        bytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// Fills `out` from `offset` on; what lies past the end of the file stays as it was (zeros).
bool ReadAll(int fd, std::uint8_t* out, std::size_t bytes, off_t offset) {
    while (bytes > 0) {
        ssize_t n = ::pread(fd, out, bytes, offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            return true;
        out += n;
        bytes -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

} // namespace

bool DiscStore::WriteSectors(const Medium& m, std::int32_t lba, const std::uint8_t* data,
                             std::size_t bytes) const {
    int fd = OpenForWrite(*this);
    if (fd < 0)
        return false;
    bool ok = WriteAll(fd, data, bytes, static_cast<off_t>(lba + m.Base()) * m.Stride());
    ::close(fd);
    return ok;
}

bool DiscStore::WriteSlots(const Medium& m, std::int32_t lba, std::int32_t count, std::size_t size,
                           const std::uint8_t* data) const {
    const auto stride = static_cast<std::size_t>(m.Stride());
    if (size == stride)
        return WriteSectors(m, lba, data, size * static_cast<std::size_t>(count));
    // The slots of the whole transfer are laid out in memory first, so that they reach the file
    // in one write however many blocks the host sent. The rest of each slot is zeros, which is
    // what a slot never written before reads as.
    std::vector<std::uint8_t> slots(stride * static_cast<std::size_t>(count), 0);
    for (std::size_t i = 0; i < static_cast<std::size_t>(count); ++i)
        std::memcpy(slots.data() + i * stride, data + i * size, std::min(size, stride));
    return WriteSectors(m, lba, slots.data(), slots.size());
}

bool DiscStore::SyncSectors(std::string& error) const {
    const int fd = ::open(SectorFile().c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT)
            return true; // nothing recorded yet
        error = "cannot flush " + SectorFile().string() + ": " + std::strerror(errno);
        return false;
    }
    const bool ok = ::fdatasync(fd) == 0;
    if (!ok)
        error = "cannot flush " + SectorFile().string() + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

bool DiscStore::ReadSlots(const Medium& m, std::int32_t lba, std::int32_t count, std::size_t offset,
                          std::size_t size, std::uint8_t* out) const {
    const auto n = static_cast<std::size_t>(count);
    std::memset(out, 0, size * n);
    int fd = ::open(SectorFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT; // nothing recorded yet: zeros
    const auto stride = static_cast<std::size_t>(m.Stride());
    const off_t first = static_cast<off_t>(lba + m.Base()) * m.Stride();
    bool ok;
    if (offset == 0 && size == stride) {
        ok = ReadAll(fd, out, size * n, first);
    } else {
        // One read for the whole run of slots, then the wanted part of each is picked out.
        std::vector<std::uint8_t> slots(stride * n, 0);
        ok = ReadAll(fd, slots.data(), slots.size(), first);
        for (std::size_t i = 0; i < n && ok; ++i)
            std::memcpy(out + i * size, slots.data() + i * stride + offset,
                        std::min(size, stride - std::min(offset, stride)));
    }
    ::close(fd);
    return ok;
}

} // namespace vemor::vdrive
