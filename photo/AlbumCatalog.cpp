/*
 * Reads an album database for the viewer through one read-only SQLite connection per AlbumCatalog,
 * which owns the handle and closes it on destruction or move-assignment. OpenFile and OpenBytes
 * both open the handle and then hand the catalog to Check. Check caps value sizes, verifies both
 * tables and their stored columns through CheckAlbumTable, and runs a probe query before returning
 * the catalog, so callers only ever receive a checked one. Albums and Pictures then read rows
 * through Each, which bounds each query's work with a progress handler and turns rows into
 * AlbumInfo and PictureInfo. LocatePicture maps a stored path to a file that exists now.
 */
#include "AlbumCatalog.h"

#include <algorithm>
#include <filesystem>
#include <sqlite3.h>

namespace vemor {

namespace {

// The image stays null when the column is not a BLOB or its bytes do not decode as BMP, so a bad
// thumbnail shows as missing instead of failing the read.
QImage ColumnImage(sqlite3_stmt* st, int column) {
    QImage image;
    if (sqlite3_column_type(st, column) == SQLITE_BLOB)
        image.loadFromData(static_cast<const uchar*>(sqlite3_column_blob(st, column)),
                           sqlite3_column_bytes(st, column), "BMP");
    return image;
}

// A NULL column gives a null pointer from SQLite, which is read here as the empty string.
std::string ColumnText(sqlite3_stmt* st, int column) {
    const unsigned char* text = sqlite3_column_text(st, column);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// The work one query may do, in thousands of virtual machine steps: far more than a real disc's
// database needs, and an end to a damaged one that would run for ever.
constexpr long MaxQuerySteps = 1000000;

// Runs a query and calls `row` for each result; the error text, empty on success.
template <typename Row>
std::string Each(sqlite3* db, const char* sql, long long parameter, Row row) {
    // The counter lives on this call's stack, which is why the handler is removed again before
    // returning; left installed, it would keep writing to this frame on the connection's next
    // query.
    long steps = 0;
    // SQLite calls the handler every 1000 virtual machine steps, and a nonzero answer interrupts
    // the statement, which then returns SQLITE_INTERRUPT; with the cap at 1000000 calls, a query
    // stops after about a thousand million steps.
    sqlite3_progress_handler(
        db, 1000, [](void* count) { return ++*static_cast<long*>(count) > MaxQuerySteps ? 1 : 0; }, &steps);
    sqlite3_stmt* st = nullptr;
    std::string error;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) {
        error = sqlite3_errmsg(db);
    } else {
        // A negative parameter binds nothing, which is why the queries without a placeholder pass
        // -1.
        if (parameter >= 0)
            sqlite3_bind_int64(st, 1, parameter);
        int rc;
        // Each row is handed to the callback while the statement is live, so `row` must copy out
        // what it needs before the next step.
        while ((rc = sqlite3_step(st)) == SQLITE_ROW)
            row(st);
        // An interrupt from the progress handler gets its own message; any other end besides
        // SQLITE_DONE takes SQLite's text.
        if (rc == SQLITE_INTERRUPT)
            error = "the album database takes too long to read; it may be damaged";
        else if (rc != SQLITE_DONE)
            error = sqlite3_errmsg(db);
        sqlite3_finalize(st);
    }
    sqlite3_progress_handler(db, 0, nullptr, nullptr);
    return error;
}

// Opens the catalog's connection to reading limits: no value beyond MaxAlbumValueBytes.
void Limit(sqlite3* db) {
    // Under this limit SQLite refuses to build any string or BLOB longer than MaxAlbumValueBytes
    // and reports an error on that query instead.
    sqlite3_limit(db, SQLITE_LIMIT_LENGTH, MaxAlbumValueBytes);
}

} // namespace

AlbumCatalog::~AlbumCatalog() {
    if (db_)
        sqlite3_close(db_);
}

// The moved-from catalog keeps a null handle, so its destructor closes nothing and the connection
// has a single owner.
AlbumCatalog::AlbumCatalog(AlbumCatalog&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

AlbumCatalog& AlbumCatalog::operator=(AlbumCatalog&& other) noexcept {
    // Without this test, self-assignment would close the handle it is about to keep.
    if (this != &other) {
        if (db_)
            sqlite3_close(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

std::string CheckAlbumTable(sqlite3* db, const std::string& schema, const std::string& table,
                            const std::vector<std::string>& columns) {
    // The same text serves every failure of the first check: a missing row, a view, a virtual
    // table or a failed prepare all leave `type` or `sql` not matching.
    const std::string notTable = table + " is not a table of an album database";
    std::string type, sql;
    sqlite3_stmt* st = nullptr;
    // The schema name is spliced between double quotes, while the table name is bound as a
    // parameter.
    if (sqlite3_prepare_v2(db,
                           ("SELECT type, sql FROM \"" + schema + "\".sqlite_master WHERE name = ?").c_str(),
                           -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            type = ColumnText(st, 0);
            sql = ColumnText(st, 1);
        }
    }
    sqlite3_finalize(st);
    // A virtual table (full-text search, for one) is listed as a table too; its statement says
    // what it is.
    if (type != "table" || sql.compare(0, 12, "CREATE TABLE") != 0)
        return notTable;
    // Column 6 of table_xinfo, "hidden": 0 for a stored column, 2 and 3 for generated ones.
    std::vector<std::string> stored;
    st = nullptr;
    if (sqlite3_prepare_v2(db, ("PRAGMA \"" + schema + "\".table_xinfo(\"" + table + "\")").c_str(), -1, &st,
                           nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW) {
            const std::string name = ColumnText(st, 1);
            // A generated column that the caller asks for fails at once; a generated column it
            // does not ask for is passed over.
            if (sqlite3_column_int(st, 6) != 0) {
                for (const std::string& c : columns)
                    if (sqlite3_stricmp(c.c_str(), name.c_str()) == 0) {
                        sqlite3_finalize(st);
                        return table + "." + name + " is computed, not stored: not an album database";
                    }
                continue;
            }
            stored.push_back(name);
        }
    sqlite3_finalize(st);
    // The first wanted column, in the caller's order, that is missing from the stored ones gives
    // the error.
    for (const std::string& c : columns)
        if (std::none_of(stored.begin(), stored.end(),
                         [&](const std::string& s) { return sqlite3_stricmp(s.c_str(), c.c_str()) == 0; }))
            return table + " has no column " + c + ": not an album database";
    return {};
}

// The catalog is taken by value, so returning nullopt lets it close its connection as it leaves
// scope.
std::optional<AlbumCatalog> AlbumCatalog::Check(AlbumCatalog catalog, std::string& error) {
    // The limit is set before any query, so the checks and every later read run under it.
    Limit(catalog.db_);
    // Both tables must be tables, with the columns the viewer reads stored in them.
    const std::pair<const char*, std::vector<std::string>> tables[] = {
        {"Albums", {"AlbumID", "Name", "Picture", "Count"}},
        {"Thumbnails", {"ID", "AlbumID", "FileName", "Width", "Height", "BPP", "Image"}},
    };
    for (const auto& [table, columns] : tables)
        if (error = CheckAlbumTable(catalog.db_, "main", table, columns); !error.empty())
            return std::nullopt;
    // Naming every column read later in one query that yields no rows makes SQLite resolve them
    // all now, so a later read cannot fail on a missing name.
    const char* probe =
        "SELECT a.AlbumID, a.Name, a.Picture, a.Count, t.ID, t.AlbumID, t.FileName, t.Width, t.Height,"
        " t.BPP, t.Image FROM Albums a, Thumbnails t LIMIT 0";
    error = Each(catalog.db_, probe, -1, [](sqlite3_stmt*) {});
    if (!error.empty())
        return std::nullopt;
    return catalog;
}

std::optional<AlbumCatalog> AlbumCatalog::OpenFile(const std::string& path, std::string& error) {
    // A missing path or a folder is reported with its path instead of with SQLite's message.
    if (!std::filesystem::is_regular_file(path)) {
        error = "no such file: " + path;
        return std::nullopt;
    }
    AlbumCatalog catalog;
    if (sqlite3_open_v2(path.c_str(), &catalog.db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite normally returns a handle even when opening fails, carrying the error text, and
        // the handle is null only when allocation failed; the catalog closes it as it leaves
        // scope.
        error = catalog.db_ ? sqlite3_errmsg(catalog.db_) : "out of memory";
        return std::nullopt;
    }
    return Check(std::move(catalog), error);
}

std::optional<AlbumCatalog> AlbumCatalog::OpenBytes(std::vector<unsigned char> bytes, std::string& error) {
    AlbumCatalog catalog;
    // An empty in-memory database gives a connection whose "main" schema is then replaced by the
    // bytes.
    if (sqlite3_open_v2(":memory:", &catalog.db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        error = "out of memory";
        return std::nullopt;
    }
    const auto size = static_cast<sqlite3_int64>(bytes.size());
    // With FREEONCLOSE, sqlite3_deserialize needs a buffer from SQLite's own allocator, which
    // SQLite then frees, so the vector's storage cannot be handed over directly.
    auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.size()));
    if (!copy) {
        error = "out of memory";
        return std::nullopt;
    }
    std::copy(bytes.begin(), bytes.end(), copy);
    // Size and buffer size are equal and the database is read-only, so SQLite never has to grow
    // the buffer.
    const int rc = sqlite3_deserialize(catalog.db_, "main", copy, size, size,
                                       SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY);
    if (rc != SQLITE_OK) {
        error = sqlite3_errmsg(catalog.db_);
        return std::nullopt;
    }
    return Check(std::move(catalog), error);
}

std::vector<AlbumInfo> AlbumCatalog::Albums(std::string& error) const {
    std::vector<AlbumInfo> albums;
    // The subquery counts each album's thumbnail rows into `pictures`, while the stored Count goes
    // to `entries`; LIMIT bounds how many albums a damaged file can make the viewer hold.
    error = Each(db_,
                 "SELECT a.AlbumID, a.Name, a.Picture, a.Count,"
                 " (SELECT COUNT(*) FROM Thumbnails t WHERE t.AlbumID = a.AlbumID)"
                 " FROM Albums a ORDER BY a.AlbumID LIMIT 100000",
                 -1, [&](sqlite3_stmt* st) {
                     AlbumInfo a;
                     a.id = sqlite3_column_int64(st, 0);
                     a.name = ColumnText(st, 1);
                     a.picture = ColumnImage(st, 2);
                     a.entries = sqlite3_column_int(st, 3);
                     a.pictures = sqlite3_column_int(st, 4);
                     albums.push_back(std::move(a));
                 });
    return albums;
}

std::vector<PictureInfo> AlbumCatalog::Pictures(long long albumId, std::string& error) const {
    std::vector<PictureInfo> pictures;
    // Rows come in ID order, at most 100000 of them.
    error =
        Each(db_,
             "SELECT ID, FileName, Width, Height, BPP, Image FROM Thumbnails WHERE AlbumID = ? ORDER BY ID"
             " LIMIT 100000",
             albumId, [&](sqlite3_stmt* st) {
                 PictureInfo p;
                 p.id = sqlite3_column_int64(st, 0);
                 p.fileName = ColumnText(st, 1);
                 p.width = sqlite3_column_int(st, 2);
                 p.height = sqlite3_column_int(st, 3);
                 p.bpp = sqlite3_column_int(st, 4);
                 p.thumbnail = ColumnImage(st, 5);
                 pictures.push_back(std::move(p));
             });
    return pictures;
}

std::string LocatePicture(const std::string& viewerFolder, const std::string& albumName,
                          const std::string& fileName) {
    namespace fs = std::filesystem;
    // Only the last component is used beside the viewer, so "/home/a/trip/IMG_1.jpg" gives
    // "IMG_1.jpg".
    const std::string base = fs::path(fileName).filename().string();
    // Names come from the database; never let one climb out of the album's folder.
    const bool plainNames = !base.empty() && base != "." && base != ".." &&
                            albumName.find('/') == std::string::npos && albumName != "." && albumName != "..";
    // Errors from the file checks land in `ec` and count as "not there", so an unreadable
    // candidate leads on to the next one instead of throwing.
    std::error_code ec;
    if (plainNames && !viewerFolder.empty()) {
        const fs::path beside = fs::path(viewerFolder) / albumName / base;
        if (fs::is_regular_file(beside, ec))
            return beside.string();
    }
    // The stored path is returned unchanged when that file still exists.
    if (fs::is_regular_file(fileName, ec))
        return fileName;
    return {};
}

} // namespace vemor
