#include "ui/write/WriteJob.h"

#include "audio/TrackTags.h"
#include "audio/WorkFolder.h"
#include "drive/ASPI.h"
#include "isowriter/CDBC.h"
#include "model/Folder.h"
#include "model/Transfer.h"
#include "photo/AlbumDatabase.h"
#include "photo/PhotoDisc.h"
#include "ui/base/DataModule.h"

namespace vemor {

namespace {

int CountFolders(const TFolder& folder) {
    int count = 1;
    for (const auto& entry : folder.Items)
        if (entry->Folder)
            count += CountFolders(*entry->Folder);
    return count;
}

// The compilation's transfer into the image on the job's thread: the folder being transferred is
// the preparation's current file, the share of folders done its progress, and a cancelled job
// stops the transfer at the next folder.
class TJobTransfer : public TScanCallbacks {
public:
    TJobTransfer(TBurnJobControl& control, int folders) : control_(control), folders_(folders) {}
    void ShowStatus(const std::string& text) override {
        if (text.empty())
            return;
        ++done_;
        control_.Progress(done_ * 100 / folders_, text);
    }
    bool Cancelled() override { return control_.Cancelled(); }

private:
    TBurnJobControl& control_;
    int folders_;
    int done_ = 0;
};

} // namespace

bool MakeWriteJobSettings(TdmData& dm, const TFolder& root, TBurnJobSettings& settings,
                          std::string& problem) {
    settings = TBurnJobSettings{};
    settings.EraseFirst = dm.FormatCD;
    settings.ImportLastSession = dm.ImportLastSession;
    // The command line leaves the disc in the drive; a write from the window hands it out.
    settings.Eject = !dm.CommandLineBurn;
    settings.Verify = dm.VerifyDisc;
    settings.Tree.RockRidge = dm.RockRidge;
    settings.Tree.KeepOwners = dm.RockRidge && dm.KeepOwners;
    settings.Tree.Links = dm.RockRidge && dm.StoreLinks ? TLinkMode::Store : TLinkMode::Follow;
    if (dm.BurnImageFile) {
        settings.Kind = TBurnKind::Image;
        settings.ImageFile = dm.ImageFileName;
        return true;
    }
    switch (dm.Mode) {
    case dmAudio:
        settings.Kind = TBurnKind::Audio;
        settings.Verify = false; // an audio CD has no files to compare
        settings.AudioGapFrames = dm.AudioGapFrames;
        settings.WriteCdText = dm.WriteCdText;
        {
            // The CD-TEXT as the track list shows it; the disc's from the album tags, else the label.
            std::vector<TTrackTags> tags;
            for (const auto& entry : root.Items)
                if (!entry->IsFolder()) {
                    settings.AudioFiles.push_back(entry->SourcePath);
                    TTrackTags t;
                    if (entry->TagsRead)
                        t = {entry->Title, entry->Performer, entry->Album, entry->AlbumPerformer};
                    else
                        t = ReadTrackTags(entry->SourcePath);
                    tags.push_back(t);
                }
            if (dm.WriteCdText)
                settings.CdText = DiscTextFromTags(settings.AudioFiles, tags, dm.zel.IdVolume);
        }
        return true;
    case dmPhoto: {
        settings.Kind = TBurnKind::Photo;
        const TFolderResult temp = TemporaryFolder();
        if (!temp.Ok()) {
            problem = temp.error;
            return false;
        }
        settings.Albums = &root;
        settings.PhotoSources = {AlbumDatabasePath(), HelperFile(ViewerFileName), temp.path};
        return true;
    }
    case dmData:
        break;
    }
    settings.Kind = TBurnKind::Data;
    settings.Fill = [&root](TZelBurner& zel, TBurnJobControl& control) {
        TJobTransfer transfer(control, CountFolders(root));
        TransferToBurner(zel, "\\", root, transfer);
        return std::string();
    };
    return true;
}

bool HoldsAFile(const TFolder& root) {
    for (const auto& entry : root.Items)
        if (entry->Folder ? HoldsAFile(*entry->Folder) : true)
            return true;
    return false;
}

} // namespace vemor
