/*
 * Holds the media code of the inserted disc in an atomic, and turns media codes into names.
 */
#include "Media.h"

namespace vemor {

std::atomic<int> CurrentMediaType{mtUnknown};

const char* MediaName(int code) {
    // Indexed by media code, so codes 7 and 8 share one name.
    static const char* const names[MediaCodeCount] = {
        "UNKNOWN", "CD-ROM", "CD-R",     "CD-RW",  "DVD-ROM", "DVD-R",    "DVD-RAM",  "DVD-RW", "DVD-RW",
        "DVD+RW",  "DVD+R",  "DDCD-ROM", "DDCD-R", "DDCD-RW", "DVD+R DL", "DVD-R DL", "BD-R",   "BD-RE"};
    if (code < 0 || code >= MediaCodeCount)
        return names[0];
    return names[code];
}

} // namespace vemor
