#pragma once
// Handing a compilation to the data burner: its folders become image directories and its files
// image files, folder by folder in list order.

#include "model/Folder.h"

#include <string>

namespace vemor {

class TZelBurner;

// Adds `folder` and its subtree to the burner's image under `imagePath` ("\" for the root, else
// "\A\B\" style). Folder names come from the compilation (renames are honoured), file names from
// the source files. Files the burner refuses end up in its SkippedFiles list.
void TransferToBurner(TZelBurner& burner, const std::string& imagePath, const TFolder& folder,
                      TScanCallbacks& callbacks);

} // namespace vemor
