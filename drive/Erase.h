#pragma once
// The worker that waits for a started blank or format to end and puts the drive back in order.

#include <atomic>
#include <cstdint>

namespace vemor {

class TSCSIDevice;

// Estimated duration of an erase in seconds, the worker's polling budget.
std::uint16_t EraseDuration(int mediaCode, bool quick);

class TEraseThread {
public:
    TEraseThread(TSCSIDevice& device, int kind, std::uint16_t duration)
        : device_(device), kind_(kind), duration_(duration) {}
    void Execute();

    // Percentage of the estimated time used up, 100 at the end.
    std::atomic<int> progress{0};

private:
    // Polls until the drive no longer reports that it is becoming ready; false when the
    // budget ran out first.
    bool PollUntilReady(double& elapsed);
    void SetProgress(double elapsed);
    TSCSIDevice& device_;
    int kind_;
    std::uint16_t duration_;
};

} // namespace vemor
