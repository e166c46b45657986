/*
 * Prepares the photo disc's extras: an autorun file, and a viewer made by appending the album
 * database and a 16-byte trailer to the viewer program. PhotoDiscExtras writes both into the
 * private folder and passes each to the caller's callback, which adds it to the image root.
 * ReadAttachedDatabase undoes MakeSFX by reading the trailer back from the file's end.
 * TPhotoDiscFiles holds one run's folder lock and unlinks the files handed to RemoveAtEnd when it
 * is destroyed, so the extras stay on disk until the claim is dropped.
 */
#include "PhotoDisc.h"

#include "audio/WorkFolder.h"
#include "photo/AlbumDatabase.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace vemor {

namespace {

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File OpenFile(const std::string& path, const char* mode) {
    return File(std::fopen(path.c_str(), mode), std::fclose);
}

// Appends the whole of `from` to `to`; the number of bytes copied, or -1 on a read or write error.
long long CopyInto(std::FILE* from, std::FILE* to) {
    std::vector<char> buffer(1 << 16);
    long long total = 0;
    while (true) {
        // A read shorter than the buffer happens only at end of file or on an error, and ferror
        // tells the two apart; a 70000-byte file reads as 65536 then 4464 bytes and returns 70000.
        const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), from);
        if (n > 0 && std::fwrite(buffer.data(), 1, n, to) != n)
            return -1;
        total += static_cast<long long>(n);
        if (n < buffer.size())
            return std::ferror(from) ? -1 : total;
    }
}

// Writes `bytes` as the new file `path` of a private folder.
bool WriteNewFile(const std::string& path, const std::string& bytes) {
    std::string error;
    const int fd = CreatePrivateFile(path, error);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A write may take fewer bytes than asked, so the loop carries on from `done`; a zero or
        // failed write stops it, and `done` then falls short of the size.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    // The descriptor is closed even after a failed write, and failure is reported if either the
    // close or the write count went wrong.
    return ::close(fd) == 0 && done == bytes.size();
}

} // namespace

std::unique_ptr<TPhotoDiscFiles> TPhotoDiscFiles::Claim(const std::string& tempFolder, std::string& error) {
    const TFolderResult folder = PrivateFolder(tempFolder, true);
    if (!folder.Ok()) {
        error = folder.error;
        return nullptr;
    }
    bool busy = false;
    // `busy` is set when another holder already has the lock; the message below then replaces the
    // text Take put in `error`.
    std::unique_ptr<TFolderLock> lock = TFolderLock::Take(folder.path, PhotoLockName, error, &busy);
    if (!lock) {
        if (busy)
            error = "another photo disc is being made; it shares the album database and the viewer copy, "
                    "so wait until it has ended";
        return nullptr;
    }
    return std::unique_ptr<TPhotoDiscFiles>(new TPhotoDiscFiles(std::move(lock)));
}

TPhotoDiscFiles::TPhotoDiscFiles(std::unique_ptr<TFolderLock> lock) : lock_(std::move(lock)) {}

TPhotoDiscFiles::~TPhotoDiscFiles() {
    // Unlink results are ignored, so a registered file that was never created costs nothing.
    for (const std::string& file : files_)
        ::unlink(file.c_str());
}

void TPhotoDiscFiles::RemoveAtEnd(const std::string& file) {
    files_.push_back(file);
}

std::string AutorunContents() {
    return "[AutoRun]\rshellexecute=VurerAvuzad.exe\ricon=Tolvane3.ico";
}

