#pragma once
// The "Erase Disc" dialog: a quick or full erase of the rewritable disc in the data burner's
// drive, with a progress bar that runs until the drive reports the end of the erase.

#include "job/KeepAwake.h"
#include "ui/base/BurnState.h"

#include <QDialog>
#include <QElapsedTimer>
#include <atomic>
#include <memory>
#include <string>

class QComboBox;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vemor {

class TSCSIDevice;
class TMainThreadRelay;

class TEraseCDForm : public QDialog {
    Q_OBJECT
public:
    TEraseCDForm(TSCSIDevice& device, QWidget* parent);
    ~TEraseCDForm() override;

    void cbMethodChange();
    void bnEraseClick();
    void TimerTimer();
    void bnCancelClick();

    void reject() override;

private:
    void EraseDone(bool withError);
    // Back to choosing after a failure, with the reason shown.
    void EraseFailed(const std::string& reason);

    TSCSIDevice& device_;
    QComboBox* cbMethod_;
    QLabel* lbInfo_;
    QPushButton* bnErase_;
    QPushButton* bnCancel_;
    QProgressBar* bar_;
    QTimer* timer_;
    std::shared_ptr<TMainThreadRelay> relay_;
    TDriveInUse inUse_;
    // The computer stays awake while the drive erases; held from the start to the end.
    std::unique_ptr<TKeepAwake> awake_;
    QElapsedTimer eraseClock_;
};

// Runs the dialog; true when it closed with OK, that is after an erase that succeeded.
bool ExecuteEraseDialog(TSCSIDevice& burner, QWidget* parent);

} // namespace vemor
