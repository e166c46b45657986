#pragma once
// The completion event an ASPI layer signals when a request sent with SRB_EVENT_NOTIFY ends.
// SRB_PostProc points at one of these.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vemor {

class AspiCompletionEvent {
public:
    void Reset() {
        std::lock_guard lock(mutex_);
        signalled_ = false;
    }
    void Set() {
        {
            std::lock_guard lock(mutex_);
            signalled_ = true;
        }
        cv_.notify_all();
    }
    // True when the event was set before the time-out ran out.
    bool Wait(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [this] { return signalled_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool signalled_ = false;
};

} // namespace vemor
