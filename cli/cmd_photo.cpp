// Photo disc commands: the album database on its own, and a whole photo disc as an image file.

#include "Burn.h"
#include "Command.h"
#include "ImageFile.h"
#include "audio/WorkFolder.h"
#include "drive/ASPI.h"
#include "drive/DateTime.h"
#include "isowriter/CDBC.h"
#include "model/Folder.h"
#include "model/Transfer.h"
#include "photo/AlbumDatabase.h"
#include "photo/PhotoDisc.h"
#include "photo/PhotoImage.h"

#include <cstdio>
#include <unistd.h>

namespace vemor::cli {
namespace {

// Each folder named on the command line becomes one album, named after the folder.
bool AddAlbums(TFolder& root, const std::vector<std::string>& folders, const std::string& links = "follow") {
    TScanCallbacks quiet;
    TScanRules rules = ScanRules(links);
    // The scan rules get every album folder as a root, not only the one being added.
    rules.Roots = folders;
    for (const std::string& folder : folders) {
        const auto rec = FindFile(folder);
        // A missing path or a plain file stops at once with false. Albums added before it stay in
        // root.
        if (!rec || !rec->IsDirectory) {
            std::fprintf(stderr, "vemor-cli: %s is not a folder\n", folder.c_str());
            return false;
        }
        // Each folder is added separately under root, which is why root.Count() is later printed
        // as the number of albums.
        root.AddSourceDir(folder, *rec, quiet, rules);
    }
    return true;
}

// The thumbnail progress: one updated line on a terminal, a line per picture otherwise.
TThumbProgress ThumbnailProgress() {
    // The terminal test is done once, when the callback is made, and the callback captures the
    // result.
    const bool terminal = isatty(STDOUT_FILENO);
    return [terminal](int percent, const std::string& path) {
        if (terminal)
            std::printf("\r%3d%% %-70.70s", percent, path.c_str());
        else
            std::printf("%d%% %s\n", percent, path.c_str());
        std::fflush(stdout);
        return false;
    };
}

void EndThumbnailProgress() {
    // The carriage-return lines leave the cursor on the progress line, so a newline ends it before
    // later output. Piped output already ends each line.
    if (isatty(STDOUT_FILENO))
        std::printf("\n");
}

void ListSkippedPictures(const std::vector<SkippedPicture>& skipped) {
    for (const SkippedPicture& s : skipped)
        std::fprintf(stderr, "skipped %s: %s\n", s.path.c_str(), s.reason.c_str());
}

// Returns 2 when a named path is not a folder, 1 when the database cannot be written, and 0
// otherwise.
int BuildDatabase(const std::string& output, const std::vector<std::string>& folders) {
    TFolder root;
    if (!AddAlbums(root, folders))
        return 2;
    const AlbumBuildResult r = BuildAlbumDatabase(root, output, nullptr, ThumbnailProgress());
    EndThumbnailProgress();
    // Skipped pictures are listed before the error check, so they also show when the build fails.
    ListSkippedPictures(r.skipped);
    if (!r.ok) {
        std::fprintf(stderr, "vemor-cli: the album database could not be written: %s\n", r.error.c_str());
        return 1;
    }
    std::printf("%s: %d pictures in %d albums\n", output.c_str(), r.pictures, root.Count());
    return 0;
}

// The photo disc in the burner's image: the albums, the database built from them, the extras.
// `files` keeps the extras and the photo lock until the caller has written the disc or the image.
bool FillPhotoImage(TZelBurner& zel, const std::vector<std::string>& albums, const std::string& links,
                    const std::string& command, std::shared_ptr<TPhotoDiscFiles>& files) {
    auto fail = [&](const std::string& text) {
        std::fprintf(stderr, "vemor-cli %s: %s\n", command.c_str(), text.c_str());
        return false;
    };
    TFolder root;
    if (!AddAlbums(root, albums, links))
        return false;
    // The temporary folder's path becomes the third of the sources handed to PreparePhotoImage.
    const TFolderResult temp = TemporaryFolder();
    if (!temp.Ok())
        return fail(temp.error);
    TScanCallbacks quiet;
    const PhotoImageSources sources{AlbumDatabasePath(), HelperFile(ViewerFileName), temp.path};
    const PhotoImageResult r = PreparePhotoImage(zel, root, sources, ThumbnailProgress(), quiet);
    EndThumbnailProgress();
    ListSkippedPictures(r.skippedPictures);
    // Joliet names are made only after a successful preparation. The left-out summary is printed
    // in both cases, so refused entries show before any failure message.
    if (r.ok)
        zel.NameJolietTree();
    for (const std::string& line : LeftOutSummary(zel).Lines)
        std::fprintf(stderr, "%s\n", line.c_str());
    if (!r.ok)
        return fail(r.cancelled ? "cancelled" : r.error);
    // files is set only on success, so after a failure it keeps whatever the caller passed in.
    files = r.files;
    std::printf("%d pictures in %d albums\n", r.pictures, root.Count());
    return true;
}

struct PhotoImageOptions {
    std::string output, label;
    bool noRockRidge = false, keepOwners = false;
    std::string links = "follow";
    std::vector<std::string> albums;
};

int MakePhotoImage(const PhotoImageOptions& o) {
    TZelBurner zel;
    zel.ClearImage(65535, 8191);
    zel.IdVolume = o.label;
    TDataTreeOptions tree;
    if (const std::string problem = TreeOptions(o.noRockRidge, o.keepOwners, o.links, tree);
        !problem.empty()) {
        std::fprintf(stderr, "vemor-cli mkphoto: %s\n", problem.c_str());
        return 1;
    }
    ApplyTreeOptions(zel, tree);
    zel.DateCreation = zel.DateModification = NowDateTime();
    // files is declared here so the extras and the lock it holds live until WriteImageFile has
    // returned.
    std::shared_ptr<TPhotoDiscFiles> files;
    if (!FillPhotoImage(zel, o.albums, o.links, "mkphoto", files))
        return 1;
    return WriteImageFile(zel, o.output, "mkphoto");
}

CommandRegistration
    burnPhoto("burn-photo", "burn a photo disc (albums, album database, viewer) onto a disc",
              [](CLI::App& sub) -> CommandRunner {
                  auto o = std::make_shared<BurnOptions>();
                  AddDataBurnOptions(sub, *o);
                  sub.add_option("albums", o->paths, "album folders, one album each")->required();
                  return [o]() -> int {
                      // job.Albums keeps only a raw pointer, so the shared TFolder must outlive
                      // BurnData. It does, because it lives until the lambda returns.
                      auto albums = std::make_shared<TFolder>();
                      if (!AddAlbums(*albums, o->paths, o->links))
                          return 1;
                      const TFolderResult temp = TemporaryFolder();
                      if (!temp.Ok()) {
                          std::fprintf(stderr, "vemor-cli burn-photo: %s\n", temp.error.c_str());
                          return 1;
                      }
                      TBurnJobSettings job;
                      job.Kind = TBurnKind::Photo;
                      job.Albums = albums.get();
                      // The burn gets the same three sources as mkphoto: the database path, the
                      // viewer found by HelperFile, and the temporary folder.
                      job.PhotoSources = {AlbumDatabasePath(), HelperFile(ViewerFileName), temp.path};
                      return BurnData(*o, "burn-photo", std::move(job));
                  };
              });

CommandRegistration
    mkphoto("mkphoto", "write a photo disc (albums, album database, viewer) as an image file",
            [](CLI::App& sub) -> CommandRunner {
                auto o = std::make_shared<PhotoImageOptions>();
                sub.add_option("-o,--output", o->output, "image file to write")->required();
                sub.add_option("--label", o->label, "volume label");
                AddRockRidgeOptions(sub, o->noRockRidge, o->keepOwners, o->links);
                sub.add_option("albums", o->albums, "album folders, one album each")->required();
                return [o] { return MakePhotoImage(*o); };
            });

CommandRegistration
    albumDb("album-db", "build a photo disc's album database from album folders",
            [](CLI::App& sub) -> CommandRunner {
                auto output = std::make_shared<std::string>();
                auto folders = std::make_shared<std::vector<std::string>>();
                sub.add_option("-o,--output", *output, "database file to write")->required();
                sub.add_option("albums", *folders, "album folders, one album each")->required();
                // The lambda copies both shared_ptrs, so the output and folders the parser filled
                // are still alive when the command runs.
                return [=] { return BuildDatabase(*output, *folders); };
            });

} // namespace
} // namespace vemor::cli
