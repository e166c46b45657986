#include "PhotoImage.h"

#include "audio/WorkFolder.h"
#include "isowriter/CDBC.h"
#include "isowriter/Import.h"
#include "model/Transfer.h"
#include "photo/PhotoDisc.h"

#include <strings.h>
#include <unistd.h>

namespace vemor {

namespace {

// Largest viewer read back from an earlier session; a real one is a few megabytes.
constexpr std::int64_t MaxEarlierViewer = std::int64_t{256} << 20;

// Writes `size` bytes as the new file `path` of a private folder.
bool WriteNew(const std::string& path, const void* data, std::size_t size) {
    std::string error;
    const int fd = CreatePrivateFile(path, error);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, data, size) == static_cast<ssize_t>(size);
    return ::close(fd) == 0 && written;
}

// The viewer an imported session left in the image root, if any.
const TFEntry* ImportedViewer(const TZelBurner& burner) {
    const TDEntry* root = burner.FindDirectory("\\");
    for (const TFEntry* e = root ? root->FirstEntry : nullptr; e; e = e->Next)
        if (!e->Directory && e->ImportedFlag && ::strcasecmp(e->LongName.c_str(), ViewerFileName) == 0)
            return e;
    return nullptr;
}

// The album database attached to the earlier session's viewer, read from the disc into a file of
// the temporary folder; empty when the disc carries none (or it cannot be read: the new disc then
// describes its new albums only, as a first session would).
std::string ReadEarlierDatabase(TZelBurner& burner, const std::string& tempFolder, TPhotoDiscFiles& files) {
    const TFEntry* viewer = ImportedViewer(burner);
    if (!viewer || viewer->Size <= 0 || viewer->Size > MaxEarlierViewer)
        return {};
    std::unique_ptr<TSessionDisc> disc = DriveSessionDisc(burner);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>((viewer->Size + 2047) / 2048 * 2048));
    for (std::size_t at = 0; at < bytes.size(); at += 2048)
        if (!disc->ReadSector(
                static_cast<std::uint32_t>(viewer->Extent + static_cast<std::int64_t>(at / 2048)),
                bytes.data() + at))
            return {};
    bytes.resize(static_cast<std::size_t>(viewer->Size));
    const std::string copy = tempFolder + "vemor-earlier-viewer";
    const std::string database = tempFolder + "vemor-earlier.edb";
    files.RemoveAtEnd(copy);
    files.RemoveAtEnd(database);
    if (!WriteNew(copy, bytes.data(), bytes.size()))
        return {};
    const auto attached = ReadAttachedDatabase(copy);
    return attached && WriteNew(database, attached->data(), attached->size()) ? database : std::string();
}

// Adds one of the extras to the image root; a file of that name already there (imported from the
// earlier session, or put there by the compilation) gives way to it.
std::string AddExtra(TZelBurner& burner, const std::string& imagePath, const std::string& source) {
    const std::size_t skippedBefore = burner.SkippedFiles().size();
    const bool replace = burner.ReplaceFile;
    burner.ReplaceFile = true;
    const int added = burner.AddFile(imagePath, source, false);
    burner.ReplaceFile = replace;
    if (added == 1 && burner.SkippedFiles().size() == skippedBefore)
        return {};
    std::string reason = added == 1 ? SkipReasonText(burner.SkippedFiles().back().Reason) : "cannot be read";
    return "the photo disc's " + source.substr(source.rfind('/') + 1) + " cannot go in the root: " + reason;
}

} // namespace

PhotoImageResult PreparePhotoImage(TZelBurner& burner, const TFolder& root, const PhotoImageSources& sources,
                                   const TThumbProgress& progress, TScanCallbacks& callbacks) {
    PhotoImageResult result;
    std::unique_ptr<TPhotoDiscFiles> files = TPhotoDiscFiles::Claim(sources.tempFolder, result.error);
    if (!files)
        return result;
    const std::string temp = sources.tempFolder + (sources.tempFolder.ends_with('/') ? "" : "/");
    TransferToBurner(burner, "\\", root, callbacks);
    if (callbacks.ShouldStop()) {
        result.cancelled = true;
        return result;
    }

    AlbumBuildResult built = BuildAlbumDatabase(root, sources.databaseFile, nullptr, progress, &callbacks);
    result.skippedPictures = std::move(built.skipped);
    result.pictures = built.pictures;
    if (built.cancelled) {
        result.cancelled = true;
        return result;
    }
    if (!built.ok) {
        result.error = built.error;
        return result;
    }
    // A later session: the albums of the earlier ones stay on the disc, so the new viewer lists
    // them too.
    if (const std::string earlier = ReadEarlierDatabase(burner, temp, *files); !earlier.empty())
        if (result.error = AddEarlierAlbums(sources.databaseFile, earlier); !result.error.empty())
            return result;

    std::string addError;
    const PhotoExtrasResult extras =
        PhotoDiscExtras(sources.tempFolder, sources.viewerProgram, sources.databaseFile,
                        [&](const std::string& imagePath, const std::string& sourceFile) {
                            addError = AddExtra(burner, imagePath, sourceFile);
                            return addError.empty() ? 1 : 0;
                        });
    files->RemoveAtEnd(extras.autorunFile);
    files->RemoveAtEnd(extras.viewerFile);
    result.error = addError.empty() ? extras.error : addError;
    result.ok = result.error.empty();
    if (result.ok)
        result.files = std::move(files);
    return result;
}

} // namespace vemor
