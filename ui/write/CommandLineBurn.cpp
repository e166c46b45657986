// The burn of the program's command line: the write window without a question, its failure on
// standard error and in the exit status.

#include "model/Folder.h"
#include "model/Transfer.h"
#include "ui/base/DataModule.h"
#include "ui/base/Texts.h"
#include "ui/write/WriteCD.h"
#include "ui/write/WriteJob.h"

#include <cstdio>

namespace vemor {

int RunCommandLineBurn(TdmData& dm, TFolder& root) {
    // Arguments without a single file are no burn: the program goes on to its window.
    if (!HoldsAFile(root))
        return NoCommandLineBurn;
    dm.FormatCD = true;
    dm.CommandLineBurn = true;
    dm.BurnImageFile = false;
    dm.Mode = dmData;
    std::string failure;
    if (RunWriteProgress(dm, root, nullptr, &failure)) {
        // Written, but not everything as given: the list on standard error, and a status of its
        // own so that scripts notice.
        const TLeftOutSummary leftOut = LeftOutSummary(dm.zel);
        for (const std::string& line : leftOut.Lines)
            std::fprintf(stderr, "%s\n", line.c_str());
        return leftOut.Lines.empty() ? 0 : LeftOutExitStatus;
    }
    std::fprintf(stderr, "%s\n",
                 DisplayText(failure.empty() ? "THE BURN DID NOT END" : failure).toLocal8Bit().constData());
    return 1;
}

} // namespace vemor
