#pragma once
// Titles and performers for CD-TEXT: the tags of the music files (TagLib reads MP3, WAVE, FLAC,
// Ogg Vorbis, Opus, AIFF and what else it knows) and the disc's texts made from them.

#include "drive/CdText.h"

#include <string>
#include <vector>

namespace vemor {

// The tags of one file, in UTF-8; empty where the file has none (or TagLib cannot open it).
struct TTrackTags {
    std::string Title, Artist, Album, AlbumArtist;
};

TTrackTags ReadTrackTags(const std::string& path);

// The title a track gets: its title tag, else its file name without the folder and extension.
std::string TrackTitle(const TTrackTags& tags, const std::string& path);

// The disc's texts from its tracks' tags: each track's title (TrackTitle) and artist; the disc's
// title from the first album tag, else `discLabel`; its performer from the first album-artist
// tag, else the artist when every track that names one names the same.
cdtext::DiscText DiscTextFromTags(const std::vector<std::string>& paths, const std::vector<TTrackTags>& tags,
                                  const std::string& discLabel);

} // namespace vemor
