#include "ui/write/EraseCD.h"

#include "drive/DrvLib.h"
#include "drive/Media.h"
#include "isowriter/CDBC.h"
#include "model/MainThread.h"
#include "ui/base/DesktopNotice.h"
#include "ui/base/Msg.h"
#include "ui/base/Texts.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

namespace vemor {

namespace {

const char* const InfoTexts[2] = {
    "The medium will appear to be empty bur data is not physically erased. Use\r"
    "this option with caution if the medium contains confidential data.",
    "Selecting this option will physically erase all data on the medium. Note\r"
    "Physically erasing the media will take some time.",
};

// Asked before the drive is told: an erased disc cannot be had back.
constexpr const char* EraseQuestionText =
    "Everything on the disc in drive %1: will be lost, and this cannot be undone.\rErase the disc?";

// EraseFailedText is the burn texts' own (ui/base/Texts.h), shared with the burn job's erase.
constexpr const char* NeverReadyText = "THE DRIVE DID NOT BECOME READY";

} // namespace

TEraseCDForm::TEraseCDForm(TSCSIDevice& device, QWidget* parent)
    : QDialog(parent), device_(device), relay_(std::make_shared<TMainThreadRelay>(this)) {
    setObjectName(QStringLiteral("EraseCDForm"));
    setWindowTitle(QStringLiteral("Erase CD"));
    auto* group = new QGroupBox(QStringLiteral("Please select the erase method to be used"), this);
    group->setObjectName(QStringLiteral("ElGroupBox1"));
    cbMethod_ = new QComboBox(group);
    cbMethod_->setObjectName(QStringLiteral("cbMethod"));
    cbMethod_->setAccessibleName(QStringLiteral("Erase method"));
    cbMethod_->addItems(
        {QStringLiteral("Quick-erase rewritable media"), QStringLiteral("Full-erase rewritable media")});
    lbInfo_ = new QLabel(DisplayText(InfoTexts[0]), group);
    lbInfo_->setObjectName(QStringLiteral("lbInfo"));
    auto* groupLayout = new QVBoxLayout(group);
    groupLayout->addWidget(cbMethod_);
    groupLayout->addWidget(lbInfo_);

    bnErase_ = new QPushButton(QStringLiteral("&Erase"), this);
    bnErase_->setObjectName(QStringLiteral("bnErase"));
    bnErase_->setDefault(true);
    bnCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    bnCancel_->setObjectName(QStringLiteral("bnCancel"));
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("bar"));
    bar_->setAccessibleName(QStringLiteral("Erase progress"));
    bar_->setRange(0, 100);
    bar_->setValue(0);
    timer_ = new QTimer(this);
    timer_->setObjectName(QStringLiteral("Timer"));
    timer_->setInterval(500);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(bar_, 1);
    buttons->addWidget(bnErase_);
    buttons->addWidget(bnCancel_);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(group);
    layout->addLayout(buttons);
    resize(425, 194);

    connect(cbMethod_, &QComboBox::currentIndexChanged, this, [this] { cbMethodChange(); });
    connect(bnErase_, &QPushButton::clicked, this, [this] { bnEraseClick(); });
    connect(bnCancel_, &QPushButton::clicked, this, [this] { bnCancelClick(); });
    connect(timer_, &QTimer::timeout, this, [this] { TimerTimer(); });

    const char letter = device_.GetDriveLetter();
    // The drive's description comes padded with blanks from its INQUIRY data.
    setWindowTitle(windowTitle() + QStringLiteral(" - ") + QChar(letter ? letter : '?') +
                   QStringLiteral(": ") + QString::fromStdString(device_.DeviceDescription).simplified());
}

TEraseCDForm::~TEraseCDForm() {
    // An erase that runs on after a Cancel ends unobserved; its late event is dropped.
    relay_->Detach();
}

void TEraseCDForm::cbMethodChange() {
    const int index = cbMethod_->currentIndex() == 1 ? 1 : 0;
    lbInfo_->setText(DisplayText(InfoTexts[index]));
}

void TEraseCDForm::bnEraseClick() {
    // An erase cancelled earlier may still run in the drive; the drive is left alone until it
    // has ended.
    if (device_.Erasing()) {
        ShowPlainMessage(this, StillErasingText);
        return;
    }
    if (!device_.IsErasable()) {
        ShowPlainMessage(this, NotRewritableText);
        return;
    }
    if (device_.GetMediaType() == mtDVDRAM) {
        ShowPlainMessage(this, NotErasableText);
        return;
    }
    const char letter = device_.GetDriveLetter();
    if (MessageDlg(DisplayText(EraseQuestionText).arg(QChar(letter ? letter : '?')), TMsgDlgType::mtWarning,
                   {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) != mrYes)
        return;
    device_.WaitForEraseEnd();
    bnErase_->setEnabled(false);
    bar_->setValue(0);
    // The handler stays installed until the worker has ended, so it is never swapped while the
    // worker may be calling it; a late call after the dialog has gone is dropped by the relay.
    // Whether Erase raised its event before returning; shared with the handler, which may run
    // after the dialog has gone.
    auto raised = std::make_shared<std::atomic<bool>>(false);
    device_.OnEraseDone = [this, raised, relay = relay_](void*, bool withError) {
        raised->store(true);
        relay->Post([this, withError] { EraseDone(withError); });
    };
    timer_->start();
    awake_ = std::make_unique<TKeepAwake>("Erasing a disc");
    eraseClock_.start();
    const bool started = device_.Erase(cbMethod_->currentIndex() == 1 ? 0 : 1);
    // A refused command has raised OnEraseDone already, and its failure is on its way; a drive
    // that never became ready raises nothing.
    if (!started && !raised->load())
        EraseFailed(device_.LastError.empty() ? NeverReadyText : device_.LastError);
}

void TEraseCDForm::TimerTimer() {
    bar_->setValue(std::min(bar_->value() + 1, bar_->maximum()));
}

void TEraseCDForm::EraseDone(bool withError) {
    device_.WaitForEraseEnd();
    if (withError)
        return EraseFailed(device_.LastError.empty() ? "ERASE FAILED" : device_.LastError);
    timer_->stop();
    bar_->setValue(bar_->maximum());
    awake_.reset();
    NoticeEraseEnd(eraseClock_.elapsed() / 1000.0, QString());
    accept();
}

void TEraseCDForm::EraseFailed(const std::string& reason) {
    timer_->stop();
    bar_->setValue(0);
    bnErase_->setEnabled(true);
    awake_.reset();
    if (eraseClock_.isValid())
        NoticeEraseEnd(eraseClock_.elapsed() / 1000.0, DisplayText(EraseFailedText + reason));
    ShowPlainMessage(this, EraseFailedText + reason);
}

void TEraseCDForm::bnCancelClick() {
    reject();
}

void TEraseCDForm::reject() {
    // The burner's cancel flag; an erase that runs is not stopped by it (a drive cannot stop a
    // blank) and ends in the background, where BurnInProgress still reports it.
    if (auto* burner = dynamic_cast<TZelBurner*>(&device_))
        burner->AbortWrite();
    timer_->stop();
    QDialog::reject();
}

bool ExecuteEraseDialog(TSCSIDevice& burner, QWidget* parent) {
    TEraseCDForm form(burner, parent);
    return form.exec() == QDialog::Accepted;
}

} // namespace vemor
