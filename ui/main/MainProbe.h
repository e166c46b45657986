#pragma once
// What the `vemor` program does for the scripts rather than for a user: screenshots of the three
// modes and timings of the window's work on large compilations.

#include <QString>
#include <QStringList>

namespace vemor {

class TMainForm;

// Writes data-mode.png, photo-mode.png and audio-mode.png into `folder`. Photo mode takes the
// folders among `paths` as albums, Audio mode the files.
int TakeScreenshots(TMainForm& form, const QString& folder, const QStringList& paths);
// Prints the time of RebuildDataTree for `folders` folders, ShowFolder of a folder of `files`
// files (each the WAVE file `track` under a name of its own), and the switches to Audio mode and
// back with that compilation.
int RunBench(TMainForm& form, int folders, int files, const QString& track);

} // namespace vemor