std::string MakeSFX(const std::string& viewer, const std::string& database, const std::string& output) {
    File stub = OpenFile(viewer, "rb");
    if (!stub)
        return "MakeSFX - Cannot open file " + viewer;
    File db = OpenFile(database, "rb");
    if (!db)
        return "MakeSFX - Cannot open file " + database;
    // Written beside the target as a new file (never through a link planted under that name) and
    // renamed into place, so a failure never leaves half a viewer.
    const std::string partial = output + ".partial";
    std::string error;
    {
        const int fd = CreatePrivateFile(partial, error);
        // On success fdopen hands the descriptor to the stream and fclose closes it; when fdopen
        // fails, the descriptor is closed and the new file removed by hand.
        File out(fd >= 0 ? ::fdopen(fd, "wb") : nullptr, std::fclose);
        if (!out) {
            if (fd >= 0) { // made by this run, so it goes again
                ::close(fd);
                ::unlink(partial.c_str());
            }
            return "MakeSFX - Cannot create file " + output;
        }
        error.clear();
        long long dbLength = -1;
        // Only the database's length is recorded, not the viewer's: the reader finds the
        // database's start by counting back from the trailer.
        if (CopyInto(stub.get(), out.get()) < 0 || (dbLength = CopyInto(db.get(), out.get())) < 0) {
            error = "MakeSFX - Cannot write file " + output;
        } else {
            unsigned char trailer[SfxTrailerSize];
            std::memcpy(trailer, SfxMagic, 8);
            // Least significant byte first; a length of 300 (0x12C) is stored as 2C 01 followed by
            // six zero bytes.
            for (int i = 0; i < 8; ++i)
                trailer[8 + i] =
                    static_cast<unsigned char>(static_cast<unsigned long long>(dbLength) >> (8 * i));
            if (std::fwrite(trailer, 1, sizeof trailer, out.get()) != sizeof trailer ||
                std::fflush(out.get()) != 0)
                error = "MakeSFX - Cannot write file " + output;
        }
    }
    std::error_code ec;
    if (error.empty()) {
        std::filesystem::permissions(partial, std::filesystem::perms::owner_all, ec);
        std::filesystem::rename(partial, output, ec);
        if (ec)
            error = "MakeSFX - Cannot create file " + output;
    }
    // Any failure, including a failed rename, removes the partial file, so the target is either
    // the complete viewer or untouched.
    if (!error.empty())
        std::filesystem::remove(partial, ec);
    return error;
}

std::optional<std::vector<unsigned char>> ReadAttachedDatabase(const std::string& file) {
    File in = OpenFile(file, "rb");
    if (!in || std::fseek(in.get(), 0, SEEK_END) != 0)
        return std::nullopt;
    const long size = std::ftell(in.get());
    // A file shorter than the trailer cannot carry a database.
    if (size < static_cast<long>(SfxTrailerSize))
        return std::nullopt;
    unsigned char trailer[SfxTrailerSize];
    if (std::fseek(in.get(), size - static_cast<long>(SfxTrailerSize), SEEK_SET) != 0 ||
        std::fread(trailer, 1, SfxTrailerSize, in.get()) != SfxTrailerSize ||
        std::memcmp(trailer, SfxMagic, 8) != 0)
        return std::nullopt;
    unsigned long long length = 0;
    for (int i = 0; i < 8; ++i)
        length |= static_cast<unsigned long long>(trailer[8 + i]) << (8 * i);
    // The length must be non-zero and fit in the bytes before the trailer; for a 1016-byte file,
    // up to 1000 is accepted and 1001 is refused.
    if (length == 0 || length > static_cast<unsigned long long>(size) - SfxTrailerSize)
        return std::nullopt;
    std::vector<unsigned char> bytes(length);
    if (std::fseek(in.get(), size - static_cast<long>(SfxTrailerSize) - static_cast<long>(length),
                   SEEK_SET) != 0 ||
        std::fread(bytes.data(), 1, length, in.get()) != length)
        return std::nullopt;
    return bytes;
}

PhotoExtrasResult PhotoDiscExtras(const std::string& tempFolder, const std::string& viewerProgram,
                                  const std::string& databaseFile, const TAddImageFile& addFile) {
    PhotoExtrasResult result;
    const TFolderResult folder = PrivateFolder(tempFolder, true);
    if (!folder.Ok()) {
        result.error = folder.error;
        return result;
    }
    result.autorunFile = folder.path + AutorunFileName;
    result.viewerFile = folder.path + ViewerFileName;
    // The database is ensured after the autorun file is written and before MakeSFX opens it, so a
    // missing database is created empty rather than failing the copy.
    if (!WriteNewFile(result.autorunFile, AutorunContents())) {
        result.error = "CAN'T CREATE FILE \"" + result.autorunFile + "\"";
        return result;
    }
    if (std::string error = EnsureAlbumDatabase(databaseFile); !error.empty()) {
        result.error = error;
        return result;
    }
    if (std::string error = MakeSFX(viewerProgram, databaseFile, result.viewerFile); !error.empty()) {
        result.error = error;
        return result;
    }
    // A result of 1 means the file was added; the viewer is tried only after the autorun file is
    // accepted, and files already written stay for the caller to remove.
    if (addFile(std::string("\\"), result.autorunFile) != 1 ||
        addFile(std::string("\\"), result.viewerFile) != 1)
        result.error = "cannot add the photo disc files to the image";
    return result;
}

} // namespace vemor
