#include "Transfer.h"

#include "drive/DateTime.h"
#include "isowriter/CDBC.h"
#include "isowriter/Names.h"

#include <filesystem>
#include <sys/stat.h>

namespace vemor {

namespace {

bool IsSymbolicLink(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TSkipReason SkipReasonOf(TLeftOutKind kind) {
    switch (kind) {
    case TLeftOutKind::Unreadable:
        return TSkipReason::UnreadableSource;
    case TLeftOutKind::SpecialFile:
        return TSkipReason::SpecialFile;
    case TLeftOutKind::DanglingLink:
        return TSkipReason::DanglingLink;
    case TLeftOutKind::LinkLoop:
        return TSkipReason::LinkLoop;
    case TLeftOutKind::UnreadableFile:
        return TSkipReason::UnreadableFile;
    case TLeftOutKind::LinkOutside:
        return TSkipReason::LinkOutside;
    case TLeftOutKind::LinkRepeat:
        return TSkipReason::LinkRepeat;
    case TLeftOutKind::SystemArea:
        return TSkipReason::SystemArea;
    case TLeftOutKind::ImageFull:
        return TSkipReason::ImageFull;
    case TLeftOutKind::Duplicate:
        return TSkipReason::Duplicate;
    case TLeftOutKind::FolderOfThatName:
        return TSkipReason::FolderOfThatName;
    case TLeftOutKind::Replaced:
        return TSkipReason::Replaced;
    }
    return TSkipReason::SpecialFile;
}

// A link the scan left out that the image holds as a link. One not followed (leading outside the
// folders added, to one on the disc already, or into /proc, /sys or /dev) is a link on every disc
// with Rock Ridge; one to nothing, to a folder it is inside, or to a device or a FIFO, where links
// are stored.
bool StoredAsLink(const TZelBurner& burner, const TLeftOut& left) {
    switch (left.Kind) {
    case TLeftOutKind::LinkOutside:
    case TLeftOutKind::LinkRepeat:
    case TLeftOutKind::SystemArea:
        return burner.RockRidge && IsSymbolicLink(left.Path);
    case TLeftOutKind::DanglingLink:
    case TLeftOutKind::LinkLoop:
    case TLeftOutKind::SpecialFile:
        return burner.StoresLinks() && IsSymbolicLink(left.Path);
    default:
        return false;
    }
}

// What the scan left out of `folder`: listed as skipped, except the links the image holds as links.
void RecordLeftOut(TZelBurner& burner, const std::string& imagePath, const TFolder& folder) {
    for (const TLeftOut& left : folder.LeftOut) {
        if (StoredAsLink(burner, left)) {
            burner.AddLink(imagePath, left.Path, LastComponent(left.Path));
            continue;
        }
        burner.RecordSkipped(left.Path, imagePath, SkipReasonOf(left.Kind));
    }
}

// A folder the image has no room for: it and everything below it are listed as left out, the
// folders with the limit that stopped them, the files as having no folder in the image.
void LeaveOutTree(TZelBurner& burner, const std::string& imagePath, const TFolder& folder, TSkipReason why) {
    const bool storeLinks = burner.StoresLinks();
    RecordLeftOut(burner, imagePath, folder);
    for (const auto& entry : folder.Items) {
        if (storeLinks && entry->IsLink)
            burner.AddLink(imagePath, entry->SourcePath,
                           entry->Folder ? entry->Name : LastComponent(entry->SourcePath));
        else if (entry->Folder) {
            burner.RecordSkipped(entry->SourcePath, imagePath, why);
            LeaveOutTree(burner, imagePath + PathComponent(entry->Name) + "\\", *entry->Folder, why);
        } else {
            burner.RecordSkipped(entry->SourcePath, imagePath, TSkipReason::InvalidDestination);
        }
    }
}

// The image directory of `imagePath`, made now; nullptr when the image has no room for it.
TDEntry* MakeDirectory(TZelBurner& burner, const std::string& imagePath) {
    const std::string::size_type first = imagePath.find_first_not_of('\\');
    const std::string::size_type last = imagePath.find_last_not_of('\\');
    const std::string trimmed = first == std::string::npos ? "" : imagePath.substr(first, last - first + 1);
    const auto split = trimmed.rfind('\\');
    if (split != std::string::npos && split > 0)
        return burner.CreateDirectory("\\" + trimmed.substr(0, split), trimmed.substr(split + 1));
    return burner.ForceDirectory(trimmed);
}

// `source` is the folder's own source, named when the image has no room for it ("" for the top).
void Transfer(TZelBurner& burner, const std::string& imagePath, const std::string& source,
              const TFolder& folder, TScanCallbacks& callbacks) {
    callbacks.ShowStatus(imagePath);
    callbacks.Step();
    callbacks.ProcessMessages();
    if (callbacks.ShouldStop())
        return;
    TDEntry* made = MakeDirectory(burner, imagePath);
    if (made && !source.empty()) {
        made->Source = source;
        // The folder is dated as its source is, in every tree, as files are.
        struct stat st {};
        if (made->Self && ::stat(source.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            made->Self->Date = DateTimeFromUnix(st.st_mtim.tv_sec, static_cast<int>(st.st_mtim.tv_nsec));
    }
    if (!made) {
        // The limit counts the root among the folders; DirectoryCount does not.
        const TSkipReason why = burner.DirectoryCount() + 1 >= burner.DirectoryLimit()
                                    ? TSkipReason::FolderLimit
                                    : TSkipReason::FileLimit;
        if (!source.empty())
            burner.RecordSkipped(source, imagePath, why);
        LeaveOutTree(burner, imagePath, folder, why);
        return;
    }
    const bool storeLinks = burner.StoresLinks();
    RecordLeftOut(burner, imagePath, folder);
    for (const auto& entry : folder.Items) {
        if (storeLinks && entry->IsLink)
            burner.AddLink(imagePath, entry->SourcePath,
                           entry->Folder ? entry->Name : LastComponent(entry->SourcePath));
        else if (entry->Folder)
            Transfer(burner, imagePath + PathComponent(entry->Name) + "\\", entry->SourcePath, *entry->Folder,
                     callbacks);
        else
            burner.AddFile(imagePath, entry->SourcePath, false);
    }
}

} // namespace

void TransferToBurner(TZelBurner& burner, const std::string& imagePath, const TFolder& folder,
                      TScanCallbacks& callbacks) {
    Transfer(burner, imagePath, "", folder, callbacks);
}

std::string AddNamedPaths(TFolder& root, const std::vector<std::string>& paths, bool replace,
                          std::vector<std::string>& special, TScanCallbacks& callbacks,
                          const TScanRules& rules) {
    // Each folder given counts as added for the links of the others.
    TScanRules all = rules;
    for (const std::string& path : paths)
        if (const auto rec = FindFile(path); rec && rec->IsDirectory)
            all.Roots.push_back(path);
    for (const std::string& path : paths) {
        if (callbacks.ShouldStop())
            break;
        const auto rec = FindFile(path);
        if (std::error_code ec; !rec && std::filesystem::exists(path, ec)) {
            special.push_back(path);
            continue;
        }
        if (!rec)
            return path;
        if (rec->IsDirectory) {
            root.AddSourceDir(path, *rec, callbacks, all);
            continue;
        }
        if (root.AddSourceFile(path, *rec))
            continue;
        TFileRec& there = root.Item(root.IndexOfFile(path));
        if (there.IsFolder()) {
            root.LeftOut.push_back({path, TLeftOutKind::FolderOfThatName, {}});
        } else if (!replace) {
            root.LeftOut.push_back({path, TLeftOutKind::Duplicate, {}});
        } else if (there.SourcePath != path) {
            root.LeftOut.push_back({there.SourcePath, TLeftOutKind::Replaced, path});
            there.SourcePath = path;
            there.IsLink = rec->IsLink;
            there.Size = rec->Size;
            there.Date = DosTruncate(rec->Time);
        }
    }
    return {};
}

TLeftOutSummary LeftOutSummary(const TZelBurner& burner) {
    TLeftOutSummary summary;
    for (const TSkippedFile& s : burner.SkippedFiles())
        summary.Lines.push_back(SkippedText(s));
    summary.Skipped = static_cast<std::int64_t>(summary.Lines.size());
    summary.Unlisted = burner.SkippedUnlisted();
    if (summary.Unlisted > 0)
        summary.Lines.push_back(UnlistedText(summary.Unlisted));
    for (const TRenamedEntry& r : burner.RenamedEntries())
        summary.Lines.push_back(RenamedText(r));
    summary.Renamed = static_cast<std::int64_t>(burner.RenamedEntries().size());
    for (const std::string& line : burner.ChangedEntries())
        summary.Lines.push_back(line);
    summary.Changed = static_cast<std::int64_t>(burner.ChangedEntries().size()) + burner.ChangedUnlisted();
    if (burner.ChangedUnlisted() > 0)
        summary.Lines.push_back("changed " + std::to_string(burner.ChangedUnlisted()) +
                                " more entries, not listed");
    for (const std::string& folder : burner.DeepFolders())
        summary.Lines.push_back(DeepFolderText(folder));
    summary.Deep = static_cast<std::int64_t>(burner.DeepFolders().size());
    summary.RockRidge = burner.RockRidge;
    for (const auto& [path, bytes] : burner.LongJolietPaths())
        summary.Lines.push_back(LongJolietPathText(path, bytes, burner.RockRidge));
    summary.LongJoliet = static_cast<std::int64_t>(burner.LongJolietPaths().size());
    return summary;
}

std::string UnlistedText(std::int64_t unlisted) {
    if (unlisted <= 0)
        return {};
    return "skipped " + std::to_string(unlisted) + " more entries, not listed";
}

} // namespace vemor
