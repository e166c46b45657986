// The drive watcher against the virtual recorder, alone and inside the main window: discs put in,
// taken out and swapped with vemor-vdisc are reported; every command it sends comes from its own
// thread; it keeps off the drive while a window uses it or a burner erases; a selection of
// another drive drops what it read on the one before; closing the window while a read is out
// neither hangs nor leaves anything behind.

#include "ui/base/DriveWatcher.h"

#include "WriteUiFixture.h"
#include "ui/base/BurnState.h"
#include "ui/main/Main.h"

#include <QAction>
#include <QComboBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

using namespace vemor;
using namespace vemor::test;

namespace {

constexpr int WaitMs = 30000;

// A command the recorder received: the thread that sent it, and whether the data burner was
// erasing when it was sent.
struct TSent {
    std::thread::id thread;
    std::uint8_t opcode;
    bool duringErase;
};

struct ThreadWire {
    std::mutex lock;
    std::vector<TSent> sent;
    std::atomic<TSCSIDevice*> eraser{nullptr};

    std::vector<TSent> From(std::size_t first) {
        std::lock_guard<std::mutex> g(lock);
        return std::vector<TSent>(sent.begin() + static_cast<std::ptrdiff_t>(std::min(first, sent.size())),
                                  sent.end());
    }
    std::size_t Count() {
        std::lock_guard<std::mutex> g(lock);
        return sent.size();
    }
};

ThreadWire& Threads() {
    static ThreadWire wire;
    return wire;
}

std::uint32_t ThreadRecordingSend(void* srb) {
    auto* exec = static_cast<SRB_ExecSCSICmd*>(srb);
    if (exec->SRB_Cmd == SC_EXEC_SCSI_CMD) {
        TSCSIDevice* eraser = Threads().eraser.load();
        const bool erasing = eraser && eraser->Erasing();
        std::lock_guard<std::mutex> g(Threads().lock);
        Threads().sent.push_back({std::this_thread::get_id(), exec->CDBByte[0], erasing});
    }
    return RecordingSend(srb);
}

// Commands of `sent` that `thread` sent.
std::size_t SentBy(const std::vector<TSent>& sent, std::thread::id thread) {
    return static_cast<std::size_t>(
        std::count_if(sent.begin(), sent.end(), [thread](const TSent& s) { return s.thread == thread; }));
}

// Waits for a state that other threads bring about, without running the main thread's events.
template <typename Done>
bool Settles(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(WaitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class DriveWatcherTest : public WriteUiFixture {
public:
    std::vector<TDiscReport> reports;

    void TearDown() override {
        Threads().eraser = nullptr;
        WriteUiFixture::TearDown();
    }

    // The recorder with a blank `kind` disc in each of `drives`, reached through a layer that
    // notes the thread of every command, and a data module on it.
    void Start(vd::MediumKind kind, const std::vector<vd::DriveConfig>& drives = {QuickDrive()}) {
        Place(vd::Medium::Blank(kind, 0), drives);
        ASSERT_NO_FATAL_FAILURE(Attach());
        auto info = reinterpret_cast<GetASPI32SupportInfoFn>(::dlsym(layer, "GetASPI32SupportInfo"));
        ASSERT_NE(info, nullptr);
        UseASPIEntryPoints(ThreadRecordingSend, info, ASPILayerName);
        std::lock_guard<std::mutex> g(Threads().lock);
        Threads().sent.clear();
    }
    void Vdisc(const std::string& args) {
        const Output o = Shell(Q(bin + "/vemor-vdisc") + " " + args);
        ASSERT_EQ(o.status, 0) << args << ": " << o.text;
    }
    void Collect(TDriveWatcher& watcher) {
        QObject::connect(&watcher, &TDriveWatcher::DiscRead, &watcher,
                         [this](const TDiscReport& report) { reports.push_back(report); });
    }
    // Waits for a report after the first `seen` that answers request `request` and shows `ready`.
    bool ReportArrives(std::size_t seen, std::uint64_t request, bool ready) {
        return QTest::qWaitFor(
            [&] {
                for (std::size_t i = seen; i < reports.size(); ++i)
                    if (reports[i].Answers >= request && reports[i].Disc.Ready == ready)
                        return true;
                return false;
            },
            WaitMs);
    }
    // Waits for `n` ticks of the poll timer of `owner` (the watcher, or the window holding it).
    static bool PollTicks(QObject* owner, int n) {
        auto* timer = owner->findChild<QTimer*>(QStringLiteral("tmDevicePoll"));
        EXPECT_NE(timer, nullptr);
        if (!timer)
            return false;
        int ticks = 0;
        QObject context;
        QObject::connect(timer, &QTimer::timeout, &context, [&ticks] { ++ticks; });
        return QTest::qWaitFor([&] { return ticks >= n; }, WaitMs);
    }
};

// The main window on the recorder: a data module that has not selected a drive yet, as at the
// program's start, so the window selects one and has the watcher read its disc.
class WindowWatcherTest : public DriveWatcherTest {
public:
    std::unique_ptr<TMainForm> form;

    void TearDown() override {
        CloseWindow();
        DriveWatcherTest::TearDown();
    }
    void OpenWindow() {
        dm = std::make_unique<TdmData>();
        form = std::make_unique<TMainForm>(*dm);
        ASSERT_TRUE(form->ASPIInitialized());
        form->ConnectBurnCommands();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void CloseWindow() {
        if (form)
            form->close();
        form.reset();
    }
    bool ReadDone() {
        return QTest::qWaitFor([this] { return !form->ReadingDisc(); }, WaitMs);
    }
};

} // namespace

// The watcher alone: the first read follows the selection, and a disc taken out, put in, or
// swapped for another while the drive stays ready (only UNIT ATTENTION tells) is read again by
// the poll. Every command, polls and reads alike, comes from the watcher's own thread.
TEST_F(DriveWatcherTest, ReportsTheDiscAndEveryChangeFromItsOwnThread) {
    ASSERT_NO_FATAL_FAILURE(Start(vd::MediumKind::CDR));
    const std::uint32_t capacity = dm->zel.GetDiscCapacity(); // as the burner reads it
    const std::size_t mark = Threads().Count();
    TDriveWatcher watcher;
    Collect(watcher);
    const std::uint64_t first = watcher.Select(dm->zel);
    ASSERT_TRUE(ReportArrives(0, first, true));
    const TDiscReport& blank = reports.back();
    EXPECT_FALSE(blank.Disc.Erasable);
    EXPECT_EQ(blank.Disc.FirstSession, 0);
    EXPECT_EQ(blank.Capacity, capacity);
    EXPECT_GT(blank.Capacity, 359000u) << "an 80-minute CD-R";
    EXPECT_TRUE(watcher.DriveReady());

    watcher.StartPolling();
    struct Step {
        const char* vdisc;
        bool ready, erasable;
    } steps[] = {
        {"eject vdrive0", false, false},
        {"insert vdrive0 cd-rw", true, true},
        {"insert vdrive0 cd-r", true, false}, // swapped while the drive stays ready
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.vdisc);
        const std::size_t seen = reports.size();
        ASSERT_NO_FATAL_FAILURE(Vdisc(step.vdisc));
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return reports.size() > seen && reports.back().Disc.Ready == step.ready &&
                       reports.back().Disc.Erasable == step.erasable;
            },
            WaitMs));
        EXPECT_EQ(watcher.DriveReady(), step.ready);
    }
    const std::vector<TSent> sent = Threads().From(mark);
    EXPECT_FALSE(sent.empty());
    EXPECT_EQ(SentBy(sent, watcher.WorkerThread()), sent.size()) << "the main thread sent nothing";
}

