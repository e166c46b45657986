#pragma once
// The write options dialog ("Record CD Setup"): drive, speed, volume label and the erase, import
// and finalize options of the next write, and for data and photo discs what the primary tree
// tells Linux readers (Rock Ridge, owners, links), remembered in the settings store; for an audio
// disc the pause before the tracks, kept with the compilation.

#include <QDialog>
#include <string>

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QWidget;

namespace vemor {

class TdmData;

class TWriteCDSetupForm : public QDialog {
    Q_OBJECT
public:
    TWriteCDSetupForm(TdmData& dm, QWidget* parent);

    // Runs the dialog with the steps of a write's set-up; true when closed with "Write!".
    bool Run();

    void cbDrivesChange();
    void bnAdvancedClick();

private:
    void SetAdvanced(bool advanced);
    bool FillSpeeds(); // false when the drive is not ready
    void LoadOptions();
    void StoreOptions();
    void ApplyChoices();
    // "Import last session" is offered only where there is a session to import: not on a blank
    // disc, nor on one the write erases first; elsewhere it shows the user's choice.
    void UpdateImportBox();
    // Owners and links are Rock Ridge's: offered only while it is ticked.
    void UpdateRockRidgeBoxes();

    TdmData& dm_;
    bool Advanced = false;
    std::string oldDevice_;
    bool blankDisc_ = false;    // the drive was ready and its disc holds no session
    bool erasableDisc_ = false; // the drive was ready and its disc can be erased
    bool importWanted_ = true;  // the import box's state wherever it is offered
    QLineEdit* edLabel_;
    QWidget* labelCaption_;
    QComboBox* cbSpeed_;
    QPushButton* bnWrite_;
    QPushButton* bnCancel_;
    QPushButton* bnAdvanced_;
    QWidget* lowerPart_;
    QComboBox* cbDrives_;
    QCheckBox* cbFormat_;
    QCheckBox* cbImport_;
    QCheckBox* cbReplace_;
    QCheckBox* cbFinalize_;
    QCheckBox* cbVerify_;
    QWidget* gapCaption_;
    QDoubleSpinBox* edGap_; // Audio: the pause before every track but the first, in seconds
    QCheckBox* cbRockRidge_;
    QCheckBox* cbKeepOwners_;
    QWidget* linksCaption_;
    QComboBox* cbLinks_;  // 0: follow, 1: store
    QCheckBox* cbCdText_; // audio: CD-TEXT, which a blank disc gets in session at once
};

// The options dialog for the next write; true when the user chose "Write!".
bool RunWriteOptions(TdmData& dm, QWidget* parent);

} // namespace vemor
