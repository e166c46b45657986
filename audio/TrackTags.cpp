#include "audio/TrackTags.h"

#include <filesystem>
#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

namespace vemor {

namespace {

std::string Utf8(const TagLib::String& s) {
    std::string out = s.to8Bit(true);
    // Tags end at their first line: a title with a line break is one title.
    if (const auto end = out.find_first_of("\r\n"); end != std::string::npos)
        out.erase(end);
    const auto last = out.find_last_not_of(" \t");
    if (last == std::string::npos)
        return {};
    const auto first = out.find_first_not_of(" \t");
    return out.substr(first, last - first + 1);
}

} // namespace

// The property map, not Tag: for WAVE, TagLib's Tag is the ID3v2 tag alone, while the map also
// holds the LIST INFO chunk most WAVE writers use.
TTrackTags ReadTrackTags(const std::string& path) {
    TTrackTags t;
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