// A read made on the drive watched before is dropped once another drive is selected, even when
// it is already on its way; the drive selected then is the one read.
TEST_F(DriveWatcherTest, AnotherDriveSelectedDropsWhatWasReadOnTheFirst) {
    ASSERT_NO_FATAL_FAILURE(
        Start(vd::MediumKind::CDR, {QuickDrive({}, "vdrive0"), QuickDrive({}, "vdrive1")}));
    ASSERT_NO_FATAL_FAILURE(Vdisc("insert vdrive1 cd-rw"));
    ASSERT_EQ(dm->zel.DeviceList.size(), 2u);
    TDriveWatcher watcher;
    Collect(watcher);

    dm->zel.SelectDevice(dm->zel.DeviceList[1]);
    const std::uint64_t second = watcher.Select(dm->zel);
    ASSERT_TRUE(Settles([&] { return watcher.Answered() >= second; })) << "the second drive's disc is read";
    dm->zel.SelectDevice(dm->zel.DeviceList[0]);
    const std::uint64_t first = watcher.Select(dm->zel);
    ASSERT_TRUE(ReportArrives(0, first, true));
    for (const TDiscReport& report : reports)
        EXPECT_FALSE(report.Disc.Erasable) << "a report of the CD-RW in the second drive came through";

    dm->zel.SelectDevice(dm->zel.DeviceList[1]);
    const std::size_t seen = reports.size();
    ASSERT_TRUE(ReportArrives(seen, watcher.Select(dm->zel), true));
    EXPECT_TRUE(reports.back().Disc.Erasable) << "the second drive is read once it is the one watched";
}

