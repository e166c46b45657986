#pragma once
// Work done on other threads (burner events, disc reads, thumbnails, pictures decoded for the
// preview) reaches the objects that show it through one kind of relay. A relay belongs to one
// receiver, a QObject on the main thread. Post queues a call for the receiver's thread; calls
// arrive there in the order they were posted. Once the receiver has detached (in its destructor,
// or earlier when it stops listening), every call still queued and every call posted later is
// dropped, so a worker that runs on after its window has gone touches nothing.
//
// Workers hold the relay through a shared pointer, so the relay outlives both sides:
//
//     relay_ = std::make_shared<TMainThreadRelay>(this);          // in the receiver's constructor
//     pool.start([relay = relay_, this] { ...; relay->Post([this, result] { Show(result); }); });
//     relay_->Detach();                                           // first thing in its destructor

#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace vemor {

class TMainThreadRelay {
public:
    explicit TMainThreadRelay(QObject* target) : state_(std::make_shared<State>(target)) {}
    TMainThreadRelay(const TMainThreadRelay&) = delete;
    TMainThreadRelay& operator=(const TMainThreadRelay&) = delete;

    // Queues `call` for the receiver's thread, from any thread. Nothing happens when the receiver
    // has detached, now or by the time the call would run.
    void Post(std::function<void()> call) {
        // One lock for every poster keeps the queue in the order of the posts, and keeps Detach
        // from returning while a post to the receiver is under way.
        std::lock_guard<std::mutex> g(state_->lock);
        if (!state_->target)
            return;
        QMetaObject::invokeMethod(
            state_->target,
            [state = state_, call = std::move(call)] {
                // Runs on the receiver's thread, the thread Detach is called on.
                if (state->attached.load(std::memory_order_acquire))
                    call();
            },
            Qt::QueuedConnection);
    }

    // Called on the receiver's thread by the receiver, at the latest at the start of its
    // destructor: calls queued before are dropped, calls posted afterwards are not queued.
    void Detach() {
        std::lock_guard<std::mutex> g(state_->lock);
        state_->attached.store(false, std::memory_order_release);
        state_->target = nullptr;
    }

    bool Attached() const { return state_->attached.load(std::memory_order_acquire); }

private:
    // Shared with the calls in the queue, which may run after the relay itself has gone.
    struct State {
        explicit State(QObject* t) : target(t) {}
        std::mutex lock;
        QObject* target; // guarded by lock
        std::atomic<bool> attached{true};
    };
    std::shared_ptr<State> state_;
};

} // namespace vemor
