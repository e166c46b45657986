// The desktop notice at the end of a long burn or erase the user did not watch, sent to a stand-in
// notification service (python3-dbusmock) on a session bus of the test's own.

#include "ui/base/DesktopNotice.h"

#include "AppTestSupport.h"
#include "isowriter/CDBC.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

namespace vemor::test {

namespace {

// A session bus and a notification daemon that logs every call, for the life of the program: the
// program's session bus connection is made once, after the address is set.
class NoticeService {
public:
    NoticeService() {
        bus_.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1"});
        if (!bus_.waitForReadyRead(10000))
            return;
        const QByteArray address = bus_.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);
        log_ = dir_.path() + "/calls.log";
        daemon_.start(QStringLiteral("/usr/bin/python3"),
                      {"-m", "dbusmock", "--template", "notification_daemon", "-l", log_});
        ready_ = QTest::qWaitFor(
            [] {
                QDBusConnectionInterface* names = QDBusConnection::sessionBus().interface();
                return names && names->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"));
            },
            20000);
    }
    ~NoticeService() {
        for (QProcess* p : {&daemon_, &bus_}) {
            p->terminate();
            p->waitForFinished(5000);
        }
    }
    bool Ready() const { return ready_; }
    // What the daemon has logged so far: one line per call (a body's own line breaks included).
    QString Calls() const {
        QFile f(log_);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Waits for a call to show up after `before` characters of the log.
    QString NewCalls(qsizetype before, int ms = 3000) const {
        (void)QTest::qWaitFor([&] { return Calls().size() > before; }, ms);
        return Calls().mid(before);
    }

private:
    QTemporaryDir dir_;
    QProcess bus_, daemon_;
    QString log_;
    bool ready_ = false;
};

NoticeService& Service() {
    static NoticeService service;
    return service;
}

TBurnResult Result(TBurnOutcome outcome, double seconds, bool verified, const std::string& text) {
    TBurnResult r;
    r.Outcome = outcome;
    r.Seconds = seconds;
    r.Verified = verified;
    r.Text = text;
    r.DiscChanged = true;
    return r;
}

} // namespace

// A burn's end: a notice with what happened when the burn was long and no window of the program was
// active; none for a short burn, none while the user looks at the program.
TEST(DesktopNotice, BurnEndIsToldWhenTheUserLooksElsewhere) {
    ASSERT_TRUE(Service().Ready()) << "dbus-daemon and python3-dbusmock (scripts/bootstrap installs them)";
    struct Case {
        const char* what;
        TBurnResult result;
        bool windowActive;
        QString expected; // empty: no notice
    } cases[] = {
        {"verified", Result(TBurnOutcome::Succeeded, 40, true, ""), false,
         R"("Vemor" 0 "vemor" "The disc is written" "Every sector was read back and matches.")"},
        {"written", Result(TBurnOutcome::Succeeded, 40, false, ""), false,
         R"("The disc is written" "The burn finished without an error.")"},
        {"failed", Result(TBurnOutcome::Failed, 40, false, "THE DISC IS FULL\rPlease insert another"), false,
         "\"Writing the disc failed\" \"THE DISC IS FULL\nPlease insert another\""},
        {"stopped", Result(TBurnOutcome::Cancelled, 40, false, "Cancelled"), false,
         R"("Writing the disc was stopped" "Cancelled")"},
        {"short", Result(TBurnOutcome::Succeeded, 2, false, ""), false, ""},
        {"watched", Result(TBurnOutcome::Succeeded, 40, false, ""), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        if (c.windowActive) {
            window.show();
            window.activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        }
        const qsizetype before = Service().Calls().size();
        NoticeBurnEnd(c.result);
        const QString calls = Service().NewCalls(before, c.expected.isEmpty() ? 500 : 5000);
        if (c.expected.isEmpty()) {
            EXPECT_TRUE(calls.isEmpty()) << calls.toStdString();
        } else {
            EXPECT_TRUE(calls.contains(" Notify ")) << calls.toStdString();
            EXPECT_TRUE(calls.contains(c.expected)) << calls.toStdString();
            EXPECT_TRUE(calls.contains(R"({"desktop-entry": "example.vemor.Vemor"})")) << calls.toStdString();
        }
        window.hide();
        (void)QTest::qWaitFor([] { return QApplication::activeWindow() == nullptr; }, 2000);
    }
}

TEST(DesktopNotice, EraseEndIsToldWithItsFailure) {
    ASSERT_TRUE(Service().Ready());
    qsizetype before = Service().Calls().size();
    NoticeEraseEnd(30, QString());
    EXPECT_TRUE(Service().NewCalls(before).contains(R"("The disc is erased" "It is ready to be written.")"));
    before = Service().Calls().size();
    NoticeEraseEnd(30, QStringLiteral("ERASE FAILED: MEDIUM ERROR"));
    EXPECT_TRUE(
        Service().NewCalls(before).contains(R"("Erasing the disc failed" "ERASE FAILED: MEDIUM ERROR")"));
}

} // namespace vemor::test
