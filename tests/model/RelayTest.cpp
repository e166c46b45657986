// The relay from worker threads to a receiver: calls run on the receiver's thread in the order
// they were posted, and none runs once the receiver has detached or is gone.

#include "model/MainThread.h"

#include <QCoreApplication>
#include <QThread>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <thread>
#include <vector>

using namespace vemor;

namespace {

class CoreApp : public testing::Environment {
public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "relay-tests";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QCoreApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QCoreApplication> m_app;
};

testing::Environment* const kCoreApp = testing::AddGlobalTestEnvironment(new CoreApp);

// A receiver that detaches its relay first thing in its destructor, as the windows do.
class Receiver : public QObject {
public:
    Receiver() : relay(std::make_shared<TMainThreadRelay>(this)) {}
    ~Receiver() override { relay->Detach(); }
    std::shared_ptr<TMainThreadRelay> relay;
};

// Runs the main thread's queue until `done` holds; false when it never did.
template <typename Done>
bool RunUntil(Done done) {
    for (int round = 0; round < 100000 && !done(); ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return done();
}

// Everything posted so far has been delivered or dropped by the time a marker posted through a
// relay of its own, after the others, has arrived: the main thread's queue keeps its order.
void Drain() {
    QObject marker;
    TMainThreadRelay relay(&marker);
    bool arrived = false;
    relay.Post([&arrived] { arrived = true; });
    ASSERT_TRUE(RunUntil([&] { return arrived; }));
    relay.Detach();
}

} // namespace

// Four workers post at once; every call runs on the receiver's thread, each worker's calls in the
// order it posted them, none lost.
TEST(MainThreadRelay, CallsArriveInOrderOnTheReceiversThread) {
    Receiver receiver;
    constexpr int Workers = 4, Calls = 500;
    std::map<int, std::vector<int>> arrived; // worker -> call numbers, touched on the main thread only
    int wrongThread = 0, total = 0;
    std::vector<std::thread> workers;
    for (int w = 0; w < Workers; ++w)
        workers.emplace_back([&, w, relay = receiver.relay] {
            for (int i = 0; i < Calls; ++i)
                relay->Post([&, w, i] {
                    if (QThread::currentThread() != receiver.thread())
                        ++wrongThread;
                    arrived[w].push_back(i);
                    ++total;
                });
        });
    for (std::thread& t : workers)
        t.join();
    ASSERT_TRUE(RunUntil([&] { return total == Workers * Calls; })) << total << " arrived";
    EXPECT_EQ(wrongThread, 0);
    for (int w = 0; w < Workers; ++w) {
        std::vector<int> expected(Calls);
        for (int i = 0; i < Calls; ++i)
            expected[i] = i;
        EXPECT_EQ(arrived[w], expected) << "worker " << w;
    }
}

// A receiver on a thread of its own gets its calls there, not on the main thread.
TEST(MainThreadRelay, CallsRunOnTheThreadTheReceiverLivesOn) {
    QThread owner;
    owner.start();
    auto receiver = std::make_unique<QObject>();
    receiver->moveToThread(&owner);
    TMainThreadRelay relay(receiver.get());
    std::atomic<QThread*> ranOn{nullptr};
    std::thread poster([&] { relay.Post([&] { ranOn = QThread::currentThread(); }); });
    poster.join();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!ranOn.load() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ranOn.load(), &owner);
    relay.Detach();
    owner.quit();
    owner.wait();
}

// Once the receiver has detached, nothing reaches it: neither calls that were still queued nor
// calls posted later, also not after the receiver and its own pointer to the relay are gone.
TEST(MainThreadRelay, NothingRunsOnceTheReceiverHasDetached) {
    struct Case {
        const char* what;
        bool postBeforeDetach; // queued while attached, still in the queue at Detach
        bool destroyReceiver;  // the receiver is destroyed, not only detached
    } cases[] = {
        {"queued, then detached", true, false},
        {"posted after Detach", false, false},
        {"queued, then the receiver destroyed", true, true},
        {"posted after the receiver was destroyed", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto receiver = std::make_unique<Receiver>();
        std::shared_ptr<TMainThreadRelay> workerSide = receiver->relay; // what a worker holds
        int ran = 0;
        if (c.postBeforeDetach)
            std::thread([&] { workerSide->Post([&] { ++ran; }); }).join();
        if (c.destroyReceiver)
            receiver.reset();
        else
            receiver->relay->Detach();
        EXPECT_FALSE(workerSide->Attached());
        if (!c.postBeforeDetach)
            std::thread([&] { workerSide->Post([&] { ++ran; }); }).join();
        ASSERT_NO_FATAL_FAILURE(Drain());
        EXPECT_EQ(ran, 0);
    }
}

// Posts racing with the receiver's end: whatever was posted before Detach returned may or may
// not run, but nothing runs after the receiver is gone, and the worker never blocks.
TEST(MainThreadRelay, ReceiverGoesWhileAWorkerKeepsPosting) {
    auto receiver = std::make_unique<Receiver>();
    std::atomic<bool> stop{false};
    std::atomic<bool> receiverGone{false};
    std::atomic<int> ranAfterGone{0}, posts{0};
    std::thread worker([&, relay = receiver->relay] {
        while (!stop.load()) {
            relay->Post([&] {
                if (receiverGone.load())
                    ++ranAfterGone;
            });
            ++posts;
        }
    });
    ASSERT_TRUE(RunUntil([&] { return posts.load() > 1000; }));
    receiver.reset();
    receiverGone = true;
    const int postsAtEnd = posts.load();
    ASSERT_TRUE(RunUntil([&] { return posts.load() > postsAtEnd + 1000; })) << "the worker goes on posting";
    stop = true;
    worker.join();
    ASSERT_NO_FATAL_FAILURE(Drain());
    EXPECT_EQ(ranAfterGone.load(), 0);
}
