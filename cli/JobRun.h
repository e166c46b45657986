#pragma once
// A burn job on the terminal: its stages and figures as the write window shows them, Ctrl-C
// asking whether to abort, and its end as the exit status.

#include "job/BurnJob.h"
#include "model/Transfer.h"

#include <string>

namespace vemor {
class TCueBurner;
class TZelBurner;
} // namespace vemor

namespace vemor::cli {

// Installs the handlers of SIGINT and SIGTERM that RunBurnJob answers.
void CatchSignals();

// The exit status of a disc or an image file that was written whole, but without some of the
// entries asked for, or with some under another name: each is listed on standard error.
inline constexpr int ExitLeftOut = LeftOutExitStatus;

// The exit status of a write that succeeded, given what it left out or renamed; a line on standard
// error counts them first. `what` names the result ("the disc", "the image").
int WrittenStatus(const TLeftOutSummary& leftOut, const std::string& what);

// Runs the job to its end, following it on the terminal. The result text goes to standard error
// with its carriage returns as line breaks. Returns the exit status: 0 when the burn succeeded,
// ExitLeftOut when it succeeded without some entries or with some renamed, else 1.
int RunBurnJob(TZelBurner& zel, TCueBurner& cue, TBurnJobSettings settings);

// A text of the write window on a terminal: its carriage returns become line breaks.
std::string Lines(std::string text);

} // namespace vemor::cli
