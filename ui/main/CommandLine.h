#pragma once
// The program's command line. On Linux every absolute path begins with "/" and any name may begin
// with "d" or "v", so a switch is an argument that begins with "-"; "/?" alone still asks for the
// usage text, and every other argument is a path.

#include <QString>
#include <QStringList>

namespace vemor {

enum class TArgumentKind {
    Usage,       // "-?" or "/?": show the usage text, take nothing else
    VolumeLabel, // "-vLABEL"
    Drive,       // "-dX" or "-dX:": the drive with letter X
    BadDrive,    // a drive switch that names not exactly one drive letter: "-d", "-dVW", "-d1"
    Folder,      // an existing folder
    File,        // an existing file
    Missing,     // a path that does not exist
    Unknown,     // a switch the program does not know
};

struct TArgument {
    TArgumentKind kind = TArgumentKind::Unknown;
    QString value; // the label, the drive letter, or the path
};

TArgument ClassifyArgument(const QString& argument);

// "--help" or "-h", the way Linux programs are asked for their usage: the program prints the usage
// text and ends before it opens a window.
bool IsHelpSwitch(const QString& argument);

// The usage text, line by line.
QStringList UsageLines();

} // namespace vemor
