#pragma once
// File lists on the system clipboard and in drags: file URLs (text/uri-list), which every program
// reads, plus the formats file managers paste from ("x-special/gnome-copied-files") and plain text.

#include <QStringList>

class QMimeData;

namespace vemor {

// The paths as file URLs, in the file managers' copy format and as text, one path a line.
QMimeData* FileListMimeData(const QStringList& paths);
// The local files a drop or the clipboard carries: its file URLs, else the file managers' format.
// Other URLs are left out.
QStringList FilesFromMimeData(const QMimeData* data);

void CopyFilesToClipboard(const QStringList& paths);
QStringList FilesOnClipboard();

} // namespace vemor
