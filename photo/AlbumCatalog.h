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

// The largest value (text or BLOB) an album database may hold or a query on it may make: far more
// than a thumbnail or a path takes. SQLite then refuses what a damaged or crafted file would
// make it build, instead of allocating until the program ends.
constexpr int MaxAlbumValueBytes = 4 * 1024 * 1024;

// Empty when `table` of `schema` ("main", or the name of an attached database) is a table the
// viewer can read: a real table, not a view or a virtual table (both compute their rows), whose
// `columns` are all present and stored, not generated. Else why not.
std::string CheckAlbumTable(sqlite3* db, const std::string& schema, const std::string& table,
                            const std::vector<std::string>& columns);

// Where the picture itself is: beside the viewer on the disc (the viewer's folder, the album's
// folder, the file name), else at the path it had where the database was built. Empty when
// neither exists.
std::string LocatePicture(const std::string& viewerFolder, const std::string& albumName,
                          const std::string& fileName);

} // namespace vemor