// While held, and while the drive is busy with a burn or an erase, the watcher sends nothing
// however long it lasts (two polls' time), and a read asked for meanwhile is made afterwards.
TEST_F(DriveWatcherTest, KeepsOffTheDriveWhileHeldOrBusy) {
    ASSERT_NO_FATAL_FAILURE(Start(vd::MediumKind::CDR));
    bool busy = false;
    struct Case {
        const char* what;
        std::function<void(TDriveWatcher&)> begin, end;
    } cases[] = {
        {"held", [](TDriveWatcher& w) { w.Hold(); }, [](TDriveWatcher& w) { w.Release(); }},
        {"busy", [&busy](TDriveWatcher&) { busy = true; }, [&busy](TDriveWatcher&) { busy = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Vdisc("insert vdrive0 cd-r"));
        reports.clear();
        TDriveWatcher watcher;
        watcher.DriveBusy = [&busy] { return busy; };
        Collect(watcher);
        ASSERT_TRUE(ReportArrives(0, watcher.Select(dm->zel), true));

        c.begin(watcher);
        const std::size_t mark = Threads().Count();
        watcher.StartPolling();
        ASSERT_NO_FATAL_FAILURE(Vdisc("eject vdrive0"));
        const std::uint64_t asked = watcher.RequestRead();
        ASSERT_TRUE(PollTicks(&watcher, 2));
        EXPECT_EQ(SentBy(Threads().From(mark), watcher.WorkerThread()), 0u);
        EXPECT_EQ(reports.size(), 1u);

        const std::size_t seen = reports.size();
        c.end(watcher);
        EXPECT_TRUE(ReportArrives(seen, asked, false)) << "the read asked for meanwhile follows";
    }
}

// Stopped while a read waits for an empty drive to become ready: the wait is cut short, the
// incomplete read is not reported, and the worker has ended when Stop returns.
TEST_F(DriveWatcherTest, StopEndsAReadThatWaitsForTheDrive) {
    ASSERT_NO_FATAL_FAILURE(Start(vd::MediumKind::CDR));
    ASSERT_NO_FATAL_FAILURE(Vdisc("eject vdrive0"));
    // The burner's own clock, which the watcher takes over: the read waits seconds for the drive.
    dm->zel.SleepMs = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
    TDriveWatcher watcher;
    Collect(watcher);
    const std::thread::id worker = watcher.WorkerThread();
    watcher.Select(dm->zel);
    // The read's first TEST UNIT READY has found no disc: the read now waits for the drive.
    ASSERT_TRUE(Settles([&] { return SentBy(Threads().From(0), worker) >= 1; }));
    watcher.Stop();
    const std::size_t stopped = Threads().Count();
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(watcher.Answered(), 0u) << "a read cut short answers nothing";

    // A second watcher's whole read of the empty drive, its own wait included, gives the first
    // worker time to send what it would have sent after its wait: nothing may come.
    TDriveWatcher next;
    Collect(next);
    ASSERT_TRUE(ReportArrives(0, next.Select(dm->zel), false));
    if (next.WorkerThread() != worker) {
        EXPECT_EQ(SentBy(Threads().From(stopped), worker), 0u);
    }
}

// The window: discs taken out and put in while it runs reach its disc copy and DiscInfoChanged,
// and after its start-up the main thread sends the drive nothing for them.
TEST_F(WindowWatcherTest, DiscChangesReachTheWindowWithoutMainThreadCommands) {
    ASSERT_NO_FATAL_FAILURE(Start(vd::MediumKind::CDR));
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(ReadDone());
    ASSERT_TRUE(form->Disc().Ready);
    const std::size_t mark = Threads().Count();
    int changes = 0;
    QObject::connect(form.get(), &TMainForm::DiscInfoChanged, form.get(), [&changes] { ++changes; });

    ASSERT_NO_FATAL_FAILURE(Vdisc("eject vdrive0"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form->Disc().Ready; }, WaitMs));
    EXPECT_GE(changes, 1);
    ASSERT_NO_FATAL_FAILURE(Vdisc("insert vdrive0 cd-rw"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->Disc().Ready && form->Disc().Erasable; }, WaitMs));
    EXPECT_GE(changes, 2);
    // The mode switches rescale the gauge from the capacity the watcher read with the disc.
    form->EnterAudioMode();
    form->EnterDataMode();

    const std::vector<TSent> sent = Threads().From(mark);
    EXPECT_EQ(SentBy(sent, std::this_thread::get_id()), 0u);
    EXPECT_EQ(SentBy(sent, form->DriveWatcher().WorkerThread()), sent.size());
}

