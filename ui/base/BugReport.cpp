/*
 * Turns an exception that reaches the Qt event loop into a prefilled bug-report mail.
 * TVemorApplication::notify wraps every event delivery in CallReportingExceptions. A caught
 * exception's message goes to ReportException, which builds the mail link from BugReportBody and
 * the version trimmed by ReportVersion, then hands it to OpenLink.
 */
#include "ui/base/BugReport.h"

#include "ui/base/About.h"

#include <exception>

namespace vemor {

QString ReportVersion(const QString& fileVersion) {
    QStringList fields = fileVersion.split(QLatin1Char('.'));
    if (fields.size() >= 4)
        fields[3].clear();
    return fields.join(QLatin1Char('.'));
}

QString BugReportBody(const QString& productName, const QString& message, const QString& version) {
    return QStringLiteral("Hello ") + productName + QStringLiteral("'s Developers!\r\n") +
           QStringLiteral("  I would like to report a bug (") + message + QStringLiteral(") in version ") +
           version + QStringLiteral("\r\n") + QStringLiteral("  Steps to reproduce the bug: ");
}

QUrl BugReportUrl(const QString& productName, const QString& message, const QString& version) {
    // Everything but the unreserved characters is encoded, so "&", "=", "?", "#", "%" and line
    // breaks of the message cannot end the body or start another field.
    const QByteArray body = QUrl::toPercentEncoding(BugReportBody(productName, message, version));
    const QByteArray link = SupportMailUrl().toEncoded() + "?Subj=Bug%20Report&Body=" + body;
    return QUrl::fromEncoded(link, QUrl::StrictMode);
}

void ReportException(const QString& message) {
    OpenLink(BugReportUrl(QStringLiteral("Vemor"), message, ReportVersion(FileVersion())));
}

TVemorApplication::TVemorApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool CallReportingExceptions(const std::function<bool()>& call) {
    try {
        return call();
    } catch (const std::exception& error) {
        ReportException(QString::fromLocal8Bit(error.what()));
    } catch (...) {
        ReportException(QStringLiteral("unknown exception"));
    }
    return false;
}

bool TVemorApplication::notify(QObject* receiver, QEvent* event) {
    // An event whose handler threw counts as not handled, and the loop goes on.
    return CallReportingExceptions([&] { return QApplication::notify(receiver, event); });
}

} // namespace vemor
