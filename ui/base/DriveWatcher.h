#pragma once
// The drive watcher: the disc in the selected drive, watched from a worker thread of its own.
// Linux sends the windows no device messages, so the worker asks the drive every two seconds with
// a short TEST UNIT READY and takes a change of its readiness, or a medium swapped in between
// (UNIT ATTENTION), as one: it then reads the disc record, as it does whenever a window asks for
// it. Each read comes back on the watcher's thread through its relay, as the DiscRead signal.
//
// The worker talks to the drive through a device object of its own, given the address of the
// drive the burner selected: no command of the burner's, on any thread, ever shares a device
// object with one of the watcher's, and a read that waits seconds for an empty drive holds up
// nobody. Whether a burn, an erase or a verification uses the drive is decided on the watcher's
// thread, where the burners' state may be read: the worker goes to the drive only while that
// thread lets it. Hold keeps it away for as long as a window uses the drive and returns once the
// worker has left it; a read asked for meanwhile is made afterwards.

#include "drive/DrvLib.h"

#include <QObject>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

class QTimer;

namespace vemor {

class TMainThreadRelay;

// What one read of the disc found.
struct TDiscReport {
    TDisc Disc;
    // The capacity in sectors (GetDiscCapacity) of a disc that is ready; 0 otherwise.
    std::uint32_t Capacity = 0;
    // The newest request (RequestRead, Select) made before the read began: the read answers it
    // and every request before it.
    std::uint64_t Answers = 0;
};

class TDriveWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr int PollIntervalMs = 2000;
    static constexpr int PollTimeoutMs = 100;

    explicit TDriveWatcher(QObject* parent = nullptr);
    ~TDriveWatcher() override; // stops the worker

    // Whether a burn, an erase or a verification uses the drive; asked on the watcher's thread
    // before the worker is let to the drive and at every poll. Unset: never.
    std::function<bool()> DriveBusy;

    // Watches the drive `burner` has selected, no drive when it has none. Only the address is
    // taken; nothing is sent through `burner`. A read of the new drive's disc follows; reports of
    // the drive watched before are dropped. Gives the number of the read request.
    std::uint64_t Select(const TSCSIDevice& burner);
    // Asks for a read of the disc, made as soon as the drive is free. Gives the request's number:
    // the first report whose Answers is at least that number answers it.
    std::uint64_t RequestRead();
    // The newest request made.
    std::uint64_t LastRequest() const { return m_requests; }
    // Polls the drive every PollIntervalMs from now on.
    void StartPolling();

    // Keeps the worker off the drive until the matching Release; holds nest. Returns once the
    // worker has left the drive: a wait for a drive to become ready is cut short (the read is
    // made again after the hold), a command under way is finished.
    void Hold();
    void Release();
    bool Held() const { return m_holds > 0; }

    // Ends the worker promptly: waits end at once, only a command under way is finished. Nothing
    // is reported afterwards.
    void Stop();

    // Whether the drive was ready at the worker's last poll or read; any thread.
    bool DriveReady() const;

    // The newest request a finished read has answered, on any thread; its report may still be on
    // its way to the watcher's thread.
    std::uint64_t Answered() const;
    // The thread that sends the watcher's commands; tests tell its commands from others' by it.
    std::thread::id WorkerThread() const { return m_worker.get_id(); }

signals:
    // A read of the watched drive's disc, on the watcher's thread.
    void DiscRead(const vemor::TDiscReport& report);

private:
    struct TShared;
    struct TDriveAddress;
    void Run();
    // Lets the worker to the drive when nothing keeps it away, with a poll when `poll` is set.
    void Dispatch(bool poll);
    void Deliver(const TDiscReport& report, std::uint64_t selection);

    std::shared_ptr<TShared> m_shared;
    std::shared_ptr<TMainThreadRelay> m_relay;
    std::thread m_worker;
    QTimer* m_pollTimer;
    QTimer* m_retryTimer; // a read waits for a burn or an erase to end
    int m_holds = 0;
    std::uint64_t m_requests = 0;
    std::uint64_t m_selection = 0;
    bool m_stopped = false;
};

} // namespace vemor
