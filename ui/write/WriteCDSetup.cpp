/*
 * Runs the write-options dialog and carries its choices into the data module and the burner. Run
 * shows or hides controls by the kind of burn (audio, file disc or image file) and reads the disc
 * in the drive, which decides which boxes are enabled. It then loads the stored options into the
 * enabled boxes only, and on "Write!" ApplyChoices stores them again and copies them into dm_ and
 * dm_.zel. Picking another drive selects it on the burner at once, so a cancel switches back to
 * the drive selected before. importWanted_ keeps the user's import choice while the import box is
 * disabled, so the choice comes back once the box is offered again.
 */
#include "ui/write/WriteCDSetup.h"

#include "audio/PrepareAudio.h"
#include "drive/DriveLists.h"
#include "drive/Media.h"
#include "ui/base/DataModule.h"
#include "ui/base/Registry.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace vemor {

namespace {

// The settings key that LoadOptions and StoreOptions both open; options are read only if it exists
// and are written after creating it if needed.
const QString OptionsKey = QStringLiteral("Dravelin\\Vemor");
constexpr int DesignWidth = 332; // the narrowest the dialog gets; longer captions widen it
// Drives that can write some medium.
constexpr std::uint32_t WritableMediaBits = 0x5200;

// Builds a check box whose object name comes from `name`, separate from its caption with its
// accelerator ampersand.
QCheckBox* NewCheckBox(const char* caption, const char* name, QWidget* parent) {
    auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
    box->setObjectName(QString::fromUtf8(name));
    return box;
}

} // namespace

