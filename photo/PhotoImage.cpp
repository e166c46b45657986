#include "PhotoImage.h"

#include "app/Transfer.h"
#include "isowriter/CDBC.h"
#include "photo/PhotoDisc.h"

namespace vemor {

PhotoImageResult PreparePhotoImage(TZelBurner& burner, const TFolder& root, const PhotoImageSources& sources,
                                   const TThumbProgress& progress, TScanCallbacks& callbacks) {
    PhotoImageResult result;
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

    const PhotoExtrasResult extras =
        PhotoDiscExtras(sources.tempFolder, sources.viewerProgram, sources.databaseFile,
                        [&](const std::string& imagePath, const std::string& sourceFile) {
                            return burner.AddFile(imagePath, sourceFile, false);
                        });
    result.error = extras.error;
    result.ok = extras.error.empty();
    return result;
}

} // namespace vemor
