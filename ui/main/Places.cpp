/*
 * Offers a mounted volume only when it is valid, not "/", not squashfs and not under /snap/.
 */
#include "ui/main/Places.h"

namespace vemor {

bool IsOfferedVolume(const QString& rootPath, const QByteArray& fileSystemType, bool valid) {
    if (!valid || rootPath == QLatin1String("/"))
        return false;
    return fileSystemType != "squashfs" && !rootPath.startsWith(QLatin1String("/snap/"));
}

} // namespace vemor