TWriteCDSetupForm::TWriteCDSetupForm(TdmData& dm, QWidget* parent) : QDialog(parent), dm_(dm) {
    setObjectName(QStringLiteral("WriteCDSetupForm"));
    setWindowTitle(QStringLiteral("Record CD Setup"));
    edLabel_ = new QLineEdit(this);
    edLabel_->setObjectName(QStringLiteral("edLabel"));
    cbSpeed_ = new QComboBox(this);
    cbSpeed_->setObjectName(QStringLiteral("cbSpeed"));
    // As the default button, Enter in the label field accepts the dialog.
    bnWrite_ = new QPushButton(QStringLiteral("&Write!"), this);
    bnWrite_->setObjectName(QStringLiteral("bnWrite"));
    bnWrite_->setDefault(true);
    bnCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    bnCancel_->setObjectName(QStringLiteral("bnCancel"));
    bnAdvanced_ = new QPushButton(QStringLiteral("&Advanced"), this);
    bnAdvanced_->setObjectName(QStringLiteral("bnAdvanced"));
    bnAdvanced_->setCheckable(true);

    lowerPart_ = new QWidget(this);
    lowerPart_->setObjectName(QStringLiteral("pnAdvanced"));
    cbDrives_ = new QComboBox(lowerPart_);
    cbDrives_->setObjectName(QStringLiteral("cbDrives"));
    cbFormat_ = NewCheckBox("&Format CD", "cbFormat", lowerPart_);
    cbImport_ = NewCheckBox("&Import last session", "cbImport", lowerPart_);
    cbReplace_ = NewCheckBox("Replace files of the sa&me name", "cbReplace", lowerPart_);
    cbReplace_->setToolTip(
        QStringLiteral("A file of the compilation takes the place of the file of that "
                       "name on the disc (the earlier session keeps the old one); "
                       "otherwise the disc's file stays and the compilation's is left out"));
    cbFinalize_ = NewCheckBox("Fi&nalize CD (No futher writing possible!)", "cbFinalize", lowerPart_);
    cbVerify_ = NewCheckBox("&Verify the disc after writing", "cbVerify", lowerPart_);
    // Rock Ridge starts ticked; LoadOptions also defaults it to true.
    cbRockRidge_ =
        NewCheckBox("&Rock Ridge (names, permissions and times for Linux)", "cbRockRidge", lowerPart_);
    cbRockRidge_->setChecked(true);
    cbKeepOwners_ = NewCheckBox("&Keep owners and permissions (for backups)", "cbKeepOwners", lowerPart_);
    cbLinks_ = new QComboBox(lowerPart_);
    cbLinks_->setObjectName(QStringLiteral("cbLinks"));
    // The item order matters: Load, Store and Apply all treat index 1 as "store links" and any
    // other index as "follow".
    cbLinks_->addItem(QStringLiteral("Follow (a copy of what they point to)"));
    cbLinks_->addItem(QStringLiteral("Store as links (Linux only)"));

    edGap_ = new QDoubleSpinBox(this);
    edGap_->setObjectName(QStringLiteral("edGap"));
    // With two decimals the field keeps fractions of a second; ApplyChoices turns the value into
    // frames with TrackGapFrames.
    edGap_->setRange(0, 10);
    edGap_->setDecimals(2);
    edGap_->setSingleStep(1);
    edGap_->setSuffix(QStringLiteral(" s"));
    edGap_->setToolTip(QStringLiteral("Silence before every track but the first; 0 plays an album without "
                                      "gaps. Other than 2 seconds the disc is written session at once, "
                                      "which needs a blank disc."));
    cbCdText_ = NewCheckBox("Write CD-&TEXT", "cbCdText", lowerPart_);
    cbCdText_->setToolTip(QStringLiteral("The tracks' titles and performers, written session at once "
                                         "on a blank disc by a drive that writes CD-TEXT; otherwise "
                                         "the disc goes without them"));

    auto* top = new QFormLayout;
    auto* labelCaption = new QLabel(QStringLiteral("CD &Label"), this);
    labelCaption->setObjectName(QStringLiteral("lbLabel"));
    labelCaption->setBuddy(edLabel_);
    labelCaption_ = labelCaption;
    auto* speedCaption = new QLabel(QStringLiteral("Write &Speed:"), this);
    speedCaption->setBuddy(cbSpeed_);
    top->addRow(labelCaption, edLabel_);
    top->addRow(speedCaption, cbSpeed_);
    auto* gapCaption = new QLabel(QStringLiteral("&Pause before tracks:"), this);
    gapCaption->setObjectName(QStringLiteral("lbGap"));
    gapCaption->setBuddy(edGap_);
    gapCaption_ = gapCaption;
    top->addRow(gapCaption, edGap_);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bnAdvanced_);
    buttons->addStretch(1);
    buttons->addWidget(bnWrite_);
    buttons->addWidget(bnCancel_);
    auto* lower = new QVBoxLayout(lowerPart_);
    auto* driveRow = new QHBoxLayout;
    auto* driveCaption = new QLabel(QStringLiteral("Select CD-R &Drive:"), lowerPart_);
    driveCaption->setBuddy(cbDrives_);
    driveRow->addWidget(driveCaption);
    driveRow->addWidget(cbDrives_, 1);
    lower->addLayout(driveRow);
    // Audio CDs have CD-TEXT beside the format box, so that the advanced part keeps its rows.
    auto* formatRow = new QHBoxLayout;
    formatRow->addWidget(cbFormat_);
    formatRow->addWidget(cbCdText_, 1);
    lower->addLayout(formatRow);
    lower->addWidget(cbImport_);
    lower->addWidget(cbReplace_);
    lower->addWidget(cbFinalize_);
    lower->addWidget(cbVerify_);
    lower->addWidget(cbRockRidge_);
    lower->addWidget(cbKeepOwners_);
    auto* linksRow = new QHBoxLayout;
    auto* linksCaption = new QLabel(QStringLiteral("Symbolic &links:"), lowerPart_);
    linksCaption->setBuddy(cbLinks_);
    linksCaption_ = linksCaption;
    linksRow->addWidget(linksCaption);
    linksRow->addWidget(cbLinks_, 1);
    lower->addLayout(linksRow);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);
    layout->addWidget(lowerPart_);
    layout->addStretch(1);

    connect(bnWrite_, &QPushButton::clicked, this, &QDialog::accept);
    connect(bnCancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(bnAdvanced_, &QPushButton::clicked, this, [this] { bnAdvancedClick(); });
    connect(cbFormat_, &QCheckBox::toggled, this, [this] { UpdateImportBox(); });
    // Bound to clicked rather than toggled, so only the user's clicks change importWanted_; the
    // setChecked calls in UpdateImportBox and LoadOptions leave it as it is.
    connect(cbImport_, &QCheckBox::clicked, this, [this](bool checked) { importWanted_ = checked; });
    connect(cbRockRidge_, &QCheckBox::toggled, this, [this] { UpdateRockRidgeBoxes(); });
    edLabel_->setFocus();
}

// Shows or hides the lower part and resizes the dialog to fit the result.
void TWriteCDSetupForm::SetAdvanced(bool advanced) {
    Advanced = advanced;
    bnAdvanced_->setChecked(advanced);
    lowerPart_->setVisible(advanced);
    // The dialog takes the size of what it shows, so that no caption is cut, in any font.
    layout()->invalidate();
    layout()->activate();
    const QSize fits = sizeHint();
    setFixedSize(std::max(DesignWidth, fits.width()), fits.height());
}

