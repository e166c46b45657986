#include "ui/write/WriteCD.h"

#include "audio/WorkFolder.h"
#include "drive/ASPI.h"
#include "isowriter/DiscCheck.h"
#include "model/Folder.h"
#include "photo/AlbumDatabase.h"
#include "photo/PhotoDisc.h"
#include "photo/PhotoImage.h"
#include "ui/base/DataModule.h"
#include "ui/base/MainThread.h"
#include "ui/base/Msg.h"
#include "ui/base/Registry.h"
#include "ui/base/Texts.h"
#include "ui/widgets/DiscShape.h"
#include "ui/widgets/GradientGauge.h"
#include "ui/write/PrepareAudioForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <fmt/format.h>
#include <sys/stat.h>

namespace vemor {

namespace {

const QString OptionsKey = QStringLiteral("Dravelin\\Vemor");
constexpr int ProgressTickMs = 450;
constexpr int ShapeTickMs = 100;
constexpr int DoneDelayMs = 1000;
constexpr int EraseSettleMs = 1000;

// Lets window messages run for `ms` milliseconds.
void WaitProcessing(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

std::int64_t WholeSeconds(const QDateTime& from) {
    return from.secsTo(QDateTime::currentDateTime());
}

QLabel* NewLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

// The photo build's window hooks: messages run between pictures.
class TPhotoBuildCallbacks : public TScanCallbacks {
public:
    void ProcessMessages() override { QApplication::processEvents(); }
};

} // namespace

std::string MegaBytesText(std::int64_t bytes) {
    const std::int64_t hundredths = bytes * 100 / 1048576;
    std::string whole = std::to_string(hundredths / 100);
    for (int i = static_cast<int>(whole.size()) - 3; i > 0; i -= 3)
        whole.insert(static_cast<size_t>(i), ",");
    return fmt::format("{}.{:02}", whole, hundredths % 100);
}

QString TimeText(std::int64_t seconds) {
    const int n = static_cast<std::uint16_t>(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(n / 3600)
        .arg(n / 60 % 60, 2, 10, QChar('0'))
        .arg(n % 60, 2, 10, QChar('0'));
}

TWriteCDForm::TWriteCDForm(TdmData& dm, TFolder& root, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dm_(dm), root_(root), relay_(std::make_shared<TMainThreadRelay>(this)) {
    CreateControls();
    LayOutControls();
    connect(bnCancel_, &QPushButton::clicked, this, [this] { bnCancelClick(); });
    connect(Timer, &QTimer::timeout, this, [this] { TimerTimer(); });
    connect(ShapeTimer, &QTimer::timeout, this, [this] { ShapeTimerTimer(); });
    ShapeTimer->start();

    // The finalizing time measured by earlier writes.
    TxRegistry reg;
    if (reg.OpenKey(OptionsKey, false)) {
        try {
            FinalizeTime = reg.ReadIntegerDef(QStringLiteral("FinalizeTime"), 40);
        } catch (const TRegistryError&) {
        }
    }
}

void TWriteCDForm::CreateControls() {
    setObjectName(QStringLiteral("WriteCDForm"));
    setWindowTitle(QStringLiteral("Record CD Progress"));
    shape_ = new TDiscShape(this);
    shape_->setObjectName(QStringLiteral("DiscShape"));
    lbSpeed_ = NewLabel(QString(), "lbSpeed", this);
    bevel_ = new QFrame(this);
    bevel_->setFrameShape(QFrame::HLine);
    lbSize_ = NewLabel(QString(), "lbSize", this);
    lbInfo_ = NewLabel(QString(), "lbInfo", this);
    Bar = new QProgressBar(this);
    Bar->setObjectName(QStringLiteral("Bar"));
    Bar->setRange(0, 100);
    Bar->setValue(0);
    Bar->setFixedWidth(273);
    lbElapsed_ = NewLabel(QString(), "lbElapsed", this);
    // The drive's buffer: red while it runs low, lime when full.
    barBuffer = new TGradientGauge(this);
    barBuffer->setObjectName(QStringLiteral("barBuffer"));
    barBuffer->StartColor = Qt::red;
    barBuffer->EndColor = QColor(0x00, 0xFF, 0x00);
    barBuffer->SetRange(0, 100);
    barBuffer->SetValue(0);
    barBuffer->setFixedSize(77, 13);
    lbRemainTime_ = NewLabel(QStringLiteral("Remaining time:"), "lbRemainTime", this);
    lbTime_ = NewLabel(QString(), "lbTime", this);
    lbTime_->hide();
    bnCancel_ = new QPushButton(QStringLiteral("Cancel"), this);
    bnCancel_->setObjectName(QStringLiteral("bnCancel"));
    bnCancel_->setDefault(true);
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(ProgressTickMs);
    ShapeTimer = new QTimer(this);
    ShapeTimer->setObjectName(QStringLiteral("ShapeTimer"));
    ShapeTimer->setInterval(ShapeTickMs);
}

void TWriteCDForm::LayOutControls() {
    auto* grid = new QGridLayout;
    grid->addWidget(shape_, 0, 0, 3, 1);
    grid->addWidget(lbSpeed_, 0, 1);
    grid->addWidget(bevel_, 1, 1);
    grid->addWidget(lbSize_, 2, 1);
    auto* figures = new QGridLayout;
    figures->addWidget(NewLabel(QStringLiteral("Elapsed time:"), "lbElapsedCaption", this), 0, 0);
    figures->addWidget(lbElapsed_, 0, 1);
    figures->addWidget(NewLabel(QStringLiteral("Buffer:"), "lbBufferCaption", this), 1, 0);
    figures->addWidget(barBuffer, 1, 1);
    figures->addWidget(lbRemainTime_, 2, 0);
    figures->addWidget(lbTime_, 2, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(lbInfo_);
    layout->addWidget(Bar);
    layout->addLayout(figures);
    layout->addWidget(bnCancel_, 0, Qt::AlignHCenter);
    setFixedSize(307, 248);
}

TWriteCDForm::~TWriteCDForm() {
    relay_->Detach();
    RemoveHandlers();
    Release();
    TxRegistry reg;
    if (reg.OpenKey(OptionsKey, false))
        reg.WriteInteger(QStringLiteral("FinalizeTime"), FinalizeTime);
}

TSCSIDevice& TWriteCDForm::ModeBurner() {
    return dm_.ModeBurner();
}

void TWriteCDForm::InstallHandlers() {
    auto relay = relay_;
    auto onDone = [this, relay](void*, const std::string& error) {
        relay->Post([this, error] { WriteDone(error); });
    };
    auto onErase = [this, relay](void*, bool withError) {
        relay->Post([this, withError] { EraseDone(withError); });
    };
    if (dm_.Mode == dmAudio)
        dm_.Cue.OnWriteDone = onDone;
    else
        dm_.zel.OnWriteDone = onDone;
    ModeBurner().OnEraseDone = onErase;
}

// Every thread that could raise the events has ended before they are taken away.
void TWriteCDForm::RemoveHandlers() {
    dm_.zel.WaitForBurn();
    dm_.Cue.WaitForWriteEnd();
    dm_.zel.WaitForEraseEnd();
    dm_.Cue.WaitForEraseEnd();
    dm_.zel.OnWriteDone = nullptr;
    dm_.Cue.OnWriteDone = nullptr;
    dm_.zel.OnEraseDone = nullptr;
    dm_.Cue.OnEraseDone = nullptr;
}

void TWriteCDForm::ShowMessage(const std::string& text) {
    failure_ = text;
    if (!dm_.CommandLineBurn)
        ShowPlainMessage(this, text);
}

void TWriteCDForm::ShowSpeed() {
    const unsigned speed = static_cast<std::uint16_t>(dm_.zel.CurrentWriteSpeedX());
    lbSpeed_->setText(QStringLiteral("Writing speed: x%1 (%2 KB/s)").arg(speed).arg(speed * 150));
}

std::int64_t TWriteCDForm::FreeBlocks() {
    TDiscState state;
    const std::int64_t free = dm_.zel.GetFreeBlocks();
    // A disc written in place has room from where the session starts to its end.
    if (ReadDiscState(dm_.zel, state).empty() && state.Overwritable)
        return free - dm_.zel.StartAddress;
    return free;
}

bool TWriteCDForm::Claim(TSCSIDevice& drive) {
    if (!drive.ClaimDrive()) {
        ShowMessage(drive.LastError);
        return false;
    }
    claimed_ = &drive;
    return true;
}

void TWriteCDForm::Release() {
    if (claimed_)
        claimed_->ReleaseDrive();
    claimed_ = nullptr;
}

void TWriteCDForm::WriteStarted() {
    writeStart_ = std::chrono::steady_clock::now();
    stage_ = TStage::Writing;
}

bool TWriteCDForm::Run() {
    StartTime = QDateTime::currentDateTime();
    if (dm_.zel.Erasing() || dm_.Cue.Erasing()) {
        ShowMessage(StillErasingText);
        return false;
    }
    // An erase that has ended may still be leaving its worker; the events are swapped after it.
    dm_.zel.WaitForEraseEnd();
    dm_.Cue.WaitForEraseEnd();
    InstallHandlers();
    ShowSpeed();
    if (dm_.Mode != dmAudio && !Claim(dm_.zel))
        return false;
    if (dm_.Mode == dmPhoto) {
        PhotoPending = true;
        stage_ = TStage::Photo;
        Timer->start();
        return exec() == QDialog::Accepted;
    }
    if (!(dm_.Mode == dmAudio ? RunAudio() : RunData()))
        return false;
    Timer->start();
    StartTime = QDateTime::currentDateTime();
    return exec() == QDialog::Accepted;
}

bool TWriteCDForm::RunAudio() {
    TCueBurner& cue = dm_.Cue;
    cue.InitializeASPI(true);
    cue.SelectDevice(dm_.zel.DeviceID);
    if (!Claim(cue))
        return false;
    if (cue.IsErasable()) {
        if (dm_.FormatCD)
            StartErase();
        else
            StartAudioTracks();
        return true;
    }
    if (!cue.DiscIsWritable()) {
        ShowMessage(InsertBlankText);
        return false;
    }
    StartAudioTracks();
    return true;
}

bool TWriteCDForm::RunData() {
    TZelBurner& zel = dm_.zel;
    if (dm_.FormatCD && zel.IsErasable()) {
        StartErase();
        return true;
    }
    if (dm_.BurnImageFile)
        return StartImageFile();
    lbInfo_->setText(QStringLiteral("Preparing"));
    zel.PrepareImage(false);
    lbInfo_->setText(QStringLiteral("Writing"));
    totalBlocks_ = zel.TrackSectors();
    if (FreeBlocks() < totalBlocks_) {
        ShowMessage(NotEnoughSpaceText);
        return false;
    }
    Bar->setMaximum(static_cast<int>(totalBlocks_));
    PrepSeconds = static_cast<std::int32_t>(WholeSeconds(StartTime));
    lbSize_->setText(QStringLiteral("Bytes written: %1 / %2 MB")
                         .arg(QString::fromStdString(MegaBytesText(0)),
                              QString::fromStdString(MegaBytesText(totalBlocks_ * 2048))));
    WriteStarted();
    zel.BurnImage();
    return true;
}

void TWriteCDForm::StartErase() {
    Bar->setMaximum(100);
    Bar->setValue(0);
    lbSize_->setText(QStringLiteral("Bytes written..."));
    lbInfo_->setText(QStringLiteral("Erasing"));
    stage_ = TStage::Erasing;
    // A drive that never became ready raises no event: the erase failed all the same. (A refused
    // command has raised its event already; the later of the two finds the erase ended.)
    if (!ModeBurner().Erase(1))
        relay_->Post([this] { EraseDone(true); });
}

void TWriteCDForm::EraseDone(bool withError) {
    if (stage_ != TStage::Erasing)
        return;
    ModeBurner().WaitForEraseEnd();
    if (withError || Cancelled) {
        stage_ = TStage::Ended;
        Timer->stop();
        if (Cancelled)
            return QDialog::reject();
        const std::string reason = ModeBurner().LastError.empty() ? "ERASE FAILED" : ModeBurner().LastError;
        lbInfo_->setText(QStringLiteral("Erasing failed"));
        // Nothing is written; the window stays with its texts until the user closes it.
        failure_ = "The disc could not be erased: " + reason;
        if (dm_.CommandLineBurn)
            return QDialog::reject();
        ShowPlainMessage(this, failure_);
        return;
    }
    // The erase leaves the drive at its slowest write speed; the write asks for the chosen one.
    ModeBurner().SetWriteSpeed(ModeBurner().WriteSpeed());
    if (dm_.Mode == dmAudio)
        return StartAudioTracks();
    WaitProcessing(EraseSettleMs);
    PrepareAndWrite();
}

void TWriteCDForm::PrepareAndWrite() {
    TZelBurner& zel = dm_.zel;
    lbInfo_->setText(QStringLiteral("Preparing"));
    QApplication::processEvents();
    if (dm_.BurnImageFile) {
        // An image that does not fit after the erase ends the window: nothing was written.
        if (!StartImageFile())
            return QDialog::reject();
        ShowSpeed();
        return;
    }
    zel.PrepareImage(false);
    totalBlocks_ = zel.TrackSectors();
    Bar->setMaximum(static_cast<int>(std::max<std::int64_t>(totalBlocks_, 1)));
    lbInfo_->setText(QStringLiteral("Writing"));
    PrepSeconds = static_cast<std::int32_t>(WholeSeconds(StartTime));
    if (FreeBlocks() < totalBlocks_) {
        stage_ = TStage::Ended;
        ShowMessage(NotEnoughSpaceText);
        return QDialog::reject();
    }
    lbSize_->setText(QStringLiteral("Bytes written: %1 / %2 MB")
                         .arg(QString::fromStdString(MegaBytesText(0)),
                              QString::fromStdString(MegaBytesText(totalBlocks_ * 2048))));
    WriteStarted();
    zel.BurnImage();
    ShowSpeed();
}

bool TWriteCDForm::StartImageFile() {
    TZelBurner& zel = dm_.zel;
    lbInfo_->setText(QStringLiteral("Writing"));
    struct stat st {};
    const std::int64_t size = ::stat(dm_.ImageFileName.c_str(), &st) == 0 ? st.st_size : -1;
    totalBlocks_ = size / 2048;
    if (static_cast<std::int64_t>(zel.GetFreeBlocks()) < totalBlocks_) {
        stage_ = TStage::Ended;
        ShowMessage(NotEnoughSpaceText);
        return false;
    }
    Bar->setMaximum(static_cast<int>(std::max<std::int64_t>(totalBlocks_, 1)));
    PrepSeconds = static_cast<std::int32_t>(WholeSeconds(StartTime));
    lbSize_->setText(QStringLiteral("Bytes written: %1 / %2 MB")
                         .arg(QString::fromStdString(MegaBytesText(0)),
                              QString::fromStdString(MegaBytesText(totalBlocks_ * 2048))));
    ShowSpeed();
    WriteStarted();
    zel.BurnISOFile(dm_.ImageFileName);
    return true;
}

void TWriteCDForm::StartAudioTracks() {
    TCueBurner& cue = dm_.Cue;
    const std::string refused = AddAudioTracks(cue, root_);
    lbInfo_->setText(QStringLiteral("Writing"));
    WriteStarted();
    if (!refused.empty()) {
        // Reported the way the burner reports a refusal: one end of the write.
        relay_->Post([this, refused] { WriteDone(refused); });
        return;
    }
    cue.BurnTracks();
    Bar->setMaximum(static_cast<int>(std::max<std::int64_t>(cue.TotalBytes() / 1024, 1)));
}

void TWriteCDForm::BuildPhotoDatabase() {
    PrepStart = QDateTime::currentDateTime();
    lbTime_->hide();
    lbRemainTime_->hide();
    Timer->stop();
    lbElapsed_->setText(QStringLiteral("00:00"));
    const TFolderResult temp = TemporaryFolder();
    const PhotoImageSources sources{AlbumDatabasePath(), ProgramFolder() + "/" + ViewerFileName, temp.path};
    TPhotoBuildCallbacks callbacks;
    auto progress = [this](int percent, const std::string& path) {
        lbElapsed_->setText(TimeText(WholeSeconds(PrepStart)));
        const QString text = QStringLiteral("Preparing: ") + QString::fromStdString(path);
        lbInfo_->setText(lbInfo_->fontMetrics().elidedText(text, Qt::ElideMiddle, 270));
        Bar->setValue(percent);
        QApplication::processEvents();
        return Cancelled;
    };
    const PhotoImageResult r = temp.Ok() ? PreparePhotoImage(dm_.zel, root_, sources, progress, callbacks)
                                         : PhotoImageResult{false, false, temp.error, {}, 0, nullptr};
    PhotoPending = false;
    lbTime_->show();
    lbRemainTime_->show();
    StartTime = QDateTime::currentDateTime();
    Timer->start();
    if (r.cancelled || Cancelled) {
        // Nothing is written; the window stays until the user closes it.
        stage_ = TStage::Ended;
        failure_ = "OPERATION ABORTED BY USER";
        return;
    }
    if (!r.ok) {
        stage_ = TStage::Ended;
        ShowMessage(r.error);
        return;
    }
    photoFiles_ = r.files;
    if (dm_.FormatCD && dm_.zel.IsErasable())
        StartErase();
    else
        PrepareAndWrite();
}

void TWriteCDForm::TimerTimer() {
    if (PhotoPending)
        return BuildPhotoDatabase();
    lbElapsed_->setText(TimeText(WholeSeconds(StartTime)));
    if (stage_ != TStage::Writing && stage_ != TStage::Erasing)
        return;
    ShowProgress();
}

void TWriteCDForm::ShowProgress() {
    const bool audio = dm_.Mode == dmAudio;
    if (ModeBurner().Erasing()) {
        Bar->setValue(std::min(Bar->value() + 1, Bar->maximum()));
        return;
    }
    if (audio) {
        Bar->setValue(
            static_cast<int>(std::min<std::int64_t>(dm_.Cue.BytesWritten() / 1024, Bar->maximum())));
        return;
    }
    const std::int64_t written = dm_.zel.BytesWritten();
    const std::int64_t position = std::min<std::int64_t>(written / 2048, Bar->maximum());
    Bar->setValue(static_cast<int>(position));
    const QString total = QString::fromStdString(MegaBytesText(totalBlocks_ * 2048));
    if (position >= Bar->maximum() && totalBlocks_ > 0) {
        lbSize_->setText(QStringLiteral("Bytes written: %1 / %1 MB").arg(total));
        if (FinalizeStart.isNull())
            FinalizeStart = QDateTime::currentDateTime();
        lbInfo_->setText(dm_.zel.FinalizeDisc ? QStringLiteral("Finalizing disc")
                                              : QStringLiteral("Finalizing track"));
        lbTime_->setText(TimeText(std::max<std::int64_t>(FinalizeTime - WholeSeconds(FinalizeStart), 0)));
    } else if (position > 0) {
        lbSize_->setText(QStringLiteral("Bytes written: %1 / %2 MB")
                             .arg(QString::fromStdString(MegaBytesText(written)), total));
        barBuffer->SetValue(dm_.zel.BufferFill());
        lbTime_->show();
        // The estimate goes by the time since the write itself started, preparation left out.
        const std::int64_t e =
            std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - writeStart_)
                .count();
        std::int64_t r = static_cast<std::int64_t>(Bar->maximum()) * e / position + FinalizeTime - e;
        lbTime_->setText(TimeText(std::max<std::int64_t>(r, 0)));
    }
}

void TWriteCDForm::WriteDone(const std::string& error) {
    if (stage_ == TStage::Ended)
        return;
    stage_ = TStage::Ended;
    Timer->stop();
    WaitProcessing(DoneDelayMs);
    if (!error.empty())
        ShowMessage(DoneWithErrorText + error);
    else
        failure_.clear();
    RemoveHandlers();
    if (!Cancelled && !FinalizeStart.isNull())
        FinalizeTime = static_cast<std::int32_t>(WholeSeconds(FinalizeStart));
    accept();
    Release();
    if (!dm_.CommandLineBurn)
        dm_.zel.StartStopUnit(true);
    RemoveAudioWorkFiles();
    photoFiles_.reset();
}

void TWriteCDForm::ShapeTimerTimer() {
    shape_->Tick();
}

void TWriteCDForm::bnCancelClick() {
    if (PhotoPending) {
        Cancelled = true;
        return;
    }
    if (stage_ != TStage::Writing && stage_ != TStage::Erasing) {
        // Nothing runs any more: Cancel closes the window.
        return QDialog::reject();
    }
    if (closeAsked_)
        return;
    closeAsked_ = true;
    const int answer = MessageDlg(DisplayText(AbortQuestionText), TMsgDlgType::mtConfirmation,
                                  {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel});
    closeAsked_ = false;
    if (answer != mrOk || (stage_ != TStage::Writing && stage_ != TStage::Erasing))
        return;
    if (dm_.Mode == dmAudio)
        dm_.Cue.AbortWrite();
    else
        dm_.zel.AbortWrite();
    Cancelled = true;
}

// The title bar's close and Escape: a running write is asked about like Cancel, and the window
// closes only when the burner reports the end.
void TWriteCDForm::reject() {
    bnCancelClick();
}

void TWriteCDForm::closeEvent(QCloseEvent* event) {
    if (stage_ == TStage::Ended || stage_ == TStage::Idle) {
        event->accept();
        QDialog::reject();
        return;
    }
    event->ignore();
    bnCancelClick();
}

bool RunWriteProgress(TdmData& dm, TFolder& root, QWidget* parent, std::string* failure) {
    TWriteCDForm form(dm, root, parent);
    const bool ok = form.Run() && form.Failure().empty();
    if (failure)
        *failure = form.Failure();
    return ok;
}

} // namespace vemor
