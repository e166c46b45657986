/*
 * Writes the disc now in a drive out to files: a 2048-byte-a-block image of its data, a WAV file
 * for each audio track plus a raw disc.bin with its disc.cue for CDs, and a text summary. Each
 * export reads the medium once through CurrentMedium, then reads blocks through ReadUserData or
 * ReadRaw, Chunk blocks at a time. Failures return false with the reason in `error`, and can leave
 * partly written files behind.
 */
#include "vdrive/Export.h"

#include "drive/CdText.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace vemor::vdrive {

namespace {

constexpr std::int32_t Chunk = 256; // blocks read at a time

// Little-endian, lowest byte first: 44100 (0xAC44) with 4 bytes goes out as 44 AC 00 00.
void PutLe(std::ofstream& out, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.put(static_cast<char>(v >> (8 * i) & 0xFF));
}

// The 44-byte PCM header. The RIFF size is 36 + dataBytes, the file length less its first 8 bytes;
// 176400 is 44100 frames × 2 channels × 2 bytes, and the 4 is the bytes in one stereo frame.
void WaveHeader(std::ofstream& out, std::uint32_t dataBytes) {
    out.write("RIFF", 4);
    PutLe(out, 36 + dataBytes, 4);
    out.write("WAVEfmt ", 8);
    PutLe(out, 16, 4);
    PutLe(out, 1, 2); // PCM
    PutLe(out, 2, 2); // stereo
    PutLe(out, 44100, 4);
    PutLe(out, 176400, 4); // bytes a second
    PutLe(out, 4, 2);
    PutLe(out, 16, 2);
    out.write("data", 4);
    PutLe(out, dataBytes, 4);
}

// Frames as MM:SS:FF at 75 frames a second (4500 a minute): 4650 gives 01:02:00.
std::string CueTime(std::int32_t frames) {
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", frames / 4500, frames / 75 % 60, frames % 75);
    return text;
}

// A 2352-byte mode 1 sector around 2048 bytes of user data: sync, header, data; the error
// correction bytes are left zero.
void RawMode1(std::uint8_t* raw, std::int32_t lba, const std::uint8_t* data) {
    std::fill_n(raw, 2352, 0);
    // The 12-byte sync field: byte 0 and byte 11 stay zero, bytes 1 to 10 are FF.
    std::fill_n(raw + 1, 10, 0xFF);
    // The header holds the absolute time, 150 frames past the LBA, in BCD: LBA 0 gives 00 02 00.
    std::int32_t frames = lba + 150;
    auto bcd = [](int v) { return static_cast<std::uint8_t>(v / 10 << 4 | v % 10); };
    raw[12] = bcd(frames / 4500);
    raw[13] = bcd(frames / 75 % 60);
    raw[14] = bcd(frames % 75);
    raw[15] = 1;
    std::copy_n(data, 2048, raw + 16);
}

} // namespace

