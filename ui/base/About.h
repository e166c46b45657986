#pragma once
// The About window: the product, its version and the ways to reach its makers.

#include <QDialog>
#include <QString>
#include <QUrl>
#include <functional>

namespace vemor {

// The program's four-field version, "a.b.c.d".
QString FileVersion();
// The version as the About window shows it: the first two fields ("2.1.0.17" gives "2.1").
QString ShortVersionText(const QString& fileVersion);

// The maker's addresses.
QUrl SupportMailUrl();
QUrl HomePageUrl();

// Opens a link with the desktop's program for it; a failure is reported in the message dialog.
// Tests replace the opener.
bool OpenLink(const QUrl& url);
std::function<bool(const QUrl&)>& LinkOpener();

class TAboutForm : public QDialog {
    Q_OBJECT
public:
    explicit TAboutForm(const QString& productName, QWidget* parent = nullptr);
};

// Shows the About window modally; it is freed when it closes.
void ShowAbout(const QString& productName, QWidget* parent);

} // namespace vemor
