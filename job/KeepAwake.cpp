#include "job/KeepAwake.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QString>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace vemor {

namespace {

// logind answers at once; a bus that does not answer within this time is treated as absent.
constexpr int InhibitTimeoutMs = 3000;

// Whether there is a system bus to ask at all. Without one QtDBus is not started: a program with
// no QCoreApplication (vemor-cli) would otherwise keep the bus machinery to its end.
bool SystemBusThere() {
    if (const char* address = std::getenv("DBUS_SYSTEM_BUS_ADDRESS"); address && *address)
        return true;
    struct stat st {};
    return ::stat("/run/dbus/system_bus_socket", &st) == 0 ||
           ::stat("/var/run/dbus/system_bus_socket", &st) == 0;
}

} // namespace

TKeepAwake::TKeepAwake(const std::string& why) {
    if (!SystemBusThere()) {
        problem_ = "no system bus";
        return;
    }
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) {
        const QString error = bus.lastError().message();
        problem_ =
            error.isEmpty() ? std::string("no system bus") : "no system bus (" + error.toStdString() + ")";
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep:idle") << QStringLiteral("Vemor") << QString::fromStdString(why)
         << QStringLiteral("block");
    const QDBusMessage reply = bus.call(call, QDBus::Block, InhibitTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        problem_ = reply.errorMessage().isEmpty() ? std::string("logind did not answer")
                                                  : "logind refused: " + reply.errorMessage().toStdString();
        return;
    }
    const auto descriptor = reply.arguments().constFirst().value<QDBusUnixFileDescriptor>();
    // The message owns its descriptor; the lock is ours as long as our own copy stays open.
    if (!descriptor.isValid() || (fd_ = ::dup(descriptor.fileDescriptor())) < 0)
        problem_ = "logind gave no lock";
}

TKeepAwake::~TKeepAwake() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string TKeepAwake::Warning() const {
    return "note: the computer may go to sleep while this runs (" + problem_ + ")";
}

} // namespace vemor
