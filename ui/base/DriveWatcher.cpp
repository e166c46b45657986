#include "ui/base/DriveWatcher.h"

#include "model/MainThread.h"

#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>

namespace vemor {

namespace {
constexpr std::uint8_t UnitAttention = 0x06;
// How soon a read that waits for a burn or an erase to end asks again.
constexpr int RetryMs = 250;
// The device's waits are made of slices this long, so that they end soon after the worker must
// leave the drive.
constexpr int SliceMs = 50;
} // namespace

struct TDriveWatcher::TDriveAddress {
    std::uint8_t HostAdapter = NoAddress;
    std::uint8_t Target = NoAddress;
    std::uint8_t Lun = NoAddress;
    bool DVDQuirk = false; // the wait for a DVD recorder to become ready is longer
    // The burner's clock (TSCSIDevice::SleepMs), which tests make fast: the watcher's reads wait
    // for a drive as long as the burner's would.
    std::function<void(int ms)> Sleep;
};

// What the watcher's thread and the worker share; everything but `ready` under `lock`.
struct TDriveWatcher::TShared {
    std::mutex lock;
    std::condition_variable wake; // work, permission or the end
    std::condition_variable left; // the worker has left the drive
    bool stop = false;
    bool allowed = false; // the watcher's thread lets the worker to the drive
    bool working = false; // the worker is at the drive
    TDriveAddress drive;
    std::uint64_t selection = 0; // of `drive`
    std::uint64_t requested = 0; // the newest read request
    std::uint64_t answered = 0;  // the newest request a finished read answered
    bool readOwed = false;       // a read was cut short: it is made again
    bool pollDue = false;
    std::atomic<bool> ready{false};
};

TDriveWatcher::TDriveWatcher(QObject* parent)
    : QObject(parent), m_shared(std::make_shared<TShared>()),
      m_relay(std::make_shared<TMainThreadRelay>(this)), m_pollTimer(new QTimer(this)),
      m_retryTimer(new QTimer(this)) {
    m_pollTimer->setObjectName(QStringLiteral("tmDevicePoll"));
    m_pollTimer->setInterval(PollIntervalMs);
    connect(m_pollTimer, &QTimer::timeout, this, [this] { Dispatch(true); });
    m_retryTimer->setSingleShot(true);
    m_retryTimer->setInterval(RetryMs);
    connect(m_retryTimer, &QTimer::timeout, this, [this] { Dispatch(false); });
    m_worker = std::thread([this] { Run(); });
}

TDriveWatcher::~TDriveWatcher() {
    Stop();
}

std::uint64_t TDriveWatcher::Select(const TSCSIDevice& burner) {
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        m_shared->drive =
            TDriveAddress{burner.HostAdapter, burner.Target, burner.Lun, burner.DVDQuirk, burner.SleepMs};
        m_shared->selection = ++m_selection;
        m_shared->requested = ++m_requests;
        m_shared->ready = false;
    }
    Dispatch(false);
    return m_requests;
}

std::uint64_t TDriveWatcher::RequestRead() {
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        m_shared->requested = ++m_requests;
    }
    Dispatch(false);
    return m_requests;
}

void TDriveWatcher::StartPolling() {
    if (!m_stopped)
        m_pollTimer->start();
}

void TDriveWatcher::Hold() {
    if (m_holds++ > 0 || m_stopped)
        return;
    m_retryTimer->stop();
    std::unique_lock<std::mutex> l(m_shared->lock);
    m_shared->allowed = false; // a wait for the drive ends within a slice
    m_shared->left.wait(l, [this] { return !m_shared->working; });
}

void TDriveWatcher::Release() {
    if (m_holds == 0)
        return;
    if (--m_holds == 0)
        Dispatch(false);
}

void TDriveWatcher::Stop() {
    if (m_stopped)
        return;
    m_stopped = true;
    m_pollTimer->stop();
    m_retryTimer->stop();
    m_relay->Detach(); // a read that ends now is not reported
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        m_shared->stop = true;
        m_shared->allowed = false;
    }
    m_shared->wake.notify_all();
    if (m_worker.joinable())
        m_worker.join();
}

std::uint64_t TDriveWatcher::Answered() const {
    std::lock_guard<std::mutex> g(m_shared->lock);
    return m_shared->answered;
}

