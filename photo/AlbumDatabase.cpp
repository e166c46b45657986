/*
 * Writes the album database of a photo disc into a SQLite file: it makes each picture's thumbnail,
 * stores one row per album and one per picture, and can merge in the albums of an earlier
 * session's database. EnsureAlbumDatabase creates the two tables. BuildAlbumDatabase then empties
 * and refills them inside one transaction from the root's folders, and AddEarlierAlbums appends
 * the albums of another file attached to the same connection. Connections and statements are held
 * in unique_ptr wrappers whose deleters close and finalize them, so every early return releases
 * them. MakeThumbnail, ThumbnailGeometry and BitsPerPixel turn a picture file into the header
 * facts and the 24-bit bitmap that a row stores.
 */
#include "AlbumDatabase.h"

#include "AlbumCatalog.h"
#include "model/Resample.h"

#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sqlite3.h>

namespace vemor {

namespace {

// IF NOT EXISTS makes running the schema on an existing file harmless; AUTOINCREMENT keeps the ids
// given after a DELETE from reusing old ones.
constexpr const char* Schema = "CREATE TABLE IF NOT EXISTS Albums ("
                               " AlbumID INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " Name VARCHAR(255),"
                               " Picture BLOB,"
                               " Count INTEGER);"
                               "CREATE TABLE IF NOT EXISTS Thumbnails ("
                               " ID INTEGER PRIMARY KEY AUTOINCREMENT,"
                               " AlbumID INTEGER,"
                               " FileName VARCHAR(255),"
                               " Link VARCHAR(255),"
                               " ModifyDate DATETIME," // days since 1899-12-30, local time
                               " Width INTEGER,"
                               " Height INTEGER,"
                               " BPP INTEGER,"
                               " Image BLOB);";

using Database = std::unique_ptr<sqlite3, int (*)(sqlite3*)>;
using Statement = std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>;

std::string ErrorOf(sqlite3* db, const std::string& what) {
    // A null handle means SQLite could not even allocate a connection, hence the fixed text.
    return what + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
}

Database Open(const std::string& file, std::string& error) {
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // The handle is wrapped even when opening failed, because SQLite may have allocated one that
    // still has to be closed; reset closes it after its message has been read.
    Database db(raw, sqlite3_close);
    if (rc != SQLITE_OK) {
        error = ErrorOf(raw, "cannot open " + file);
        db.reset();
    }
    return db;
}

Statement Prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    // A failed prepare leaves `raw` null, so the result is an empty pointer, which every caller
    // tests.
    sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    return Statement(raw, sqlite3_finalize);
}

QByteArray BitmapBytes(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A null image does not save and leaves the bytes empty, which BindBlob then stores as NULL.
    image.save(&buffer, "BMP");
    return bytes;
}

void BindBlob(sqlite3_stmt* st, int index, const QByteArray& bytes) {
    // Empty bytes become SQL NULL rather than a zero-length BLOB; SQLITE_TRANSIENT makes SQLite
    // copy the data, so the QByteArray may be a temporary that dies right after the bind.
    if (bytes.isEmpty())
        sqlite3_bind_null(st, index);
    else
        sqlite3_bind_blob(st, index, bytes.constData(), static_cast<int>(bytes.size()), SQLITE_TRANSIENT);
}

std::string Extension(const std::string& path) {
    const std::string name = LastComponent(path);
    const auto dot = name.rfind('.');
    // A name whose only dot is its first character, such as ".jpg", has no extension.
    if (dot == std::string::npos || dot == 0)
        return {};
    std::string ext = name.substr(dot + 1);
    // The extension is lowercased so that "IMG_01.JPG" gives "jpg", matching the lowercased format
    // names of IsPictureFile.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

} // namespace

TThumbnail MakeThumbnail(const std::string& path) {
    TThumbnail t;
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false); // the header facts as stored
    // The size is read from the header without decoding; an invalid size means the file is missing
    // or not a readable picture.
    const QSize size = reader.size();
    if (!size.isValid()) {
        t.error = reader.errorString().toStdString();
        return t;
    }
    t.width = size.width();
    t.height = size.height();
    t.bpp = BitsPerPixel(reader.imageFormat());
    // The picture is turned the way its EXIF orientation says, as the viewer shows it.
    const bool turned = reader.transformation() != QImageIOHandler::TransformationNone;
    // Auto-transform is switched on only after the stored size was read, so `width` and `height`
    // keep the file's own orientation while the decoded picture is turned.
    reader.setAutoTransform(true);
    // For a 4000 x 3000 picture, `stored` is 128 x 96; both sides exceed four times that, so the
    // picture is decoded at 256 x 192 and then resampled to 128 x 96.
    const QSize stored = ThumbnailGeometry(t.width, t.height);
    // Large pictures are decoded at a reduced size first (cheap for JPEG, which scales while
    // decoding); the Lanczos3 pass then makes the thumbnail from twice its size or more. A turned
    // picture is decoded whole, so that the scaling and the turn cannot get in each other's way.
    if (!turned && reader.supportsOption(QImageIOHandler::ScaledSize) && t.width > 4 * stored.width() &&
        t.height > 4 * stored.height())
        reader.setScaledSize(stored * 2);
    QImage picture = reader.read();
    if (picture.isNull()) {
        t.error = reader.errorString().toStdString();
        return t;
    }
    // Formats that BitsPerPixel does not know give 0, and the decoded image's depth stands in for
    // them.
    if (t.bpp == 0)
        t.bpp = picture.depth();
    // The size is taken from the decoded, possibly turned picture, so a 3000 x 4000 result gives
    // 96 x 128.
    const QSize thumb = ThumbnailGeometry(picture.width(), picture.height());
    // A picture already at thumbnail size, which includes every picture within 128 x 128, is only
    // converted, not resampled.
    t.image = picture.size() == thumb ? picture.convertToFormat(QImage::Format_ARGB32)
                                      : ResampleLanczos3(picture, thumb.width(), thumb.height());
    // Thumbnails are stored as plain bitmaps without alpha.
    QImage opaque(t.image.size(), QImage::Format_RGB32);
    // Drawing over white turns transparent parts white instead of leaving them to whatever the
    // dropped alpha would give.
    opaque.fill(Qt::white);
    if (!t.image.isNull()) {
        QPainter painter(&opaque);
        painter.drawImage(0, 0, t.image);
    }
    // RGB888 is the 24-bit form that BitmapBytes later saves as BMP for the Image column.
    t.image = opaque.convertToFormat(QImage::Format_RGB888);
    return t;
}

