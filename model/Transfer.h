#pragma once
// Handing a compilation to the data burner: its folders become image directories and its files
// image files, folder by folder in list order.

#include "model/Folder.h"

#include <cstdint>
#include <string>
#include <vector>

namespace vemor {

class TZelBurner;

// Adds `folder` and its subtree to the burner's image under `imagePath` ("\" for the root, else
// "\A\B\" style). Folder names come from the compilation (renames are honoured), file names from
// the source files. Files the burner refuses end up in its SkippedFiles list, and so does a folder
// the image has no room for (its folder or entry limit), with everything below it. When the
// burner stores links (StoresLinks), entries that are symbolic links become links in the image,
// and so do the dangling links, loops and links to devices or FIFOs the scan left out; with Rock
// Ridge, the links the scan did not follow are links in the image too.
void TransferToBurner(TZelBurner& burner, const std::string& imagePath, const TFolder& folder,
                      TScanCallbacks& callbacks);

// The compilation of paths named on a command line, as the window's add makes it: a folder with
// everything below it, a file on its own, all in `root`, in the order given. A file whose name is
// there already is recorded in root.LeftOut; with `replace` it takes the earlier file's place and
// the earlier one is recorded instead. Paths that exist but are neither a file nor a folder (a
// pipe, a device) go to `special`. Folders are scanned by `rules`, every folder given counting as
// added. Returns the first path that does not exist, "" when all do.
std::string AddNamedPaths(TFolder& root, const std::vector<std::string>& paths, bool replace,
                          std::vector<std::string>& special, TScanCallbacks& callbacks,
                          const TScanRules& rules = {});

// The exit status of a command-line burn that wrote the disc but left something out or renamed it.
inline constexpr int LeftOutExitStatus = 3;

// What a burn or an image left out or shows under another name, as the front ends list it: every
// file the burner skipped (the first of them named, the rest counted) and every renamed entry.
struct TLeftOutSummary {
    // "skipped SOURCE: reason", the count of those not named, then "renamed ..." lines, then
    // "changed ..." lines (entries of an earlier session given another mode or owner), then
    // "too deep ..." lines, then "Joliet path too long ..." lines.
    std::vector<std::string> Lines;
    std::int64_t Skipped = 0;    // the skipped entries named in Lines
    std::int64_t Unlisted = 0;   // skipped entries beyond the named ones
    std::int64_t Renamed = 0;    // the renamed entries named in Lines
    std::int64_t Changed = 0;    // entries of an earlier session with another mode or owner
    std::int64_t Deep = 0;       // folders deeper than ISO 9660 allows ("too deep" lines)
    std::int64_t LongJoliet = 0; // entries whose Joliet path is too long ("Joliet path" lines)
    // The disc carries Rock Ridge: a rename changes only the Joliet name Windows shows, while
    // Linux readers see every name as it was given.
    bool RockRidge = false;
    bool Empty() const { return Lines.empty() && Unlisted == 0; }
};
TLeftOutSummary LeftOutSummary(const TZelBurner& burner);
// The line that counts the unlisted entries ("" when there are none).
std::string UnlistedText(std::int64_t unlisted);

} // namespace vemor