// lastSession 0 exports every session. The image is laid out so that block N sits at byte N ×
// 2048, so stretches between ranges are skipped over, not packed together.
bool ExportImage(const VirtualDrive& drive, const std::filesystem::path& out, int lastSession,
                 std::string& error) {
    auto medium = drive.CurrentMedium();
    if (!medium) {
        error = "no disc in the drive";
        return false;
    }
    const Medium& m = *medium;
    // Asking for more sessions than the disc has is refused before the output file is created.
    if (lastSession > static_cast<int>(m.sessions.size())) {
        error = "the disc has " + std::to_string(m.sessions.size()) + " session(s)";
        return false;
    }
    std::ofstream file(out, std::ios::binary | std::ios::trunc);
    if (!file) {
        error = "cannot create " + out.string();
        return false;
    }
    // Random-access discs are one stretch of data up to the highest block written.
    std::vector<std::pair<std::int32_t, std::int32_t>> ranges; // start, end
    // Only the recorded part of each data track is read; audio tracks are left out of the image.
    if (m.IsRandomAccess())
        ranges.emplace_back(0, m.randomExtent);
    else
        for (const auto& t : m.tracks)
            if (!t.audio && (lastSession == 0 || t.session <= lastSession))
                ranges.emplace_back(t.start, t.start + t.recorded);
    std::vector<std::uint8_t> data;
    for (auto [start, end] : ranges) {
        file.seekp(static_cast<std::streamoff>(start) * 2048);
        for (std::int32_t lba = start; lba < end; lba += Chunk) {
            // The last chunk of a range is shorter: 600 blocks are read as 256, 256 and 88.
            std::int32_t n = std::min(Chunk, end - lba);
            if (!drive.ReadUserData(lba, n, data)) {
                error = "cannot read block " + std::to_string(lba);
                return false;
            }
            file.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
    }
    if (!file.flush()) {
        error = "cannot write " + out.string();
        return false;
    }
    return true;
}

// Needs a CD with at least one track. If the folder cannot be created, the error only shows at a
// flush check further down.
bool ExportAudio(const VirtualDrive& drive, const std::filesystem::path& folder, std::string& error) {
    auto medium = drive.CurrentMedium();
    if (!medium || !medium->IsCD() || medium->tracks.empty()) {
        error = medium ? "the disc holds no CD tracks" : "no disc in the drive";
        return false;
    }
    const Medium& m = *medium;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    std::vector<std::uint8_t> raw, data, sector(2352);

    for (const auto& t : m.tracks) {
        if (!t.audio)
            continue;
        char name[32];
        std::snprintf(name, sizeof name, "track%02d.wav", t.number);
        std::ofstream wav(folder / name, std::ios::binary | std::ios::trunc);
        // The size comes from the track's recorded length up front, since every frame read is 2352
        // bytes of samples.
        WaveHeader(wav, static_cast<std::uint32_t>(t.recorded) * 2352);
        for (std::int32_t lba = t.start; lba < t.start + t.recorded; lba += Chunk) {
            std::int32_t n = std::min(Chunk, t.start + t.recorded - lba);
            if (!drive.ReadRaw(lba, n, raw)) {
                error = "cannot read block " + std::to_string(lba);
                return false;
            }
            wav.write(reinterpret_cast<const char*>(raw.data()), static_cast<std::streamsize>(raw.size()));
        }
        if (!wav.flush()) {
            error = "cannot write " + (folder / name).string();
            return false;
        }
    }

    // The whole disc from LBA 0: audio frames as they are, data blocks as raw mode 1 sectors,
    // the gaps between sessions as silence.
    std::ofstream bin(folder / "disc.bin", std::ios::binary | std::ios::trunc);
    std::ostringstream cue;
    // CD-TEXT titles and performers, in ISO 8859-1 as cue readers take them; the disc's before
    // the first FILE, each track's in its TRACK.
    const cdtext::PackTexts texts = cdtext::DecodePacks(m.cdText);
    // Track 0 carries the disc's own title and performer. A type or track with no text writes no
    // line.
    const auto textLines = [&](int track, const char* indent) {
        for (const auto& [type, keyword] :
             {std::pair{cdtext::PackTitle, "TITLE"}, std::pair{cdtext::PackPerformer, "PERFORMER"}}) {
            const auto byType = texts.find(type);
            if (byType == texts.end() || !byType->second.contains(track))
                continue;
            std::string text = byType->second.at(track);
            std::replace(text.begin(), text.end(), '"', '\''); // a cue text cannot hold a quote
            cue << indent << keyword << " \"" << text << "\"\n";
        }
    };
    textLines(0, "");
    cue << "FILE \"disc.bin\" BINARY\n";
    // disc.bin runs from LBA 0 to the end of the last track, so every cue time is also the frame's
    // position in the file.
    std::int32_t end = m.tracks.back().End();
    for (const auto& t : m.tracks) {
        cue << "  TRACK " << (t.number < 10 ? "0" : "") << t.number
            << (t.audio ? " AUDIO\n" : " MODE1/2352\n");
        textLines(t.number, "    ");
        // INDEX 00 appears only when a pregap lies before the start, clamped at LBA 0. A track at
        // 300 with pregap 150 gets INDEX 00 00:02:00 and INDEX 01 00:04:00.
        std::int32_t index0 = std::max(0, t.start - t.pregap);
        if (index0 < t.start)
            cue << "    INDEX 00 " << CueTime(index0) << "\n";
        cue << "    INDEX 01 " << CueTime(t.start) << "\n";
    }
    for (std::int32_t lba = 0; lba < end; lba += Chunk) {
        std::int32_t n = std::min(Chunk, end - lba);
        if (!drive.ReadRaw(lba, n, raw)) {
            error = "cannot read block " + std::to_string(lba);
            return false;
        }
        for (std::int32_t i = 0; i < n; ++i) {
            std::int32_t b = lba + i;
            // Each block's track is found by a linear search. Blocks outside every track keep the
            // frame ReadRaw gave.
            auto t = std::find_if(m.tracks.begin(), m.tracks.end(),
                                  [&](const TrackRec& t) { return b >= t.start && b < t.End(); });
            std::uint8_t* frame = raw.data() + static_cast<std::size_t>(i) * 2352;
            if (t != m.tracks.end() && !t->audio) {
                // Data blocks are rebuilt from their 2048 user bytes as a mode 1 frame, in place
                // of the raw frame read.
                drive.ReadUserData(b, 1, data);
                RawMode1(sector.data(), b, data.data());
                frame = sector.data();
            }
            bin.write(reinterpret_cast<const char*>(frame), 2352);
        }
    }
    std::ofstream(folder / "disc.cue", std::ios::trunc) << cue.str();
    if (!bin.flush()) {
        error = "cannot write " + (folder / "disc.bin").string();
        return false;
    }
    return true;
}

// One "key: value" per line. The tray line appears only while it is open, and with no medium the
// summary stops after "medium: none".
std::string DescribeDisc(const VirtualDrive& drive) {
    auto medium = drive.CurrentMedium();
    std::ostringstream s;
    if (drive.TrayOpen())
        s << "tray: open\n";
    if (!medium) {
        s << "medium: none\n";
        return s.str();
    }
    const Medium& m = *medium;
    s << "medium: " << m.Info().name << "\n";
    s << "capacity: " << m.capacity << "\n";
    if (m.IsBD() && m.formatted)
        s << "spare areas: " << m.spares << (m.pseudoOverwrite ? " (pseudo-overwrite)" : "") << "\n";
    if (m.kind == MediumKind::DVDPlusRDL || m.kind == MediumKind::DVDRDL)
        s << "layer 0: " << m.LayerZeroCapacity() << "\n";
    // A ROM kind always shows as finalised; otherwise blank or appendable as the medium says.
    s << "status: "
      << (m.finalized || m.Info().rom ? "finalised"
          : m.IsBlank()               ? "blank"
                                      : "appendable")
      << "\n";
    s << "sessions: " << m.sessions.size() << "\n";
    for (const auto& ses : m.sessions)
        s << "session " << ses.number << ": "
          << (ses.closed ? "closed, lead-out " + std::to_string(ses.leadOut) : std::string("open")) << "\n";
    s << "tracks: " << m.tracks.size() << "\n";
    for (const auto& t : m.tracks)
        s << "track " << t.number << ": session " << t.session << ", "
          << (t.audio ? "audio" : "data mode " + std::to_string(t.dataMode)) << ", start " << t.start
          << ", length " << t.Length() << ", pregap " << t.pregap << (t.closed ? "" : ", open") << "\n";
    if (m.IsRandomAccess())
        s << "recorded up to: " << m.randomExtent << "\n";
    if (!m.cdText.empty())
        s << "cd-text: " << m.cdText.size() / cdtext::PackSize << " packs\n";
    // Shown only when the drive reports a next writable address.
    if (auto nwa = drive.NextWritableAddress())
        s << "next writable address: " << *nwa << "\n";
    return s.str();
}

} // namespace vemor::vdrive