std::string AlbumDatabasePath() {
    std::string base;
    // XDG_DATA_HOME counts only when it is an absolute path; when HOME is also unset, the
    // temporary directory is used instead.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/')
        base = data;
    else if (const char* home = std::getenv("HOME"))
        base = std::string(home) + "/.local/share";
    else
        base = std::filesystem::temp_directory_path().string();
    const std::string folder = base + "/Vemor";
    std::error_code ec;
    // A failure to create the folder lands in `ec` and is not reported here.
    std::filesystem::create_directories(folder, ec);
    return folder + "/Thumbs.edb";
}

QSize ThumbnailGeometry(int width, int height) {
    if (width <= 0 || height <= 0)
        return {0, 0};
    // Pictures within 128 x 128 keep their size, so thumbnails are never enlarged.
    if (width <= ThumbnailSize && height <= ThumbnailSize)
        return {width, height};
    // The side that overflows more becomes 128; the other keeps the proportions (rounded).
    if (width >= height)
        return {ThumbnailSize,
                std::max(1, static_cast<int>(std::llround(double(height) * ThumbnailSize / width)))};
    // For example, 300 x 200 gives 128 x round(85.3) = 85, and a tall 200 x 1000 gives round(25.6)
    // = 26 x 128; std::max keeps the short side at 1 or more for a picture like 10000 x 20, whose
    // side would round to 0.
    return {std::max(1, static_cast<int>(std::llround(double(width) * ThumbnailSize / height))),
            ThumbnailSize};
}

