#pragma once
// Reading an album database back: what the viewer on a photo disc shows.

#include <QImage>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct sqlite3;

namespace vemor {

struct AlbumInfo {
    long long id = 0;
    std::string name;
    QImage picture;   // null when the album has none
    int entries = 0;  // every entry of the album
    int pictures = 0; // pictures described in the database
};

struct PictureInfo {
    long long id = 0;
    std::string fileName; // the full path of the picture where the database was built
    int width = 0, height = 0, bpp = 0;
    QImage thumbnail;
};

class AlbumCatalog {
public:
    ~AlbumCatalog();
    AlbumCatalog(AlbumCatalog&&) noexcept;
    AlbumCatalog& operator=(AlbumCatalog&&) noexcept;

    // Opens a database file read-only.
    static std::optional<AlbumCatalog> OpenFile(const std::string& path, std::string& error);
    // Opens a database held in memory (the one attached to the viewer's own file), read-only.
    static std::optional<AlbumCatalog> OpenBytes(std::vector<unsigned char> bytes, std::string& error);

    std::vector<AlbumInfo> Albums(std::string& error) const;
    std::vector<PictureInfo> Pictures(long long albumId, std::string& error) const;

private:
    AlbumCatalog() = default;
    static std::optional<AlbumCatalog> Check(AlbumCatalog catalog, std::string& error);
    sqlite3* db_ = nullptr;
};

// Where the picture itself is: beside the viewer on the disc (the viewer's folder, the album's
// folder, the file name), else at the path it had where the database was built. Empty when
// neither exists.
std::string LocatePicture(const std::string& viewerFolder, const std::string& albumName,
                          const std::string& fileName);

} // namespace vemor
