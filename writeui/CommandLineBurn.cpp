// The burn of the program's command line: the write window without a question, its failure on
// standard error and in the exit status.

#include "app/DataModule.h"
#include "app/Folder.h"
#include "app/Transfer.h"
#include "writeui/Texts.h"
#include "writeui/WriteCD.h"

#include <cstdio>

namespace vemor {

int RunCommandLineBurn(TdmData& dm, TFolder& root) {
    if (root.Count() == 0)
        return 0;
    dm.FormatCD = true;
    dm.CommandLineBurn = true;
    dm.BurnImageFile = false;
    dm.Mode = dmData;
    TScanCallbacks quiet;
    TransferToBurner(dm.zel, "\\", root, quiet);
    if (dm.zel.FileCount() == 0) {
        std::fprintf(stderr, "Vemor: nothing to write\n");
        return 1;
    }
    std::string failure;
    if (RunWriteProgress(dm, root, nullptr, &failure))
        return 0;
    std::fprintf(stderr, "%s\n",
                 DisplayText(failure.empty() ? "THE BURN DID NOT END" : failure).toLocal8Bit().constData());
    return 1;
}

} // namespace vemor