int BitsPerPixel(QImage::Format format) {
    switch (format) {
    case QImage::Format_Mono:
    case QImage::Format_MonoLSB:
        return 1;
    case QImage::Format_Indexed8:
    case QImage::Format_Grayscale8:
    case QImage::Format_Alpha8:
        return 8;
    case QImage::Format_Grayscale16:
    case QImage::Format_RGB16:
    case QImage::Format_RGB555:
    case QImage::Format_RGB444:
        return 16;
    // RGB32 counts as 24 bits because its fourth byte carries nothing.
    case QImage::Format_RGB32:
    case QImage::Format_RGB888:
    case QImage::Format_BGR888:
    case QImage::Format_RGB666:
        return 24;
    case QImage::Format_ARGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_RGBA8888:
    case QImage::Format_RGBA8888_Premultiplied:
    case QImage::Format_RGBX8888:
    case QImage::Format_A2RGB30_Premultiplied:
    case QImage::Format_A2BGR30_Premultiplied:
    case QImage::Format_RGB30:
    case QImage::Format_BGR30:
        return 32;
    case QImage::Format_RGBX64:
        return 48;
    case QImage::Format_RGBA64:
    case QImage::Format_RGBA64_Premultiplied:
        return 64;
    // Unknown formats answer 0, which MakeThumbnail replaces with the decoded depth.
    default:
        return 0;
    }
}

bool IsPictureFile(const std::string& path) {
    // The set is built once, on the first call, from the formats Qt's image plugins can read, and
    // C++ runs that initialization only once even across threads.
    static const std::set<std::string> formats = [] {
        std::set<std::string> s;
        for (const QByteArray& f : QImageReader::supportedImageFormats())
            s.insert(f.toLower().toStdString());
        return s;
    }();
    const std::string ext = Extension(path);
    // A file with no extension, or with one that Qt cannot read, is not taken as a picture,
    // whatever its contents.
    return !ext.empty() && formats.count(ext) > 0;
}

std::string EnsureAlbumDatabase(const std::string& databaseFile) {
    std::string error;
    // Open creates the file when it is missing.
    Database db = Open(databaseFile, error);
    if (!db)
        return error;
    char* message = nullptr;
    // sqlite3_exec runs both CREATE statements in turn, and the message it allocates must be freed
    // with sqlite3_free.
    if (sqlite3_exec(db.get(), Schema, nullptr, nullptr, &message) != SQLITE_OK) {
        error = std::string("cannot create the tables: ") + (message ? message : "");
        sqlite3_free(message);
    }
    return error;
}

