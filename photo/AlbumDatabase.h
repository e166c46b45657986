#pragma once
// The album database of a photo disc: one row per album and one per picture with its thumbnail,
// in one SQLite file that the viewer on the disc reads.

#include "model/Folder.h"

#include <QImage>
#include <QSize>
#include <functional>
#include <string>
#include <vector>

namespace vemor {

constexpr int ThumbnailSize = 128;

// Answers the picture's percentage and path; returns true to cancel the build.
using TThumbProgress = std::function<bool(int percent, const std::string& path)>;
// Called once at the end of every build, also after a cancel or an error, with 0.
using TThumbDone = std::function<void(int)>;

struct SkippedPicture {
    std::string path;
    std::string reason;
};

struct AlbumBuildResult {
    bool ok = false;                     // the database was written (possibly only in part, when cancelled)
    bool cancelled = false;              // cancelled through the progress callback or the application ending
    std::string error;                   // why the database could not be written
    std::vector<SkippedPicture> skipped; // pictures that could not be read, with the reason
    int pictures = 0;                    // thumbnail rows written
};

// "Thumbs.edb" in the user's data folder ($XDG_DATA_HOME/Vemor/, default ~/.local/share/Vemor/);
// the folder is created when missing.
std::string AlbumDatabasePath();

// The size of a picture's thumbnail: inside 128 x 128, proportions kept, never enlarged.
QSize ThumbnailGeometry(int width, int height);

// Bits per pixel of a picture as stored in its file: bits per sample times samples per pixel.
int BitsPerPixel(QImage::Format format);

// A picture read for its thumbnail: the source's header facts (as stored, before any turn) and
// the thumbnail, turned the way the picture's EXIF orientation says.
struct TThumbnail {
    int width = 0, height = 0, bpp = 0;
    QImage image;      // 24-bit, inside 128 x 128; null when the picture cannot be read
    std::string error; // why, then
};

// Reads `path` and makes its thumbnail. Safe to call from several threads at once: it touches
// nothing but its own objects.
TThumbnail MakeThumbnail(const std::string& path);

// True when the file name's extension is a picture format that can be read.
bool IsPictureFile(const std::string& path);

// Builds the database from a photo compilation: the root's folders are the albums. `app` gives
// the application-termination stop and lets window messages run between pictures.
AlbumBuildResult BuildAlbumDatabase(const TFolder& root, const std::string& databaseFile,
                                    const TThumbDone& done, const TThumbProgress& progress,
                                    TScanCallbacks* app = nullptr);

// Adds to the database the albums of `earlierDatabase` (the one an earlier session's viewer
// carries) whose names it does not hold yet, each with its thumbnails, after its own albums. An
// earlier database whose tables are not the two tables with their columns adds nothing and is no
// failure. Returns an error text, empty on success.
std::string AddEarlierAlbums(const std::string& databaseFile, const std::string& earlierDatabase);

// Creates the database with its two empty tables when the file is missing.
std::string EnsureAlbumDatabase(const std::string& databaseFile);

} // namespace vemor