bool TDriveWatcher::DriveReady() const {
    return m_shared->ready.load();
}

void TDriveWatcher::Dispatch(bool poll) {
    if (m_stopped)
        return;
    // Asked here, never on the worker: the burners' state belongs to this thread.
    const bool busy = m_holds == 0 && DriveBusy && DriveBusy();
    const bool allowed = m_holds == 0 && !busy;
    bool readWaiting = false;
    {
        std::lock_guard<std::mutex> g(m_shared->lock);
        m_shared->allowed = allowed;
        if (allowed && poll)
            m_shared->pollDue = true;
        readWaiting = m_shared->requested > m_shared->answered || m_shared->readOwed;
    }
    m_shared->wake.notify_all();
    // A read asked for during a burn or an erase follows its end closely; a hold ends with Release.
    if (busy && readWaiting)
        m_retryTimer->start();
}

void TDriveWatcher::Deliver(const TDiscReport& report, std::uint64_t selection) {
    if (selection != m_selection)
        return; // read on the drive watched before
    emit DiscRead(report);
}

void TDriveWatcher::Run() {
    TShared& s = *m_shared;
    TSCSIDevice device{TSCSIDevice::TUnscanned{}};
    std::uint64_t deviceSelection = 0; // the selection `device` is addressed to
    std::uint64_t jobSelection = 0, jobAnswers = 0;
    bool lastReady = false;
    bool cutShort = false;
    std::function<void(int ms)> sleep;
    // The worker must leave the drive: the program ends, a window needs the drive, another drive
    // was selected, or a newer read was asked for. Called under the lock.
    const auto mustLeave = [&] {
        return s.stop || !s.allowed || s.selection != jobSelection || s.requested > jobAnswers;
    };
    // Waits inside the device's commands (for a drive to become ready) end soon after the worker
    // must leave; the read is then made again.
    device.SleepMs = [&](int ms) {
        for (int left = ms; left > 0; left -= SliceMs) {
            {
                std::lock_guard<std::mutex> g(s.lock);
                if (mustLeave()) {
                    cutShort = true;
                    return;
                }
            }
            const int slice = std::min(left, SliceMs);
            if (sleep)
                sleep(slice);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(slice));
        }
    };

    std::unique_lock<std::mutex> l(s.lock);
    for (;;) {
        s.wake.wait(l, [&] {
            return s.stop || (s.allowed && (s.requested > s.answered || s.readOwed || s.pollDue));
        });
        if (s.stop)
            break;
        bool read = s.requested > s.answered || s.readOwed;
        const bool poll = !read; // a read tells all a poll would
        s.pollDue = false;
        s.readOwed = false;
        jobSelection = s.selection;
        jobAnswers = s.requested;
        const TDriveAddress drive = s.drive;
        s.working = true;
        cutShort = false;
        l.unlock();

        if (deviceSelection != jobSelection) {
            device.HostAdapter = drive.HostAdapter;
            device.Target = drive.Target;
            device.Lun = drive.Lun;
            device.DVDQuirk = drive.DVDQuirk;
            sleep = drive.Sleep;
            deviceSelection = jobSelection;
            lastReady = false;
        }
        const bool addressed = device.HostAdapter != NoAddress;
        if (poll && addressed) {
            const bool ready = device.TestUnitReady(PollTimeoutMs);
            // A medium swapped between two polls shows as UNIT ATTENTION once.
            const bool swapped = !ready && device.LastResult().Key() == UnitAttention;
            s.ready = ready;
            read = ready != lastReady || swapped;
        }
        TDiscReport report;
        report.Answers = jobAnswers;
        if (read && addressed) {
            device.GetDiscInfo(report.Disc);
            if (report.Disc.Ready)
                report.Capacity = device.GetDiscCapacity();
        }

        l.lock();
        s.working = false;
        s.left.notify_all();
        if (!read)
            continue;
        if (cutShort) {
            s.readOwed = true; // incomplete: made again once the worker may go back
            continue;
        }
        lastReady = report.Disc.Ready;
        s.ready = lastReady;
        l.unlock();
        m_relay->Post([this, report, selection = jobSelection] { Deliver(report, selection); });
        l.lock();
        // Only now: whoever sees the request answered finds its report queued already.
        s.answered = std::max(s.answered, jobAnswers);
    }
}

} // namespace vemor
