/*
 * Builds one VirtualDrive per configured drive, each with its own subfolder named after the drive
 * under the configured folder, and finds drives by name or by drive letter.
 */
#include "vdrive/DriveSet.h"

#include <cctype>

namespace vemor::vdrive {

DriveSet::DriveSet(VDriveConfig config, std::shared_ptr<Clock> clock) : config_(std::move(config)) {
    for (const auto& d : config_.drives)
        drives_.push_back(
            std::make_unique<VirtualDrive>(d, config_.folder / d.name, !config_.fromFile, clock));
}

std::unique_ptr<DriveSet> DriveSet::FromEnvironment() {
    return std::make_unique<DriveSet>(LoadConfig(ConfigFolder()));
}

// An exact name match wins over a letter. Otherwise a trailing colon is dropped and the letter
// compared case-blind, so "v:" becomes 'V' and picks drive 0.
VirtualDrive* DriveSet::Find(const std::string& nameOrLetter) {
    for (auto& d : drives_)
        if (d->Config().name == nameOrLetter)
            return d.get();
    std::string letter = nameOrLetter;
    if (letter.size() == 2 && letter[1] == ':')
        letter.pop_back();
    if (letter.size() == 1)
        for (std::size_t i = 0; i < drives_.size(); ++i)
            if (LetterOf(i) == std::toupper(static_cast<unsigned char>(letter[0])))
                return drives_[i].get();
    return nullptr;
}

// Gives Count() when the drive does not belong to this set.
std::size_t DriveSet::IndexOf(const VirtualDrive& drive) const {
    for (std::size_t i = 0; i < drives_.size(); ++i)
        if (drives_[i].get() == &drive)
            return i;
    return drives_.size();
}

} // namespace vemor::vdrive