void TWriteCDSetupForm::bnAdvancedClick() {
    SetAdvanced(!Advanced);
}

// Takes effect on the burner at once; Run restores oldDevice_ when the dialog is cancelled.
void TWriteCDSetupForm::cbDrivesChange() {
    const int index = cbDrives_->currentIndex();
    TZelBurner& zel = dm_.zel;
    // Guards against index -1 (empty box) and an index beyond the device list.
    if (index < 0 || index >= static_cast<int>(zel.DeviceList.size()))
        return;
    zel.SelectDevice(zel.DeviceList[static_cast<size_t>(index)]);
    // "Write!" stays disabled for a drive whose capabilities include none of the
    // WritableMediaBits.
    bnWrite_->setEnabled((zel.Capabilities & WritableMediaBits) != 0);
}

// The returned flag tells Run whether to query the disc; the box always starts at its first item,
// and LoadOptions then picks the stored speed.
bool TWriteCDSetupForm::FillSpeeds() {
    std::vector<std::string> items;
    int selected = 0;
    const bool ready = FillSpeedBox(dm_.zel, items, selected);
    cbSpeed_->clear();
    for (const std::string& item : items)
        cbSpeed_->addItem(QString::fromStdString(item));
    cbSpeed_->setCurrentIndex(0);
    return ready;
}

void TWriteCDSetupForm::LoadOptions() {
    TxRegistry reg;
    if (!reg.OpenKey(OptionsKey, false))
        return;
    // For audio the advanced state and the file-disc options are neither read nor stored, so the
    // audio dialog always opens collapsed.
    const bool audio = dm_.Mode == dmAudio;
    // A value stored with another type ends the loading; what is set so far stays.
    try {
        if (!audio)
            SetAdvanced(reg.ReadBoolDef(QStringLiteral("AdvancedCDDialog"), false));
        const int speed = cbSpeed_->findText(reg.ReadStringDef(QStringLiteral("Speed"), QString()));
        // A stored speed no longer listed for this drive or disc falls back to the first item.
        cbSpeed_->setCurrentIndex(speed >= 0 ? speed : 0);
        if (cbFormat_->isEnabled())
            cbFormat_->setChecked(reg.ReadBoolDef(QStringLiteral("FormatCD"), true));
        // For audio the disc is erased exactly when it can be, whatever was stored: erasable gives
        // ticked, otherwise unticked.
        if (audio)
            cbFormat_->setChecked(cbFormat_->isEnabled());
        if (cbImport_->isEnabled()) {
            importWanted_ = reg.ReadBoolDef(QStringLiteral("ImportLastSession"), true);
            cbImport_->setChecked(importWanted_);
        }
        if (cbFinalize_->isEnabled())
            cbFinalize_->setChecked(reg.ReadBoolDef(QStringLiteral("FinalizeCD"), false));
        if (cbVerify_->isEnabled())
            cbVerify_->setChecked(reg.ReadBoolDef(QStringLiteral("VerifyDisc"), false));
        if (!audio) {
            cbRockRidge_->setChecked(reg.ReadBoolDef(QStringLiteral("RockRidge"), true));
            cbKeepOwners_->setChecked(reg.ReadBoolDef(QStringLiteral("KeepOwners"), false));
            cbLinks_->setCurrentIndex(reg.ReadBoolDef(QStringLiteral("StoreLinks"), false) ? 1 : 0);
            cbReplace_->setChecked(reg.ReadBoolDef(QStringLiteral("ReplaceFiles"), false));
        }
        if (audio)
            cbCdText_->setChecked(reg.ReadBoolDef(QStringLiteral("WriteCDText"), true));
    } catch (const TRegistryError&) {
    }
}

// Example: an erasable data disc with "Format CD" ticked disables the box and clears its tick;
// unticking Format re-enables it and restores importWanted_.
void TWriteCDSetupForm::UpdateImportBox() {
    const bool offered = dm_.Mode != dmAudio && !dm_.BurnImageFile && !blankDisc_ &&
                         !(erasableDisc_ && cbFormat_->isEnabled() && cbFormat_->isChecked());
    cbImport_->setEnabled(offered);
    cbImport_->setChecked(offered && importWanted_);
}

