#pragma once
// The last-chance handler: an exception that reaches the event loop shows nothing itself; it opens
// a mail to the maker with the exception's message, and the program goes on.

#include <QApplication>
#include <QString>
#include <QUrl>
#include <functional>

namespace vemor {

inline constexpr const char* SupportAddress = "support@vemor.example";
inline constexpr const char* HomePage = "https://vemor.example/";

// "a.b.c.d" -> "a.b.c." (the fourth field goes, the dot before it stays).
QString ReportVersion(const QString& fileVersion);
// The mail link with subject "Bug Report" and the report body, every reserved character of the
// message percent-encoded so that the link reads back as the text that went in.
QUrl BugReportUrl(const QString& productName, const QString& message, const QString& version);
// The body the link carries, as the mail program shows it.
QString BugReportBody(const QString& productName, const QString& message, const QString& version);

// Opens links; QDesktopServices::openUrl unless a test put something else here.
using TUrlOpener = std::function<bool(const QUrl&)>;
TUrlOpener& UrlOpener();
// Opens `url`; a failure is shown in the message dialog as an error.
bool OpenUrlOrReport(const QUrl& url);

// Called for every exception that reaches the event loop.
void ReportException(const QString& message);

class TVemorApplication : public QApplication {
    Q_OBJECT
public:
    TVemorApplication(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace vemor
