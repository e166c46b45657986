#include "audio/TrackTags.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

namespace vemor {

namespace {

std::string Utf8(const TagLib::String& s) {
    std::string out = s.substr(0, MaxTagTextChars).to8Bit(true);
    // Tags end at their first line: a title with a line break is one title.
    if (const auto end = out.find_first_of("\r\n"); end != std::string::npos)
        out.erase(end);
    const auto last = out.find_last_not_of(" \t");
    if (last == std::string::npos)
        return {};
    const auto first = out.find_first_not_of(" \t");
    return out.substr(first, last - first + 1);
}

std::uint32_t Le32(const unsigned char* p) {
    return p[0] | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

std::uint32_t Be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The bytes of a file's tags in a container whose parts say their sizes in headers (everything but
// the sound), found without reading the parts themselves. 0 when there are none, or for a file of
// another kind.
std::uint64_t TagBytes(std::ifstream& in) {
    unsigned char h[12] = {};
    if (!in.read(reinterpret_cast<char*>(h), sizeof h))
        return 0;
    if (std::memcmp(h, "ID3", 3) == 0) // MP3 and others: an ID3v2 tag first, its size syncsafe
        return ((std::uint64_t{h[6]} & 0x7F) << 21 | (h[7] & 0x7Fu) << 14 | (h[8] & 0x7Fu) << 7 |
                (h[9] & 0x7Fu)) +
               20;
    const bool riff = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
    const bool form = std::memcmp(h, "FORM", 4) == 0 &&
                      (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
    std::uint64_t total = 0;
    if (riff || form) { // WAVE and AIFF: chunks of an id and a size; the sound data does not count
        for (int chunks = 0; chunks < 4096; ++chunks) {
            unsigned char c[8];
            if (!in.read(reinterpret_cast<char*>(c), sizeof c))
                break;
            const std::uint64_t size = riff ? Le32(c + 4) : Be32(c + 4);
            const bool sound = std::memcmp(c, riff ? "data" : "SSND", 4) == 0;
            if (!sound)
                total += size;
            in.seekg(static_cast<std::streamoff>(size + (size & 1)), std::ios::cur);
        }
        return total;
    }
    if (std::memcmp(h, "fLaC", 4) == 0) { // FLAC: metadata blocks, each with a 24-bit size
        in.seekg(4);
        for (bool last = false; !last;) {
            unsigned char b[4];
            if (!in.read(reinterpret_cast<char*>(b), sizeof b))
                break;
            last = (b[0] & 0x80) != 0;
            const std::uint64_t size = (std::uint64_t{b[1]} << 16) | (b[2] << 8) | b[3];
            total += size;
            in.seekg(static_cast<std::streamoff>(size), std::ios::cur);
        }
        return total;
    }
    if (std::memcmp(h, "OggS", 4) == 0) { // Ogg: the second packet, the comments, over its pages
        in.seekg(0);
        std::uint64_t packet = 0;
        int ended = 0;
        while (ended < 2 && packet <= MaxTagBytes) {
            unsigned char page[27];
            if (!in.read(reinterpret_cast<char*>(page), sizeof page) || std::memcmp(page, "OggS", 4) != 0)
                break;
            unsigned char lacing[255];
            if (!in.read(reinterpret_cast<char*>(lacing), page[26]))
                break;
            for (int i = 0; i < page[26] && ended < 2; ++i) {
                if (ended == 1)
                    packet += lacing[i];
                if (lacing[i] < 255)
                    ++ended;
            }
            std::uint64_t body = 0;
            for (int i = 0; i < page[26]; ++i)
                body += lacing[i];
            in.seekg(static_cast<std::streamoff>(body), std::ios::cur);
        }
        return packet;
    }
    return 0;
}

} // namespace

// The property map, not Tag: for WAVE, TagLib's Tag is the ID3v2 tag alone, while the map also
// holds the LIST INFO chunk most WAVE writers use.
TTrackTags ReadTrackTags(const std::string& path) {
    TTrackTags t;
    if (!UnreadTagsReason(path).empty())
        return t;
    TagLib::FileRef file(path.c_str(), false);
    if (file.isNull())
        return t;
    const TagLib::PropertyMap properties = file.file()->properties();
    const auto first = [&](std::initializer_list<const char*> keys) {
        for (const char* key : keys)
            if (const auto found = properties.find(key);
                found != properties.end() && !found->second.isEmpty())
                if (std::string text = Utf8(found->second.front()); !text.empty())
                    return text;
        return std::string();
    };
    t.Title = first({"TITLE"});
    t.Artist = first({"ARTIST"});
    t.Album = first({"ALBUM"});
    t.AlbumArtist = first({"ALBUMARTIST", "ALBUM ARTIST"});
    return t;
}

std::string UnreadTagsReason(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    const std::uint64_t size = TagBytes(in);
    if (size <= MaxTagBytes)
        return {};
    return "its tags (" + std::to_string(size) + " bytes) are larger than the " +
           std::to_string(MaxTagBytes >> 20) + " MB read of them: not read, the file name is the title";
}

std::string TrackTitle(const TTrackTags& tags, const std::string& path) {
    return tags.Title.empty() ? std::filesystem::path(path).stem().string() : tags.Title;
}

cdtext::DiscText DiscTextFromTags(const std::vector<std::string>& paths, const std::vector<TTrackTags>& tags,
                                  const std::string& discLabel) {
    cdtext::DiscText text;
    std::string artist;
    bool oneArtist = true;
    for (std::size_t i = 0; i < tags.size(); ++i) {
        const TTrackTags& t = tags[i];
        text.tracks.push_back({TrackTitle(t, i < paths.size() ? paths[i] : std::string()), t.Artist});
        if (text.title.empty())
            text.title = t.Album;
        if (text.performer.empty())
            text.performer = t.AlbumArtist;
        if (!t.Artist.empty()) {
            oneArtist = oneArtist && (artist.empty() || artist == t.Artist);
            artist = t.Artist;
        }
    }
    if (text.title.empty())
        text.title = discLabel;
    if (text.performer.empty() && oneArtist)
        text.performer = artist;
    return text;
}

} // namespace vemor
