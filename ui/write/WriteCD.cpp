#include "ui/write/WriteCD.h"

#include "model/Folder.h"
#include "model/MainThread.h"
#include "ui/base/DataModule.h"
#include "ui/base/DesktopNotice.h"
#include "ui/base/Msg.h"
#include "ui/base/Registry.h"
#include "ui/base/Texts.h"
#include "ui/widgets/DiscShape.h"
#include "ui/widgets/GradientGauge.h"
#include "ui/widgets/ValueLabel.h"
#include "ui/write/CloseSession.h"
#include "ui/write/LeftOutDialog.h"
#include "ui/write/WriteJob.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <condition_variable>
#include <fmt/format.h>
#include <mutex>

namespace vemor {

namespace {

const QString OptionsKey = QStringLiteral("Dravelin\\Vemor");
constexpr int ProgressTickMs = 450;
constexpr int ShapeTickMs = 100;
constexpr int DoneDelayMs = 1000;
constexpr int PreparingTextWidth = 270;

// Lets window messages run for `ms` milliseconds.
void WaitProcessing(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

TValueLabel* NewValueLabel(const char* name, QWidget* parent) {
    auto* label = new TValueLabel(QString(), parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

std::int64_t WholeSeconds(const QDateTime& from) {
    return from.secsTo(QDateTime::currentDateTime());
}

QLabel* NewLabel(const QString& text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

std::int64_t WholeSeconds(std::chrono::steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - from).count();
}

QString SizeText(const char* what, std::int64_t done, std::int64_t total) {
    return QStringLiteral("Bytes %1: %2 / %3 MB")
        .arg(QString::fromUtf8(what), QString::fromStdString(MegaBytesText(done)),
             QString::fromStdString(MegaBytesText(total)));
}

// The stages in which a Cancel may leave the disc unusable, and is therefore asked about.
bool AsksBeforeCancel(TBurnStage stage) {
    return stage == TBurnStage::Erasing || stage == TBurnStage::Writing || stage == TBurnStage::Finalizing;
}

} // namespace

std::string MegaBytesText(std::int64_t bytes) {
    const std::int64_t hundredths = bytes * 100 / 1048576;
    const std::string digits = std::to_string(hundredths / 100);
    std::string whole;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A separator before every group of three digits counted from the right.
        if (i > 0 && (digits.size() - i) % 3 == 0)
            whole += ',';
        whole += digits[i];
    }
    return fmt::format("{}.{:02}", whole, hundredths % 100);
}

QString TimeText(std::int64_t seconds) {
    const int n = static_cast<std::uint16_t>(seconds);
    return QStringLiteral("%1:%2:%3")
        .arg(n / 3600)
        .arg(n / 60 % 60, 2, 10, QChar('0'))
        .arg(n % 60, 2, 10, QChar('0'));
}

// The user's answer to the list of left-out entries, shared by the window and the waiting job.
struct TWriteCDForm::TLeftOutAnswer {
    std::mutex lock;
    std::condition_variable changed;
    bool answered = false, write = false;
    bool closing = false; // the window goes: no answer will come
};

TWriteCDForm::TWriteCDForm(TdmData& dm, TFolder& root, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint),
      dm_(dm), root_(root), relay_(std::make_shared<TMainThreadRelay>(this)),
      leftOutAnswer_(std::make_shared<TLeftOutAnswer>()) {
    setWindowModality(Qt::ApplicationModal);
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
    Bar->setAccessibleName(QStringLiteral("Progress"));
    // Each caption is made before its figure, so that a screen reader, which reads a window's
    // controls in the order they were made, says the caption first.
    lbElapsedCaption_ = NewLabel(QStringLiteral("Elapsed time:"), "lbElapsedCaption", this);
    lbElapsed_ = NewValueLabel("lbElapsed", this);
    lbElapsed_->setAccessibleName(QStringLiteral("Elapsed time"));
    lbBufferCaption_ = NewLabel(QStringLiteral("Buffer:"), "lbBufferCaption", this);
    // The drive's buffer: red while it runs low, lime when full.
    barBuffer = new TGradientGauge(this);
    barBuffer->setObjectName(QStringLiteral("barBuffer"));
    barBuffer->StartColor = Qt::red;
    barBuffer->EndColor = QColor(0x00, 0xFF, 0x00);
    barBuffer->SetRange(0, 100);
    barBuffer->SetValue(0);
    barBuffer->setFixedSize(77, 13);
    barBuffer->setAccessibleName(QStringLiteral("Drive buffer"));
    lbRemainTime_ = NewLabel(QStringLiteral("Remaining time:"), "lbRemainTime", this);
    lbTime_ = NewValueLabel("lbTime", this);
    lbTime_->setAccessibleName(QStringLiteral("Remaining time"));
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
    figures->addWidget(lbElapsedCaption_, 0, 0);
    figures->addWidget(lbElapsed_, 0, 1);
    figures->addWidget(lbBufferCaption_, 1, 0);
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
    {
        // A job waiting for an answer gets a "no" and ends.
        std::lock_guard<std::mutex> g(leftOutAnswer_->lock);
        leftOutAnswer_->closing = true;
    }
    leftOutAnswer_->changed.notify_all();
    relay_->Detach();
    // A job still running when the window goes (the window was never run to its end) is stopped
    // and waited for; it reports to nobody.
    job_.reset();
    TxRegistry reg;
    if (reg.OpenKey(OptionsKey, false))
        reg.WriteInteger(QStringLiteral("FinalizeTime"), FinalizeTime);
}

// The job's events on its own thread: the stages and the end go to the window through the
// relay, which drops them once the window has gone; the debug lines go where the burners' own
// lines go.
class TWriteCDForm::TEvents : public TBurnJobEvents {
public:
    TEvents(std::shared_ptr<TMainThreadRelay> relay, TWriteCDForm* form, TdmData& dm)
        : relay_(std::move(relay)), form_(form), dm_(dm) {}
    void OnStage(TBurnStage stage) override {
        TWriteCDForm* form = form_;
        relay_->Post([form, stage] { form->JobStage(stage); });
    }
    // A new file of the preparation is shown at once; its progress comes with the next tick.
    void OnPreparing(const std::string& file, int /*index*/, int /*count*/, int /*percent*/) override {
        if (file == preparing_)
            return;
        preparing_ = file;
        TWriteCDForm* form = form_;
        relay_->Post([form, file] { form->ShowPreparingFile(file); });
    }
    void OnDebug(const std::string& text, std::uint8_t type) override {
        if (dm_.DebugHook)
            dm_.DebugHook(&dm_.zel, text, type);
    }
    void OnFinished(const TBurnResult& result) override {
        TWriteCDForm* form = form_;
        relay_->Post([form, result] { form->JobFinished(result); });
    }

private:
    std::shared_ptr<TMainThreadRelay> relay_;
    TWriteCDForm* form_;
    TdmData& dm_;
    std::string preparing_; // the file last shown; the job's thread alone uses it
};

void TWriteCDForm::ShowMessage(const std::string& text) {
    failure_ = text;
    if (dm_.CommandLineBurn)
        return;
    // A window that never showed (or was hidden again) leaves its message to its parent.
    ShowPlainMessage(isVisible() ? this : parentWidget(), text);
}

void TWriteCDForm::ShowSpeed(std::uint16_t speed) {
    const unsigned x = speed;
    lbSpeed_->setText(QStringLiteral("Writing speed: x%1 (%2 KB/s)").arg(x).arg(x * 150));
}

bool TWriteCDForm::Run() {
    StartTime = QDateTime::currentDateTime();
    TBurnJobSettings settings;
    std::string problem;
    if (!MakeWriteJobSettings(dm_, root_, settings, problem)) {
        ShowMessage(problem);
        return false;
    }
    kind_ = settings.Kind;
    // Nothing is left out or renamed without the user's yes; the command line writes as asked.
    if (!dm_.CommandLineBurn)
        settings.ConfirmLeftOut = [this](const TLeftOutSummary& leftOut) {
            return WaitForLeftOutAnswer(leftOut);
        };
    if (kind_ == TBurnKind::Audio) {
        // The audio burner writes on the drive chosen for the data burner.
        dm_.Cue.InitializeASPI(true);
        dm_.Cue.SelectDevice(dm_.zel.DeviceID);
    }
    events_ = std::make_unique<TEvents>(relay_, this, dm_);
    job_ = std::make_unique<TBurnJob>(dm_.zel, dm_.Cue, std::move(settings), *events_);
    running_ = true;
    job_->Start();
    Timer->start();
    // Until the window shows, the rest of the program takes no input: the job reads the
    // compilation on its thread. Once shown, the window is modal.
    QEventLoop loop;
    loop_ = &loop;
    while (!closed_)
        loop.exec(isVisible() ? QEventLoop::AllEvents : QEventLoop::ExcludeUserInputEvents);
    loop_ = nullptr;
    return result() == QDialog::Accepted;
}

bool TWriteCDForm::WaitForLeftOutAnswer(const TLeftOutSummary& leftOut) {
    const std::shared_ptr<TLeftOutAnswer> answer = leftOutAnswer_;
    {
        std::lock_guard<std::mutex> g(answer->lock);
        answer->answered = false;
    }
    TWriteCDForm* form = this;
    relay_->Post([form, leftOut] { form->AskLeftOut(leftOut); });
    std::unique_lock<std::mutex> g(answer->lock);
    answer->changed.wait(g, [&answer] { return answer->answered || answer->closing; });
    return answer->answered && answer->write;
}

void TWriteCDForm::AskLeftOut(const TLeftOutSummary& leftOut) {
    // The window keeps its state while the question is open: it neither shows nor moves on.
    asking_ = true;
    const bool write = ConfirmLeftOut(leftOut, isVisible() ? this : parentWidget());
    asking_ = false;
    leftOutRefused_ = !write;
    {
        std::lock_guard<std::mutex> g(leftOutAnswer_->lock);
        leftOutAnswer_->answered = true;
        leftOutAnswer_->write = write;
    }
    leftOutAnswer_->changed.notify_all();
}

void TWriteCDForm::ShowWindow() {
    if (isVisible() || closed_)
        return;
    show();
    // The loop runs on, now with the window's input.
    if (loop_)
        loop_->quit();
}

void TWriteCDForm::JobStage(TBurnStage stage) {
    ShowStage(stage);
}

void TWriteCDForm::ShowStage(TBurnStage stage) {
    if (!job_ || stage <= stage_)
        return;
    const TBurnStage previous = stage_;
    stage_ = stage;
    const TBurnCounters counters = job_->Counters();
    // The job reads the speed with the disc; the write reads it again (an erase changes it).
    if (stage > TBurnStage::CheckingDisc)
        ShowSpeed(counters.WriteSpeedX);
    switch (stage) {
    case TBurnStage::Importing:
        lbInfo_->setText(QStringLiteral("Preparing"));
        break;
    case TBurnStage::Preparing:
        // The preparation's own clock; the remaining time means nothing yet.
        PrepStart = QDateTime::currentDateTime();
        lbTime_->hide();
        lbRemainTime_->hide();
        lbElapsed_->SetValueText(QStringLiteral("00:00"));
        lbInfo_->setText(QStringLiteral("Preparing"));
        Bar->setRange(0, 100);
        Bar->setValue(0);
        // Decoding audio files and building the album database take their time: the window shows
        // them from the start. A data compilation is shown from the first tick on, so that one a
        // disc refuses at once gets its message without a window.
        if (kind_ == TBurnKind::Audio || kind_ == TBurnKind::Photo)
            ShowWindow();
        break;
    case TBurnStage::Erasing:
        EndPreparation();
        Bar->setRange(0, 100);
        Bar->setValue(0);
        lbSize_->setText(QStringLiteral("Bytes written..."));
        lbInfo_->setText(QStringLiteral("Erasing"));
        ShowWindow();
        break;
    case TBurnStage::LayingOut:
        EndPreparation();
        lbInfo_->setText(QStringLiteral("Preparing"));
        break;
    case TBurnStage::Writing:
    case TBurnStage::Finalizing:
        EndPreparation();
        if (previous < TBurnStage::Writing)
            StartWriteDisplay(counters);
        ShowWindow();
        break;
    case TBurnStage::Verifying:
        MeasureFinalizing();
        StartVerifyDisplay(counters);
        ShowWindow();
        break;
    default:
        break;
    }
}

// The preparation is over: the time counts from here, and the remaining time has its place again.
void TWriteCDForm::EndPreparation() {
    if (!lbRemainTime_->isHidden())
        return;
    lbTime_->show();
    lbRemainTime_->show();
    StartTime = QDateTime::currentDateTime();
}

void TWriteCDForm::StartWriteDisplay(const TBurnCounters& counters) {
    ShowSpeed(counters.WriteSpeedX);
    lbInfo_->setText(QStringLiteral("Writing"));
    Bar->setValue(0);
    if (kind_ == TBurnKind::Audio) {
        // An empty bar until the audio burner has measured its tracks.
        Bar->setMaximum(static_cast<int>(std::max<std::int64_t>(counters.TotalBytes / 1024, 1)));
        lbSize_->setText(SizeText("written", 0, counters.TotalBytes));
        return;
    }
    totalBlocks_ = counters.TotalBytes / 2048;
    Bar->setMaximum(static_cast<int>(std::max<std::int64_t>(totalBlocks_, 1)));
    lbSize_->setText(SizeText("written", 0, totalBlocks_ * 2048));
}

void TWriteCDForm::StartVerifyDisplay(const TBurnCounters& counters) {
    lbInfo_->setText(QStringLiteral("Verifying"));
    Bar->setValue(0);
    Bar->setMaximum(static_cast<int>(std::max<std::int64_t>(counters.BytesToVerify / 2048, 1)));
    lbSize_->setText(SizeText("verified", 0, counters.BytesToVerify));
    barBuffer->SetValue(0);
}

// Finalizing ends where the verification begins, or with the job: the next write's estimate.
void TWriteCDForm::MeasureFinalizing() {
    if (finalizeMeasured_ || Cancelled || FinalizeStart.isNull())
        return;
    finalizeMeasured_ = true;
    FinalizeTime = static_cast<std::int32_t>(WholeSeconds(FinalizeStart));
}

void TWriteCDForm::TimerTimer() {
    if (!job_ || !running_ || asking_)
        return;
    const TBurnCounters counters = job_->Counters();
    // The counters may be ahead of the job's queued reports.
    ShowStage(counters.Stage);
    // A preparation, an import or a layout the user waits for shows the window; a disc refused
    // at once is told without one.
    if (stage_ >= TBurnStage::Importing && stage_ < TBurnStage::Ejecting)
        ShowWindow();
    lbElapsed_->SetValueText(TimeText(WholeSeconds(stage_ == TBurnStage::Preparing ? PrepStart : StartTime)));
    switch (stage_) {
    case TBurnStage::Preparing:
        return ShowPreparing(counters);
    case TBurnStage::Erasing:
        // The bar simply fills while the erase runs.
        Bar->setValue(std::min(Bar->value() + 1, Bar->maximum()));
        return;
    case TBurnStage::Writing:
    case TBurnStage::Finalizing:
        return ShowWriting(counters);
    case TBurnStage::Verifying:
        return ShowVerifying(counters);
    default:
        return;
    }
}

void TWriteCDForm::ShowPreparing(const TBurnCounters& counters) {
    Bar->setValue(std::clamp(counters.PreparePercent, 0, 100));
    ShowPreparingFile(counters.PrepareFile);
}

void TWriteCDForm::ShowPreparingFile(const std::string& file) {
    if (stage_ != TBurnStage::Preparing || file.empty())
        return;
    const QString text = QStringLiteral("Preparing: ") + QString::fromStdString(file);
    lbInfo_->setText(lbInfo_->fontMetrics().elidedText(text, Qt::ElideMiddle, PreparingTextWidth));
}

void TWriteCDForm::ShowWriting(const TBurnCounters& counters) {
    const std::int64_t written = counters.BytesWritten;
    // The bar counts blocks of data, kilobytes of audio.
    const std::int64_t unit = kind_ == TBurnKind::Audio ? 1024 : 2048;
    if (kind_ == TBurnKind::Audio) {
        // The audio burner measures its tracks once the write has started: until then there is
        // nothing to show.
        if (counters.TotalBytes <= 0)
            return;
        totalBlocks_ = counters.TotalBytes / 2048;
        Bar->setMaximum(static_cast<int>(std::max<std::int64_t>(counters.TotalBytes / unit, 1)));
    }
    const std::int64_t position = counters.Stage == TBurnStage::Finalizing
                                      ? Bar->maximum()
                                      : std::min<std::int64_t>(written / unit, Bar->maximum());
    Bar->setValue(static_cast<int>(position));
    if (position >= Bar->maximum() && totalBlocks_ > 0) {
        const std::int64_t total = totalBlocks_ * 2048;
        lbSize_->setText(SizeText("written", total, total));
        if (FinalizeStart.isNull())
            FinalizeStart = QDateTime::currentDateTime();
        lbInfo_->setText(counters.FinalizeDisc ? QStringLiteral("Finalizing disc")
                                               : QStringLiteral("Finalizing track"));
        lbTime_->SetValueText(
            TimeText(std::max<std::int64_t>(FinalizeTime - WholeSeconds(FinalizeStart), 0)));
    } else if (position > 0) {
        lbSize_->setText(SizeText("written", written, totalBlocks_ * 2048));
        barBuffer->SetValue(counters.BufferFill);
        lbTime_->show();
        // The estimate goes by the time since the write itself started, preparation left out.
        const std::int64_t e = WholeSeconds(counters.WriteStarted);
        const std::int64_t r = static_cast<std::int64_t>(Bar->maximum()) * e / position + FinalizeTime - e;
        lbTime_->SetValueText(TimeText(std::max<std::int64_t>(r, 0)));
    }
}

void TWriteCDForm::ShowVerifying(const TBurnCounters& counters) {
    const std::int64_t total = counters.BytesToVerify, done = counters.BytesVerified;
    Bar->setMaximum(static_cast<int>(std::max<std::int64_t>(total / 2048, 1)));
    const std::int64_t position = std::min<std::int64_t>(done / 2048, Bar->maximum());
    Bar->setValue(static_cast<int>(position));
    lbSize_->setText(SizeText("verified", done, total));
    if (position > 0) {
        const std::int64_t e = WholeSeconds(counters.VerifyStarted);
        const std::int64_t r = static_cast<std::int64_t>(Bar->maximum()) * e / position - e;
        lbTime_->SetValueText(TimeText(std::max<std::int64_t>(r, 0)));
    }
}

void TWriteCDForm::JobFinished(const TBurnResult& result) {
    running_ = false;
    Timer->stop();
    NoticeBurnEnd(result);
    failure_ = result.Outcome == TBurnOutcome::Succeeded ? std::string() : result.Text;
    verified_ = result.Outcome == TBurnOutcome::Succeeded && result.Verified;
    if (!result.DiscChanged) {
        if (result.Outcome == TBurnOutcome::Cancelled) {
            if (!isVisible() || dm_.CommandLineBurn || leftOutRefused_)
                return QDialog::reject();
            // Cancelled while preparing: nothing was written; the window stays with its texts
            // until the user closes it.
            EndPreparation();
            return;
        }
        // Refused before the disc was touched: the message stands alone and the window goes.
        hide();
        if (SaysSessionLeftOpen(failure_) && !dm_.CommandLineBurn) {
            // The window has its own command for what the refusal asks first, and offers it here.
            if (MessageDlg(DisplayText(CloseSessionQuestion(failure_)), TMsgDlgType::mtWarning,
                           {TMsgDlgBtn::mbYes, TMsgDlgBtn::mbNo}) == mrYes)
                RunCloseSession(dm_.zel, parentWidget());
            return QDialog::reject();
        }
        ShowMessage(failure_);
        return QDialog::reject();
    }
    if (result.Stage == TBurnStage::Erasing) {
        // The erase ended the job: cancelled, or failed. Nothing was written.
        if (result.Outcome == TBurnOutcome::Cancelled || dm_.CommandLineBurn)
            return QDialog::reject();
        lbInfo_->setText(QStringLiteral("Erasing failed"));
        // The window stays with its texts until the user closes it.
        ShowMessage(failure_);
        return;
    }
    finishing_ = true;
    WaitProcessing(DoneDelayMs);
    if (!failure_.empty())
        ShowMessage(failure_);
    else if (dm_.Mode == dmAudio && !dm_.Cue.CdTextNote().empty() && !dm_.CommandLineBurn)
        ShowPlainMessage(this, dm_.Cue.CdTextNote()); // the disc went without its CD-TEXT
    MeasureFinalizing();
    finishing_ = false;
    accept();
}

void TWriteCDForm::ShapeTimerTimer() {
    shape_->Tick();
}

void TWriteCDForm::bnCancelClick() {
    if (finishing_)
        return;
    if (!running_) {
        // Nothing runs any more: Cancel closes the window.
        return QDialog::reject();
    }
    const TBurnStage stage = job_->Counters().Stage;
    if (stage >= TBurnStage::Ejecting)
        return; // the job is ending on its own
    if (!AsksBeforeCancel(stage)) {
        // A preparation, a layout or a verification stops without harm to the disc.
        Cancelled = true;
        job_->Cancel();
        return;
    }
    if (closeAsked_)
        return;
    closeAsked_ = true;
    const int answer = MessageDlg(DisplayText(AbortQuestionText), TMsgDlgType::mtConfirmation,
                                  {TMsgDlgBtn::mbOK, TMsgDlgBtn::mbCancel});
    closeAsked_ = false;
    if (answer != mrOk || !running_)
        return;
    Cancelled = true;
    job_->Cancel();
}

// The title bar's close and Escape: a running job is asked about like Cancel, and the window
// closes only when the job reports the end.
void TWriteCDForm::reject() {
    bnCancelClick();
}

void TWriteCDForm::done(int result) {
    closed_ = true;
    QDialog::done(result);
    if (loop_)
        loop_->quit();
}

void TWriteCDForm::closeEvent(QCloseEvent* event) {
    if (!running_ && !finishing_) {
        event->accept();
        QDialog::reject();
        return;
    }
    event->ignore();
    bnCancelClick();
}

bool RunWriteProgress(TdmData& dm, TFolder& root, QWidget* parent, std::string* failure, bool* verified) {
    TWriteCDForm form(dm, root, parent);
    const bool ok = form.Run() && form.Failure().empty();
    if (failure)
        *failure = form.Failure();
    if (verified)
        *verified = ok && form.Verified();
    return ok;
}

std::string WrittenText(bool verified) {
    return verified ? "The disc was written and verified: every sector reads back as it was written."
                    : "The disc was written.";
}

} // namespace vemor
