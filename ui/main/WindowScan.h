#pragma once
// The main window's side of a folder scan: the scanned folder in the status bar, Cancel once the
// add has run for 2 s, and the window's messages between directories and inside large ones.

#include "ui/main/Main.h"

#include <QApplication>
#include <QElapsedTimer>

namespace vemor {

class TWindowScan : public TScanCallbacks {
public:
    // The window lets its messages run at least this often while one large directory is read.
    static constexpr qint64 MessageIntervalMs = 40;

    explicit TWindowScan(TMainForm& form) : m_form(form) { m_sinceMessages.start(); }
    void ShowStatus(const std::string& text) override { m_form.SetStatusText(QString::fromStdString(text)); }
    void Step() override { m_form.ShowCancelIfSlow(); }
    void ProcessMessages() override {
        QApplication::processEvents();
        m_sinceMessages.restart();
    }
    // A closed window ends the scan; its compilation stays until the scan has returned.
    bool Terminated() override { return !m_form.isVisible() || QCoreApplication::closingDown(); }
    bool Cancelled() override {
        if (m_sinceMessages.elapsed() >= MessageIntervalMs) {
            m_form.ShowCancelIfSlow();
            ProcessMessages();
        }
        return m_form.Cancelled;
    }

private:
    TMainForm& m_form;
    QElapsedTimer m_sinceMessages;
};

} // namespace vemor
