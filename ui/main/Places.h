#pragma once
// The places the location box above the shell tree offers besides Home, Desktop and "/".

#include <QByteArray>
#include <QString>

namespace vemor {

// Whether a mounted volume is a place to take files from: a mounted image or an inserted disc
// (read-only) as much as a second disk, but not "/" (listed on its own) nor a read-only system
// image the package manager mounts (a snap's squashfs).
bool IsOfferedVolume(const QString& rootPath, const QByteArray& fileSystemType, bool valid);

} // namespace vemor