// Only enabled boxes are written, so a box disabled for this disc keeps the value stored for discs
// where it applies; the speed text is always written.
void TWriteCDSetupForm::StoreOptions() {
    TxRegistry reg;
    if (!reg.OpenKey(OptionsKey, true))
        return;
    if (dm_.Mode != dmAudio)
        reg.WriteBool(QStringLiteral("AdvancedCDDialog"), Advanced);
    if (cbFormat_->isEnabled())
        reg.WriteBool(QStringLiteral("FormatCD"), cbFormat_->isChecked());
    if (cbImport_->isEnabled())
        reg.WriteBool(QStringLiteral("ImportLastSession"), cbImport_->isChecked());
    if (cbFinalize_->isEnabled())
        reg.WriteBool(QStringLiteral("FinalizeCD"), cbFinalize_->isChecked());
    reg.WriteString(QStringLiteral("Speed"), cbSpeed_->currentText());
    if (cbVerify_->isEnabled())
        reg.WriteBool(QStringLiteral("VerifyDisc"), cbVerify_->isChecked());
    if (dm_.Mode == dmAudio)
        reg.WriteBool(QStringLiteral("WriteCDText"), cbCdText_->isChecked());
    if (dm_.Mode != dmAudio && !dm_.BurnImageFile) {
        reg.WriteBool(QStringLiteral("RockRidge"), cbRockRidge_->isChecked());
        reg.WriteBool(QStringLiteral("KeepOwners"), cbKeepOwners_->isChecked());
        reg.WriteBool(QStringLiteral("StoreLinks"), cbLinks_->currentIndex() == 1);
        reg.WriteBool(QStringLiteral("ReplaceFiles"), cbReplace_->isChecked());
    }
}

// Disabling the boxes keeps their ticks; ApplyChoices masks them with RockRidge instead.
void TWriteCDSetupForm::UpdateRockRidgeBoxes() {
    const bool rockRidge = cbRockRidge_->isChecked();
    cbKeepOwners_->setEnabled(rockRidge);
    cbLinks_->setEnabled(rockRidge);
    linksCaption_->setEnabled(rockRidge);
}

// Options are stored before the burner is set up, so they are remembered even if the burn that
// follows fails.
void TWriteCDSetupForm::ApplyChoices() {
    TZelBurner& zel = dm_.zel;
    StoreOptions();
    zel.IdVolume = edLabel_->text().toStdString();
    zel.SetWriteSpeed(ParseSpeedText(cbSpeed_->currentText().toStdString(), zel.GetMediaType()));
    QApplication::processEvents();
    // A disabled finalize or verify box counts as off even if it is ticked.
    zel.FinalizeDisc = cbFinalize_->isEnabled() && cbFinalize_->isChecked();
    dm_.FormatCD = cbFormat_->isChecked();
    dm_.ImportLastSession = cbImport_->isChecked();
    dm_.VerifyDisc = cbVerify_->isEnabled() && cbVerify_->isChecked();
    if (dm_.Mode != dmAudio && !dm_.BurnImageFile) {
        dm_.RockRidge = cbRockRidge_->isChecked();
        // With Rock Ridge off, owners and links are off even when their boxes were ticked before
        // it was cleared.
        dm_.KeepOwners = dm_.RockRidge && cbKeepOwners_->isChecked();
        dm_.StoreLinks = dm_.RockRidge && cbLinks_->currentIndex() == 1;
    }
    // Replacing files applies only to file discs; for audio or an image file it is always reset to
    // false.
    zel.ReplaceFile = dm_.Mode != dmAudio && !dm_.BurnImageFile && cbReplace_->isChecked();
    if (dm_.Mode == dmAudio) {
        dm_.Cue.SelectDevice(zel.DeviceID);
        dm_.AudioGapFrames = TrackGapFrames(edGap_->value());
        dm_.WriteCdText = cbCdText_->isChecked();
        // Only session at once writes a pause of another length, and CD-TEXT into the lead-in;
        // a disc that already holds a session takes its tracks at once (track at once keeps the
        // 2 seconds), and the burn says that it goes without CD-TEXT.
        dm_.Cue.WriteMethod =
            dm_.AudioGapFrames != PauseFrames || (dm_.WriteCdText && blankDisc_) ? wmSAO : wmTAO;
    }
}

