#pragma once
// The virtual recorder as the only drive, on any machine. Tests that burn hold a
// VirtualRecorderOnly for their duration: in the test's own process a stand-in for the kernel
// reports no /dev/srN at all, and the programs the test starts (vemor-cli) inherit the variable
// that makes the kernel's layer hide the machine's own drives.

#include "drive/ASPI.h"
#include "drive/PassThrough.h"

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

namespace vemor::test {

class VirtualRecorderOnly final : public TPassThroughOs {
public:
    VirtualRecorderOnly() : previous_(&PassThroughOs()) {
        if (const char* old = std::getenv(HideOpticalDrivesVariable))
            oldValue_ = old;
        ::setenv(HideOpticalDrivesVariable, "1", 1);
        // A drive table scanned before would still name the machine's drives.
        ShutdownASPILayer();
        SetPassThroughOs(this);
    }
    ~VirtualRecorderOnly() override {
        ShutdownASPILayer();
        SetPassThroughOs(previous_);
        if (oldValue_)
            ::setenv(HideOpticalDrivesVariable, oldValue_->c_str(), 1);
        else
            ::unsetenv(HideOpticalDrivesVariable);
    }
    VirtualRecorderOnly(const VirtualRecorderOnly&) = delete;
    VirtualRecorderOnly& operator=(const VirtualRecorderOnly&) = delete;

    bool IsCdromDevice(const std::string&) override { return false; }
    int Open(const std::string&, bool) override {
        errno = ENOENT;
        return -1;
    }
    int Ioctl(int, unsigned long, void*) override {
        errno = EBADF;
        return -1;
    }
    void Close(int) override {}

private:
    TPassThroughOs* previous_;
    std::optional<std::string> oldValue_;
};

} // namespace vemor::test
