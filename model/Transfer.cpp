#include "Transfer.h"

#include "isowriter/CDBC.h"
#include "isowriter/Names.h"

namespace vemor {

namespace {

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
    }
    return TSkipReason::SpecialFile;
}

} // namespace

void TransferToBurner(TZelBurner& burner, const std::string& imagePath, const TFolder& folder,
                      TScanCallbacks& callbacks) {
    callbacks.ShowStatus(imagePath);
    callbacks.Step();
    callbacks.ProcessMessages();
    if (callbacks.ShouldStop())
        return;

    std::string::size_type first = imagePath.find_first_not_of('\\');
    std::string::size_type last = imagePath.find_last_not_of('\\');
    const std::string trimmed = first == std::string::npos ? "" : imagePath.substr(first, last - first + 1);
    const auto split = trimmed.rfind('\\');
    if (split != std::string::npos && split > 0)
        burner.CreateDirectory("\\" + trimmed.substr(0, split), trimmed.substr(split + 1));
    else
        burner.ForceDirectory(trimmed);

    for (const TLeftOut& left : folder.LeftOut)
        burner.RecordSkipped(left.Path, imagePath, SkipReasonOf(left.Kind));
    for (const auto& entry : folder.Items) {
        if (entry->Folder)
            TransferToBurner(burner, imagePath + PathComponent(entry->Name) + "\\", *entry->Folder,
                             callbacks);
        else
            burner.AddFile(imagePath, entry->SourcePath, false);
    }
}

} // namespace vemor
