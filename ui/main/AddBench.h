#pragma once
// Timing an Add of a large folder through the main window, for bench/window_add.sh.

#include <QString>

namespace vemor {

class TMainForm;

// Shows `parent` in the shell list, runs Add All on it (the folder's items, usually one large
// folder), and prints the time of the add, the longest time the window's event loop was held,
// and the number of files added.
int RunAddBench(TMainForm& form, const QString& parent);

} // namespace vemor
