#pragma once
// Tests that burn to the virtual recorder step aside on a machine with an optical drive of its
// own, which the drive layer would find first.

#include "drive/PassThrough.h"

#include <string>

namespace vemor::test {

inline bool MachineHasOpticalDrive() {
    for (int i = 0; i < 8; ++i)
        if (PassThroughOs().IsCdromDevice("/dev/sr" + std::to_string(i)))
            return true;
    return false;
}

} // namespace vemor::test