bool TWriteCDSetupForm::Run() {
    TZelBurner& zel = dm_.zel;
    const bool audio = dm_.Mode == dmAudio;
    if (audio) {
        setWindowTitle(QStringLiteral("Record Audio CD Setup"));
        // For audio, import and format are disabled here; format may be enabled again below if the
        // disc turns out to be erasable.
        cbImport_->setEnabled(false);
        cbFormat_->setEnabled(false);
        cbFormat_->setChecked(true);
        // An audio CD holds no files to compare with their sources.
        cbVerify_->setEnabled(false);
        cbVerify_->setChecked(false);
    } else {
        cbFormat_->setEnabled(true);
    }
    cbCdText_->setVisible(audio);
    cbCdText_->setChecked(audio); // on unless the stored options say otherwise
    // An image file is written as it is: its label and its sessions are its own.
    gapCaption_->setVisible(audio && !dm_.BurnImageFile);
    edGap_->setVisible(audio && !dm_.BurnImageFile);
    // Frames to seconds at the CD rate of 75 frames a second, e.g. 150 frames show as 2.00 s.
    edGap_->setValue(dm_.AudioGapFrames / 75.0);
    labelCaption_->setVisible(!dm_.BurnImageFile);
    edLabel_->setVisible(!dm_.BurnImageFile);
    cbImport_->setVisible(!dm_.BurnImageFile);
    cbReplace_->setVisible(!audio && !dm_.BurnImageFile);
    // What the primary tree tells Linux readers is a choice for discs of files only.
    const bool files = !audio && !dm_.BurnImageFile;
    for (QWidget* w : {static_cast<QWidget*>(cbRockRidge_), static_cast<QWidget*>(cbKeepOwners_),
                       linksCaption_, static_cast<QWidget*>(cbLinks_)})
        w->setVisible(files);
    // Starts collapsed; for data discs LoadOptions may expand it from the stored state.
    SetAdvanced(false);
    // Remembered so that a cancel can undo a drive change made in the box.
    oldDevice_ = zel.DeviceID;

    std::vector<std::string> drives;
    const int current = FillDriveBox(zel, drives, -1);
    for (const std::string& d : drives)
        cbDrives_->addItem(QString::fromStdString(d));
    cbDrives_->setCurrentIndex(current);
    // Connected only after the box is filled: adding the first item to an empty combo box changes
    // its current index, which would otherwise select a device during the fill.
    connect(cbDrives_, &QComboBox::currentIndexChanged, this, [this] { cbDrivesChange(); });

    // Only with a ready drive is the disc queried; otherwise blankDisc_ and erasableDisc_ stay
    // false and the boxes keep the states set above.
    if (FillSpeeds()) {
        TDisc disc;
        zel.GetDiscInfo(disc);
        const bool erasable = disc.Erasable;
        // Per blankDisc_'s rule, a zero status counts as a disc holding no session.
        blankDisc_ = disc.DiscStatus == 0;
        erasableDisc_ = erasable;
        cbFormat_->setEnabled(erasable && !dm_.BurnImageFile);
        // A disc that cannot be erased is not offered an erase, ticked or not.
        if (!erasable)
            cbFormat_->setChecked(false);
        // A disc written in place (DVD+RW, DVD-RAM, BD-RE) has nothing to finalize.
        const bool overwritable = IsOverwritableMedia(zel.GetMediaType(), disc.Profile);
        cbFinalize_->setEnabled(!overwritable);
        if (overwritable)
            cbFinalize_->setChecked(false);
        // An image file is written onto an erased disc whenever the disc can be erased; the box is
        // disabled for image files, so this tick stays as it is.
        if (dm_.BurnImageFile && erasable)
            cbFormat_->setChecked(true);
    }
    // Without stored options (the first run) the boxes show their defaults: "Format CD" on where
    // the disc can be erased, "Import last session" on where there is a session to import.
    if (cbFormat_->isEnabled())
        cbFormat_->setChecked(true);
    // The first call enables or disables the import box before LoadOptions, which reads the import
    // option only into an enabled box; the second applies the loaded format choice and
    // importWanted_.
    UpdateImportBox();
    LoadOptions();
    UpdateImportBox();
    UpdateRockRidgeBoxes();
    // Set on every run regardless of the dialog's result.
    zel.PerformOPC = true;
    zel.FinalizeTrack = true;
    // The label is taken from the burner, not from the stored options, and goes back into it in
    // ApplyChoices.
    edLabel_->setText(QString::fromStdString(zel.IdVolume));

    if (exec() == QDialog::Accepted) {
        ApplyChoices();
        return true;
    }
    // Cancelling leaves every other setting untouched; only a drive chosen in the box is reverted.
    if (zel.DeviceID != oldDevice_)
        zel.SelectDevice(oldDevice_);
    return false;
}

// The dialog lives only for this call; its results remain in dm only when it returns true.
bool RunWriteOptions(TdmData& dm, QWidget* parent) {
    TWriteCDSetupForm form(dm, parent);
    return form.Run();
}

} // namespace vemor
