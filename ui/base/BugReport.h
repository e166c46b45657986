#pragma once
// The last-chance handler: an exception that reaches the event loop shows nothing itself; it opens
// a mail to the maker with the exception's message, and the program goes on.

#include <QApplication>
#include <QString>
#include <QUrl>
#include <functional>

namespace vemor {

// "a.b.c.d" -> "a.b.c." (the fourth field goes, the dot before it stays).
QString ReportVersion(const QString& fileVersion);
// The mail link with subject "Bug Report" and the report body, every reserved character of the
// message percent-encoded so that the link reads back as the text that went in.
QUrl BugReportUrl(const QString& productName, const QString& message, const QString& version);
// The body the link carries, as the mail program shows it.
QString BugReportBody(const QString& productName, const QString& message, const QString& version);

// Called for every exception that reaches the event loop; the link goes through OpenLink (About.h),
// which reports a failure in the message dialog.
void ReportException(const QString& message);

// Runs `call`; an exception it throws is reported with ReportException and gives false.
bool CallReportingExceptions(const std::function<bool()>& call);

class TVemorApplication : public QApplication {
    Q_OBJECT
public:
    TVemorApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace vemor
