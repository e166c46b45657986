#pragma once
// A photo disc in the data burner's image: the albums of a photo compilation as root folders, the
// album database built from them, and the disc's extras (AUTORUN.INF and the viewer carrying the
// database) in the root. The same image is burned to a disc or written to an image file.

#include "model/Folder.h"
#include "photo/AlbumDatabase.h"

#include <memory>
#include <string>
#include <vector>

namespace vemor {

class TZelBurner;
class TPhotoDiscFiles;

struct PhotoImageResult {
    bool ok = false;
    bool cancelled = false;                      // the database build was cancelled: nothing is to be written
    std::string error;                           // why the image could not be prepared
    std::vector<SkippedPicture> skippedPictures; // pictures without a thumbnail, with the reason
    int pictures = 0;
    // The claim on the album database and the extras: keep it until the burn or the image file is
    // done; the extras are removed and the next photo run may start when the last copy goes.
    std::shared_ptr<TPhotoDiscFiles> files;
};

struct PhotoImageSources {
    std::string databaseFile;  // where the album database is built ("Thumbs.edb")
    std::string viewerProgram; // the viewer in the program folder
    std::string tempFolder;    // the user's private temporary folder for the extras
};

// Fills the burner's image (cleared, or holding an imported session) with the photo compilation
// `root` and the disc's extras; the new extras replace those of an imported session, and the
// albums the imported session's viewer listed are added to the new database. `progress` sees the database
// build and may cancel it; `callbacks` see the transfer and stop it the way a scan stops.
PhotoImageResult PreparePhotoImage(TZelBurner& burner, const TFolder& root, const PhotoImageSources& sources,
                                   const TThumbProgress& progress, TScanCallbacks& callbacks);

} // namespace vemor
