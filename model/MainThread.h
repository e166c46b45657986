#pragma once
// Burner events arrive on the burner's threads; windows act on them on the main thread. A relay
// hands each call to its window with a queued call, and drops it once the window has gone, so an
// event that comes late (an erase that runs on after its dialog was closed) touches nothing.

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>

namespace vemor {

class TMainThreadRelay {
public:
    explicit TMainThreadRelay(QObject* target) : target_(target) {}

    // Queues `call` for the target's thread; nothing happens once the target has detached.
    void Post(std::function<void()> call) {
        std::lock_guard<std::mutex> g(lock_);
        if (target_)
            QMetaObject::invokeMethod(target_, std::move(call), Qt::QueuedConnection);
    }
    // Called by the target before it is destroyed.
    void Detach() {
        std::lock_guard<std::mutex> g(lock_);
        target_ = nullptr;
    }

private:
    std::mutex lock_;
    QObject* target_;
};

} // namespace vemor
