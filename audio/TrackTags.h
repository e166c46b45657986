#pragma once
// Titles and performers for CD-TEXT: the tags of the music files (TagLib reads MP3, WAVE, FLAC,
// Ogg Vorbis, Opus, AIFF and what else it knows) and the disc's texts made from them.

#include "drive/CdText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vemor {

// The tags of one file, in UTF-8; empty where the file has none (or TagLib cannot open it).
struct TTrackTags {
    std::string Title, Artist, Album, AlbumArtist;
};

// Tags are read with a bound, so that a hostile file costs neither memory nor time: tags of more
// than MaxTagBytes in all (an ID3v2 tag, a WAVE's or AIFF's chunks besides the sound, a FLAC's
// metadata blocks, an Ogg comment packet) are not read at all, and each text is cut to
// MaxTagTextChars, more than the 253 packs of 12 bytes of a disc's whole CD-TEXT hold.
inline constexpr std::uint64_t MaxTagBytes = 16u << 20;
inline constexpr unsigned MaxTagTextChars = 4096;

TTrackTags ReadTrackTags(const std::string& path);
// Why ReadTrackTags leaves the tags of `path` unread: they are larger than MaxTagBytes. "" when
// it reads them.
std::string UnreadTagsReason(const std::string& path);

// The title a track gets: its title tag, else its file name without the folder and extension.
std::string TrackTitle(const TTrackTags& tags, const std::string& path);

// The disc's texts from its tracks' tags: each track's title (TrackTitle) and artist; the disc's
// title from the first album tag, else `discLabel`; its performer from the first album-artist
// tag, else the artist when every track that names one names the same.
cdtext::DiscText DiscTextFromTags(const std::vector<std::string>& paths, const std::vector<TTrackTags>& tags,
                                  const std::string& discLabel);

} // namespace vemor
