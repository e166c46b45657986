#pragma once
// The progress window of the album database build behind "Test CD": a picture at a time, with a
// Cancel that stops the build at the next picture.

#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;

namespace vemor {

class TFolder;

class TPrepareThumbForm : public QDialog {
    Q_OBJECT
public:
    explicit TPrepareThumbForm(QWidget* parent);

    void bnCancelClick();
    // The build's progress callback: shows the picture, answers the cancel flag.
    bool Progress(int percent, const std::string& path);
    // The build's done callback.
    void Done(int);
    // Escape and the title bar's close stop the build like Cancel; the window goes with the build.
    void reject() override;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    bool cancel_ = false;
    bool done_ = false;
    QLabel* lbFile_;
    QProgressBar* Bar;
};

// Builds the album database of the photo compilation `root` with the progress window; true when
// it was built to its end (not cancelled, no failure; a failure is shown).
bool PrepareThumbnails(TFolder& root, QWidget* parent);

// "Test CD": builds the database and starts the viewer from the program folder on it. A viewer that
// does not start shows the system's reason.
bool RunTestCD(TFolder& root, QWidget* parent);

} // namespace vemor
