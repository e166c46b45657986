/*
 * Sends a desktop notification at the end of a long burn or erase, but only when none of the
 * program's windows is active. The notice goes as a Notify call over the session D-Bus to the
 * freedesktop notification service.
 */
#include "ui/base/DesktopNotice.h"

#include "ui/base/Texts.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

namespace vemor {

namespace {

const QString AppName = QStringLiteral("Vemor");
const QString AppIcon = QStringLiteral("vemor");

} // namespace

bool WorthADesktopNotice(double seconds) {
    // An active window of this program means the user is already looking, so no notice is sent.
    return seconds >= NoticeAfterSeconds && QApplication::activeWindow() == nullptr;
}

bool ShowDesktopNotice(const QString& summary, const QString& body) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage notify = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("example.vemor.Vemor"));
    // The Notify arguments in the spec's order: replaces-id 0 asks for a new notice, there are no
    // actions, and an expiry of -1 leaves the timeout to the server. The desktop-entry hint names
    // the program's desktop file.
    notify << AppName << 0u << AppIcon << summary << body << QStringList() << hints << -1;
    // Sent without waiting for the answer: the window never stalls on the desktop's service.
    return bus.send(notify);
}

void NoticeBurnEnd(const TBurnResult& result) {
    if (!WorthADesktopNotice(result.Seconds))
        return;
    // The job's texts break lines with carriage returns; a notice shows plain lines.
    const QString text = DisplayText(result.Text).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    switch (result.Outcome) {
    case TBurnOutcome::Succeeded:
        ShowDesktopNotice(QStringLiteral("The disc is written"),
                          result.Verified ? QStringLiteral("Every sector was read back and matches.")
                                          : QStringLiteral("The burn finished without an error."));
        break;
    case TBurnOutcome::Failed:
        ShowDesktopNotice(QStringLiteral("Writing the disc failed"), text);
        break;
    case TBurnOutcome::Cancelled:
        ShowDesktopNotice(QStringLiteral("Writing the disc was stopped"), text);
        break;
    }
}

void NoticeEraseEnd(double seconds, const QString& failure) {
    if (!WorthADesktopNotice(seconds))
        return;
    // An empty failure text means the erase succeeded.
    if (failure.isEmpty())
        ShowDesktopNotice(QStringLiteral("The disc is erased"), QStringLiteral("It is ready to be written."));
    else
        ShowDesktopNotice(QStringLiteral("Erasing the disc failed"), failure);
}

} // namespace vemor
