#pragma once
// What a photo disc carries besides the albums: an AUTORUN.INF that starts the viewer, and the
// viewer program with the album database attached to its end.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vemor {

constexpr const char* ViewerFileName = "VurerAvuzad.exe";
constexpr const char* AutorunFileName = "AUTORUN.INF";

// The 56 bytes of AUTORUN.INF: three lines separated by carriage returns, none at the end.
std::string AutorunContents();

// The attached database ends the file, followed by a 16-byte trailer: the magic "VEMORDB1" and
// the database's length as a 64-bit little-endian number.
constexpr char SfxMagic[8] = {'V', 'E', 'M', 'O', 'R', 'D', 'B', '1'};
constexpr std::size_t SfxTrailerSize = 16;

// Writes `output` as the viewer's bytes, then the database's, then the trailer. Returns an error
// text, empty on success; on failure no output file is left behind.
std::string MakeSFX(const std::string& viewer, const std::string& database, const std::string& output);

// The database attached to a file made by MakeSFX; nothing when the file carries none (or a
// damaged trailer).
std::optional<std::vector<unsigned char>> ReadAttachedDatabase(const std::string& file);

// Adds one source file to a folder of the disc image ("\" is the root); returns the image
// builder's result (1 when the source was found).
using TAddImageFile = std::function<int(const std::string& imagePath, const std::string& sourceFile)>;

struct PhotoExtrasResult {
    std::string error; // empty on success
    std::string autorunFile, viewerFile;
};

class TFolderLock;

// The lock that keeps two photo discs from being made at once: they share the album database and
// the extras' names in the temporary folder.
constexpr const char* PhotoLockName = "vemor-photo.lock";

// A photo disc run's claim on the album database and the temporary folder: the lock, held while
// the object lives, and the extras, removed with it once the burn or the image file is done.
class TPhotoDiscFiles {
public:
    // Nothing, with the reason in `error`, while another run holds the claim.
    static std::unique_ptr<TPhotoDiscFiles> Claim(const std::string& tempFolder, std::string& error);
    ~TPhotoDiscFiles();
    TPhotoDiscFiles(const TPhotoDiscFiles&) = delete;
    TPhotoDiscFiles& operator=(const TPhotoDiscFiles&) = delete;
    void RemoveAtEnd(const std::string& file);

private:
    explicit TPhotoDiscFiles(std::unique_ptr<TFolderLock> lock);
    std::unique_ptr<TFolderLock> lock_;
    std::vector<std::string> files_;
};

// Writes AUTORUN.INF and the viewer with the database attached into `tempFolder` (the user's
// private temporary folder: one others can write into is refused; every file is created new,
// never through a link) and adds both to the image root. `viewerProgram` is the viewer in
// the program folder; a missing album database is created empty first.
PhotoExtrasResult PhotoDiscExtras(const std::string& tempFolder, const std::string& viewerProgram,
                                  const std::string& databaseFile, const TAddImageFile& addFile);

} // namespace vemor