AlbumBuildResult BuildAlbumDatabase(const TFolder& root, const std::string& databaseFile,
                                    const TThumbDone& done, const TThumbProgress& progress,
                                    TScanCallbacks* app) {
    AlbumBuildResult result;
    // The guard's destructor calls `done(0)` on every way out of this function, the early error
    // returns included.
    struct DoneOnExit {
        const TThumbDone& done;
        ~DoneOnExit() {
            if (done)
                done(0);
        }
    } doneOnExit{done};

    if (databaseFile.empty()) {
        result.error = "no database file name";
        return result;
    }
    // The tables are created through a connection of their own, which is closed again before this
    // one opens.
    if (result.error = EnsureAlbumDatabase(databaseFile); !result.error.empty())
        return result;
    Database db = Open(databaseFile, result.error);
    if (!db)
        return result;
    sqlite3* d = db.get();
    // A failing statement stores SQLite's text together with the SQL, so the caller sees which
    // step failed.
    auto exec = [&](const char* sql) {
        if (sqlite3_exec(d, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            result.error = ErrorOf(d, sql);
            return false;
        }
        return true;
    };
    // One transaction for the whole build: far faster, and the rows posted before a cancel stay.
    if (!exec("BEGIN") || !exec("DELETE FROM Albums; DELETE FROM Thumbnails;"))
        return result;
    // The statements are declared after `db`, so they are destroyed first; SQLite's close does not
    // succeed while statements remain unfinalized.
    Statement addAlbum = Prepare(d, "INSERT INTO Albums (Name, Picture, Count) VALUES (?, ?, ?)");
    Statement addThumb =
        Prepare(d, "INSERT INTO Thumbnails (AlbumID, FileName, Link, ModifyDate, Width, Height, BPP, Image)"
                   " VALUES (?, ?, ?, ?, ?, ?, ?, ?)");
    // Returning here leaves the transaction open, and closing the connection rolls it back, DELETE
    // included.
    if (!addAlbum || !addThumb) {
        result.error = ErrorOf(d, "cannot prepare the inserts");
        return result;
    }

    const int total = root.CountFiles();
    int counted = 0;
    bool stop = false;
    for (int a = 0; a < root.Count() && !stop; ++a) {
        const TFileRec& album = root.Item(a);
        if (!album.IsFolder())
            continue; // files directly in the root are not described
        const TFolder& folder = *album.Folder;
        // The statement is reset before each album so that it can run again, and every parameter
        // is bound anew.
        sqlite3_reset(addAlbum.get());
        sqlite3_bind_text(addAlbum.get(), 1, album.Name.c_str(), -1, SQLITE_TRANSIENT);
        BindBlob(addAlbum.get(), 2, folder.Picture ? BitmapBytes(*folder.Picture) : QByteArray());
        // Count stores every entry of the folder, subfolders and non-pictures included.
        sqlite3_bind_int(addAlbum.get(), 3, folder.Count());
        // An album that cannot be inserted stops the build, and the rows already added are still
        // committed below.
        if (sqlite3_step(addAlbum.get()) != SQLITE_DONE) {
            result.error = ErrorOf(d, "cannot add album " + album.Name);
            break;
        }
        // This is the id of the row just inserted, which every thumbnail of this album carries.
        const sqlite3_int64 albumId = sqlite3_last_insert_rowid(d);

        for (int i = 0; i < folder.Count(); ++i) {
            // The check runs before each entry, so an ending application stops the build between
            // pictures.
            if (app && app->Terminated()) {
                result.cancelled = stop = true;
                break;
            }
            const TFileRec& entry = folder.Item(i);
            // Subfolders inside an album are not described, and a file counts as a picture only by
            // its extension.
            if (entry.IsFolder() || !IsPictureFile(entry.SourcePath))
                continue;
            TThumbnail t = MakeThumbnail(entry.SourcePath);
            // The count covers every picture file tried; for the 3rd of 8, the percentage is 3 x
            // 100 / 8 = 37, computed in long long so that the product cannot overflow, and a total
            // of 0 reports 100.
            ++counted;
            // Cancel is asked and the window may breathe after every picture, read or not, so that
            // a run of unreadable files neither freezes the window nor outlasts a Cancel.
            const int percent =
                total > 0 ? static_cast<int>(static_cast<long long>(counted) * 100 / total) : 100;
            // An unreadable picture is listed with Qt's reason, or with a fixed one when Qt gave
            // none, and no row is written for it.
            if (t.image.isNull()) {
                result.skipped.push_back({entry.SourcePath, t.error.empty() ? "cannot be read" : t.error});
                if (app)
                    app->ProcessMessages();
                if (progress && progress(percent, entry.SourcePath)) {
                    result.cancelled = stop = true;
                    break;
                }
                continue;
            }
            sqlite3_stmt* st = addThumb.get();
            sqlite3_reset(st);
            sqlite3_bind_int64(st, 1, albumId);
            // FileName and Link both receive the source path.
            sqlite3_bind_text(st, 2, entry.SourcePath.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(st, 3, entry.SourcePath.c_str(), -1, SQLITE_TRANSIENT);
            // The entry's date is stored as a real number in ModifyDate.
            sqlite3_bind_double(st, 4, entry.Date);
            sqlite3_bind_int(st, 5, t.width);
            sqlite3_bind_int(st, 6, t.height);
            sqlite3_bind_int(st, 7, t.bpp);
            // The thumbnail is stored BMP-encoded, the format that ColumnImage decodes when
            // reading.
            BindBlob(st, 8, BitmapBytes(t.image));
            if (sqlite3_step(st) != SQLITE_DONE) {
                result.error = ErrorOf(d, "cannot add picture " + entry.SourcePath);
                stop = true;
                break;
            }
            // Only rows written are counted; skipped pictures are not.
            ++result.pictures;
            // A written picture reports progress first and then lets window messages run, the
            // reverse of the order used for an unreadable one.
            if (progress && progress(percent, entry.SourcePath)) {
                result.cancelled = stop = true;
                break;
            }
            if (app)
                app->ProcessMessages();
        }
    }
    // COMMIT also runs after a cancel or an insert error, so the rows written so far stay; `ok` is
    // then false only when an error was recorded.
    if (!exec("COMMIT"))
        return result;
    result.ok = result.error.empty();
    return result;
}

namespace {

// True when `schema` holds `table` as a table with every column named stored in it.
bool HasTable(sqlite3* d, const std::string& schema, const char* table,
              const std::vector<std::string>& columns) {
    return CheckAlbumTable(d, schema, table, columns).empty();
}

} // namespace

std::string AddEarlierAlbums(const std::string& databaseFile, const std::string& earlierDatabase) {
    std::string error;
    // `db` is declared after the counter and is closed first, so the progress handler never
    // outlives the counter it writes to.
    long steps = 0;
    Database db = Open(databaseFile, error);
    if (!db)
        return error;
    sqlite3* d = db.get();
    // A damaged disc could carry anything: the rows read are bounded, and so are the work on them
    // and the size of every value.
    sqlite3_limit(d, SQLITE_LIMIT_LENGTH, MaxAlbumValueBytes);
    sqlite3_progress_handler(
        d, 1000, [](void* count) { return ++*static_cast<long*>(count) > 1000000 ? 1 : 0; }, &steps);
    // The path is bound as a parameter, so quotes in it need no escaping.
    Statement attach = Prepare(d, "ATTACH DATABASE ? AS earlier");
    sqlite3_bind_text(attach.get(), 1, earlierDatabase.c_str(), -1, SQLITE_TRANSIENT);
    // A failed attach adds nothing and counts as success.
    if (!attach || sqlite3_step(attach.get()) != SQLITE_DONE)
        return {}; // not a database: nothing to add
    // A damaged or foreign earlier file also adds nothing here; the required columns are the ones
    // the copy below reads.
    if (!HasTable(d, "earlier", "Albums", {"AlbumID", "Name", "Picture", "Count"}) ||
        !HasTable(d, "earlier", "Thumbnails",
                  {"AlbumID", "FileName", "Link", "ModifyDate", "Width", "Height", "BPP", "Image"}))
        return {};
    auto exec = [&](const char* sql) { return sqlite3_exec(d, sql, nullptr, nullptr, nullptr) == SQLITE_OK; };
    // NOT IN passes over albums whose names the database already holds; ORDER BY keeps the earlier
    // album order, and LIMIT bounds how many are taken.
    Statement albums =
        Prepare(d, "SELECT AlbumID, Name, Picture, Count FROM earlier.Albums "
                   "WHERE Name NOT IN (SELECT Name FROM main.Albums) ORDER BY AlbumID LIMIT 10000");
    Statement addAlbum = Prepare(d, "INSERT INTO main.Albums (Name, Picture, Count) VALUES (?, ?, ?)");
    // One INSERT ... SELECT copies all the thumbnails of an earlier album, with the first
    // parameter as the new album id and the second as the earlier one.
    Statement addThumbs =
        Prepare(d, "INSERT INTO main.Thumbnails (AlbumID, FileName, Link, ModifyDate, Width, "
                   "Height, BPP, Image) SELECT ?, FileName, Link, ModifyDate, Width, Height, BPP, "
                   "Image FROM earlier.Thumbnails WHERE AlbumID = ? ORDER BY ID LIMIT 100000");
    // Failed prepares and a failed BEGIN share one message.
    if (!albums || !addAlbum || !addThumbs || !exec("BEGIN"))
        return ErrorOf(d, "cannot read the earlier session's albums");
    int rc = SQLITE_DONE;
    bool failed = false;
    while (!failed && (rc = sqlite3_step(albums.get())) == SQLITE_ROW) {
        sqlite3_reset(addAlbum.get());
        // Result columns 1 to 3 (Name, Picture, Count) go to the insert's three parameters, while
        // column 0, the earlier id, is kept for the thumbnail copy.
        for (int c = 1; c <= 3; ++c)
            sqlite3_bind_value(addAlbum.get(), c, sqlite3_column_value(albums.get(), c));
        failed = sqlite3_step(addAlbum.get()) != SQLITE_DONE;
        sqlite3_reset(addThumbs.get());
        // This is the id just given to the copied album in the main database.
        sqlite3_bind_int64(addThumbs.get(), 1, sqlite3_last_insert_rowid(d));
        sqlite3_bind_value(addThumbs.get(), 2, sqlite3_column_value(albums.get(), 0));
        failed = failed || sqlite3_step(addThumbs.get()) != SQLITE_DONE;
    }
    // A failed insert, a read that ended without SQLITE_DONE (an interrupt from the progress
    // handler included) or a failed COMMIT rolls back every album added here.
    if (failed || rc != SQLITE_DONE || !exec("COMMIT")) {
        error = ErrorOf(d, "cannot add the earlier session's albums");
        exec("ROLLBACK");
    }
    return error;
}

} // namespace vemor
