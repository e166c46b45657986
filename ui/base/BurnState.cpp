/*
 * Counts the live TDriveInUse objects in one atomic counter and adds the burners' busy states to
 * it in BurnInProgress.
 */
#include "ui/base/BurnState.h"

#include "ui/base/DataModule.h"

namespace vemor {

namespace {
std::atomic<int> windowsUsingDrive{0};
}

TDriveInUse::TDriveInUse() {
    windowsUsingDrive.fetch_add(1);
}

TDriveInUse::~TDriveInUse() {
    windowsUsingDrive.fetch_sub(1);
}

bool BurnInProgress(TdmData& dm) {
    return windowsUsingDrive.load() > 0 || dm.zel.Burning() || dm.zel.Erasing() || dm.zel.Verifying() ||
           dm.Cue.Writing() || dm.Cue.Erasing();
}

} // namespace vemor