// A write window or an erase dialog open, or the window's own hold around Write CD and Erase
// Disc: the watcher sends nothing for two polls' time, the window keeps the disc it showed, and
// a disc taken out meanwhile is seen once the drive is free again.
TEST_F(WindowWatcherTest, TheDriveIsLeftAloneWhileAWindowUsesIt) {
    ASSERT_NO_FATAL_FAILURE(Start(vd::MediumKind::CDR));
    std::unique_ptr<TDriveInUse> inUse;
    struct Case {
        const char* what;
        std::function<void()> begin, end;
        bool waitsForTheWorker; // returns only once the worker has left the drive
    } cases[] = {
        {"the window's hold", [this] { form->SetDriveInUse(true); }, [this] { form->SetDriveInUse(false); },
         true},
        {"a window that uses the drive", [&inUse] { inUse = std::make_unique<TDriveInUse>(); },
         [&inUse] { inUse.reset(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(Vdisc("insert vdrive0 cd-r"));
        ASSERT_NO_FATAL_FAILURE(OpenWindow());
        ASSERT_TRUE(ReadDone());
        ASSERT_TRUE(form->Disc().Ready);

        c.begin();
        // A poll the window let through just before stays possible until its next poll time.
        if (!c.waitsForTheWorker) {
            ASSERT_TRUE(PollTicks(form.get(), 1));
        }
        const std::size_t mark = Threads().Count();
        ASSERT_NO_FATAL_FAILURE(Vdisc("eject vdrive0"));
        ASSERT_TRUE(PollTicks(form.get(), 2));
        EXPECT_EQ(SentBy(Threads().From(mark), form->DriveWatcher().WorkerThread()), 0u);
        EXPECT_TRUE(form->Disc().Ready) << "nothing was read";

        c.end();
        EXPECT_TRUE(QTest::qWaitFor([this] { return !form->Disc().Ready; }, WaitMs));
        CloseWindow();
    }
}

// Erase Disc cancelled while the drive erases: the erase goes on after the dialog, the watcher
// keeps off the drive until it has ended, and then reads the blank disc the window asked for.
TEST_F(WindowWatcherTest, AnEraseThatGoesOnAfterItsDialogKeepsTheWatcherOff) {
    vd::DriveConfig slow = QuickDrive();
    slow.blankMinimalMs = 3000;
    ASSERT_NO_FATAL_FAILURE(Start(vd::MediumKind::CDRW, {slow}));
    ASSERT_NO_FATAL_FAILURE(OpenWindow());
    ASSERT_TRUE(ReadDone());
    Threads().eraser = &dm->zel;
    const std::size_t mark = Threads().Count();
    bool cancelledWhileErasing = false;
    WhenModal(QStringLiteral("EraseCDForm"), [this, &cancelledWhileErasing](QWidget* w) {
        Child<QComboBox>(w, "cbMethod")->setCurrentIndex(0);
        AnswerEraseQuestion();
        Click(w, "bnErase");
        When([this] { return dm->zel.Erasing(); },
             [w, this, &cancelledWhileErasing] {
                 cancelledWhileErasing = dm->zel.Erasing();
                 Click(w, "bnCancel");
             });
    });
    form->miErase->trigger();
    ASSERT_TRUE(cancelledWhileErasing);
    ASSERT_TRUE(QTest::qWaitFor([this] { return !dm->zel.Erasing(); }, WaitMs));
    ASSERT_TRUE(ReadDone()) << "the read asked for after the dialog";
    EXPECT_TRUE(form->Disc().Ready);
    EXPECT_EQ(form->Disc().FirstSession, 0);

    const std::vector<TSent> sent = Threads().From(mark);
    const std::thread::id worker = form->DriveWatcher().WorkerThread();
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const TSent& s) { return s.duringErase; }));
    EXPECT_TRUE(std::none_of(sent.begin(), sent.end(),
                             [worker](const TSent& s) { return s.thread == worker && s.duringErase; }));
    EXPECT_GT(SentBy(sent, worker), 0u) << "the disc was read after the erase";
}

