#pragma once
// The burn job of the next write, made from the data module's choices: which disc the job burns,
// whether it erases, imports, verifies and ejects, and where its sources come from. The write
// window runs it; the burners' own write settings (speed, label, finalize) stay as the options
// dialog left them.

#include "job/BurnJob.h"

#include <string>

namespace vemor {

class TdmData;
class TFolder;

// The settings of the job that writes `root` as the data module now asks: an image file when
// BurnImageFile is set, else the compilation of the current mode. The job reads `root` on its
// own thread, so the compilation stays unchanged until the job has finished. Returns false, with
// the reason in `problem`, when no job can be made (a photo disc needs the private temporary
// folder for its extras).
bool MakeWriteJobSettings(TdmData& dm, const TFolder& root, TBurnJobSettings& settings, std::string& problem);

// Whether `root` holds a file anywhere below it: a data compilation of empty folders alone gives
// the command line nothing to burn.
bool HoldsAFile(const TFolder& root);

} // namespace vemor
