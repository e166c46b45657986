// The main window's drive and burn commands: Write CD in each mode, an image file, Test CD, the
// bootable disc, the tray and the erase. They sit on the write windows, so they live beside them
// rather than in the window's own library.

#include "drive/DriveLists.h"
#include "ui/base/BurnState.h"
#include "ui/base/Msg.h"
#include "ui/base/Texts.h"
#include "ui/main/Main.h"
#include "ui/widgets/CDGauge.h"
#include "ui/write/BootSetup.h"
#include "ui/write/CloseSession.h"
#include "ui/write/EraseCD.h"
#include "ui/write/PrepareThumbForm.h"
#include "ui/write/WriteCD.h"
#include "ui/write/WriteCDSetup.h"

#include <QAction>
#include <QWidget>

namespace vemor {

namespace {

const QString ImageFileFilter = QStringLiteral("Image Files (*.iso);;All Files (*)");

// The window's own drive commands and disc reads wait while a command's dialogs use the drive; the
// disc is read again afterwards.
class TDriveHold {
public:
    explicit TDriveHold(TMainForm& form) : m_form(form) { m_form.SetDriveInUse(true); }
    ~TDriveHold() { m_form.SetDriveInUse(false); }
    TDriveHold(const TDriveHold&) = delete;
    TDriveHold& operator=(const TDriveHold&) = delete;

private:
    TMainForm& m_form;
};

} // namespace

void TMainForm::ConnectBurnCommands() {
    connect(miWriteCD, &QAction::triggered, this, [this] { miWriteCDClick(); });
    connect(miBurnISO, &QAction::triggered, this, [this] { miBurnISOClick(); });
    connect(miTestCD, &QAction::triggered, this, [this] { bnTestCDClick(); });
    connect(miBoot, &QAction::triggered, this, [this] { miBootClick(); });
    connect(miEject, &QAction::triggered, this, [this] { miEjectClick(); });
    connect(miCloseCD, &QAction::triggered, this, [this] { miCloseCDClick(); });
    connect(miErase, &QAction::triggered, this, [this] { miEraseClick(); });
    connect(miCloseSession, &QAction::triggered, this, [this] { miCloseSessionClick(); });
    miBoot->setCheckable(true);
    miBoot->setChecked(m_burner.Bootable);
    if (!CommandLineWrite)
        CommandLineWrite = [](TMainForm& form) {
            // The burn's job transfers the compilation itself, into an image it clears.
            const int status = RunCommandLineBurn(form.DataModule(), form.RootFolder());
            return status == NoCommandLineBurn ? 1 : status;
        };
}

void TMainForm::miWriteCDClick() {
    {
        TDriveHold hold(*this);
        WriteCompilation();
    }
    DeviceMessage();
    EndOfWrite();
}

void TMainForm::WriteCompilation() {
    m_data.BurnImageFile = false;
    // Said before the options: the user may still put a larger disc in, or take files out. The
    // burn measures the compilation against the disc again and refuses one that does not fit.
    if (!CompilationFits() &&
        MessageDlg(QStringLiteral("The compilation does not fit on the disc in the drive: %1.\n"
                                  "Write it anyway, on a larger disc put in meanwhile?")
                       .arg(m_gauge->FiguresText()),
                   TMsgDlgType::mtWarning, {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel}) != mrOk)
        return;
    if (!RunWriteOptions(m_data, this))
        return;
    // An empty compilation gives the write nothing to burn.
    if (m_root.Count() == 0)
        return;
    // The item stays disabled while the write window runs: a second Write CD must not start
    // inside the first. The window's job prepares the compilation (the transfer into the image,
    // the album database, the decoded audio files) and shows it as its first stage.
    miWriteCD->setEnabled(false);
    bool verified = false;
    const bool written = RunWriteProgress(m_data, m_root, this, nullptr, &verified);
    miWriteCD->setEnabled(true);
    m_cancelPanel->hide();
    if (written)
        m_written = verified ? TWritten::Verified : TWritten::Written;
}

void TMainForm::EndOfWrite() {
    // The write window goes when the burn ends; a burn that worked says so, while the disc's
    // status and label are read again behind the message.
    const TWritten written = m_written;
    m_written = TWritten::No;
    if (written != TWritten::No)
        ShowPlainMessage(this, WrittenText(written == TWritten::Verified));
}

void TMainForm::miBurnISOClick() {
    OpenImageFile(QString());
}

void TMainForm::OpenImageFile(const QString& file) {
    {
        TDriveHold hold(*this);
        WriteImageFile(file);
    }
    DeviceMessage();
    EndOfWrite();
}

void TMainForm::WriteImageFile(const QString& given) {
    const QString file = given.isEmpty() ? ChooseOpenFile(this, ImageFileFilter) : given;
    if (file.isEmpty())
        return;
    m_data.BurnImageFile = true;
    m_data.ImageFileName = file.toStdString();
    if (!RunWriteOptions(m_data, this))
        return;
    bool verified = false;
    const bool written = RunWriteProgress(m_data, m_root, this, nullptr, &verified);
    m_cancelPanel->hide();
    if (written)
        m_written = verified ? TWritten::Verified : TWritten::Written;
}

void TMainForm::bnTestCDClick() {
    RunTestCD(m_root, this);
}

void TMainForm::miBootClick() {
    // The check mark shows whether the next data disc boots.
    if (m_burner.Bootable)
        m_burner.Bootable = false;
    else
        RunBootSetup(m_burner, this);
    miBoot->setChecked(m_burner.Bootable);
}

void TMainForm::miEjectClick() {
    if (BurnInProgress(m_data))
        return; // the drive is the burn's or the erase's
    {
        TDriveHold hold(*this);
        EjectTray(m_burner);
    }
    DeviceMessage();
}

void TMainForm::miCloseCDClick() {
    if (BurnInProgress(m_data))
        return;
    {
        TDriveHold hold(*this);
        CloseTray(m_burner);
    }
    DeviceMessage();
}

void TMainForm::miEraseClick() {
    {
        TDriveHold hold(*this);
        ExecuteEraseDialog(m_burner, this);
    }
    DeviceMessage(); // waits for an erase that goes on after its dialog
}

void TMainForm::miCloseSessionClick() {
    if (BurnInProgress(m_data))
        return; // the drive is the burn's or the erase's
    {
        TDriveHold hold(*this);
        RunCloseSession(m_burner, this);
    }
    DeviceMessage();
}

} // namespace vemor
