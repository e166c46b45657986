#pragma once
// A burn job on the terminal: its stages and figures as the write window shows them, Ctrl-C
// asking whether to abort, and its end as the exit status.

#include "job/BurnJob.h"

#include <string>

namespace vemor {
class TCueBurner;
class TZelBurner;
} // namespace vemor

namespace vemor::cli {

// Installs the handlers of SIGINT and SIGTERM that RunBurnJob answers.
void CatchSignals();

// Runs the job to its end, following it on the terminal. The result text goes to standard error
// with its carriage returns as line breaks. Returns the exit status: 0 when the burn succeeded.
int RunBurnJob(TZelBurner& zel, TCueBurner& cue, TBurnJobSettings settings);

// A text of the write window on a terminal: its carriage returns become line breaks.
std::string Lines(std::string text);

} // namespace vemor::cli