// The window closed while a read is out. A read that waits for an empty drive is cut short: the
// close does not wait for it, and the watcher sends nothing afterwards. A report already queued
// for the window when it goes is dropped.
TEST_F(WindowWatcherTest, ClosingWithAReadOutLeavesNothingBehind) {
    ASSERT_NO_FATAL_FAILURE(Start(vd::MediumKind::CDR));
    {
        SCOPED_TRACE("a read waiting for an empty drive");
        ASSERT_NO_FATAL_FAILURE(Vdisc("eject vdrive0"));
        ASSERT_NO_FATAL_FAILURE(OpenWindow());
        ASSERT_TRUE(form->ReadingDisc());
        const std::thread::id worker = form->DriveWatcher().WorkerThread();
        ASSERT_TRUE(Settles([&] { return SentBy(Threads().From(0), worker) >= 1; }));
        CloseWindow();
        const std::size_t closed = Threads().Count();
        QCoreApplication::sendPostedEvents();

        // The next window's read of the empty drive waits as long as the first one's would have.
        ASSERT_NO_FATAL_FAILURE(OpenWindow());
        ASSERT_TRUE(ReadDone());
        EXPECT_FALSE(form->Disc().Ready);
        if (form->DriveWatcher().WorkerThread() != worker) {
            EXPECT_EQ(SentBy(Threads().From(closed), worker), 0u);
        }
        CloseWindow();
    }
    {
        SCOPED_TRACE("a report queued for the window");
        ASSERT_NO_FATAL_FAILURE(Vdisc("insert vdrive0 cd-r"));
        ASSERT_NO_FATAL_FAILURE(OpenWindow());
        ASSERT_TRUE(ReadDone());
        TDriveWatcher& watcher = form->DriveWatcher();
        const std::uint64_t asked = watcher.RequestRead();
        ASSERT_TRUE(Settles([&] { return watcher.Answered() >= asked; }));
        CloseWindow();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}
