#pragma once
// The preparation of an audio compilation before its write window opens: MP3 entries are decoded
// into WAVE files in the work folder, with a progress window the user can cancel.

#include <QDialog>
#include <string>

class QLabel;
class QProgressBar;
class QPushButton;

namespace vemor {

class TFolder;
class TCueBurner;

class TPrepareAudioForm : public QDialog {
    Q_OBJECT
public:
    explicit TPrepareAudioForm(QWidget* parent);

    void bnCancelClick();
    bool CancelPressed() const { return cancel_; }
    void ShowEntry(int index, int count, const std::string& fileName);
    void ShowPercent(int percent);

private:
    bool cancel_ = false;
    QLabel* lbFile_;
    QProgressBar* Bar;
    QLabel* lbTotal_;
    QProgressBar* barTotal;
};

// Prepares the entries of the audio compilation `root` for the next write. False, after a
// message, when nothing is to be burned: too little room in the work folder, an entry the audio
// writer would refuse, or Cancel.
bool PrepareAudioFiles(TFolder& root, QWidget* parent);

// Gives the audio burner one track per compilation entry, the prepared file of an MP3 entry in its
// place. Returns why an entry was refused, empty when every track was added.
std::string AddAudioTracks(TCueBurner& burner, TFolder& root);

// Removes the prepared files once a write has ended.
void RemoveAudioWorkFiles();

} // namespace vemor
