#pragma once
// The configured virtual recorders of one folder (Config.h), each with its disc loaded.

#include "vdrive/Config.h"
#include "vdrive/VirtualDrive.h"

#include <memory>
#include <string>
#include <vector>

namespace vemor::vdrive {

class DriveSet {
public:
    explicit DriveSet(VDriveConfig config, std::shared_ptr<Clock> clock = nullptr);
    // The drives of ConfigFolder().
    static std::unique_ptr<DriveSet> FromEnvironment();

    const VDriveConfig& Config() const { return config_; }
    std::size_t Count() const { return drives_.size(); }
    VirtualDrive& At(std::size_t i) { return *drives_[i]; }
    // By name, or by drive letter ("V" or "V:"); nullptr when there is none.
    VirtualDrive* Find(const std::string& nameOrLetter);
    std::size_t IndexOf(const VirtualDrive& drive) const;

    // The letter get-disk-information gives drive `i`: V, W, X, Y, Z; 0 past Z.
    static char LetterOf(std::size_t i) { return i < 5 ? static_cast<char>('V' + i) : '\0'; }

private:
    VDriveConfig config_;
    std::vector<std::unique_ptr<VirtualDrive>> drives_;
};

} // namespace vemor::vdrive
