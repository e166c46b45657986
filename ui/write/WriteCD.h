#pragma once
// The write window ("Record CD Progress"): every write runs through it, a data, photo or audio
// compilation and an image file. The window runs one burn job (job/BurnJob.h) and shows it: the
// preparation, the erase, the write, finalizing and the verification, with the bar, the figures
// and a confirmed Cancel; it closes when the job reports its end.

#include "job/BurnJob.h"
#include "ui/base/BurnState.h"

#include <QDateTime>
#include <QDialog>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class QEventLoop;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vemor {

class TGradientGauge;
class TValueLabel;

class TdmData;
class TFolder;
class TMainThreadRelay;
class TDiscShape;

class TWriteCDForm : public QDialog {
    Q_OBJECT
public:
    TWriteCDForm(TdmData& dm, TFolder& root, QWidget* parent);
    ~TWriteCDForm() override;

    // Runs the burn; true when the window closed with OK, after the job reported the end of a
    // write. The window shows itself once the job has something to show (a preparation, an erase,
    // the write): a disc refused before that gets its message without a window.
    bool Run();
    // Why the burn failed ("" after a success): the job's result text, which the window showed
    // or, for a burn from the command line, would have shown.
    const std::string& Failure() const { return failure_; }
    // Whether the job read the disc back and found every sector as written.
    bool Verified() const { return verified_; }

    void TimerTimer();
    void ShapeTimerTimer();
    void bnCancelClick();
    void reject() override;
    void done(int result) override;

    // The expected duration of finalizing, in seconds, as stored between burns.
    std::int32_t FinalizeTime = 40;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    class TEvents;
    struct TLeftOutAnswer;

    void CreateControls();
    void LayOutControls();
    // The job's reports, on the main thread.
    void JobStage(TBurnStage stage);
    void JobFinished(const TBurnResult& result);
    // Shows `stage` once the window has caught up with it; the stages only go forward.
    void ShowStage(TBurnStage stage);
    void ShowWindow();
    void EndPreparation();
    void StartWriteDisplay(const TBurnCounters& counters);
    void StartVerifyDisplay(const TBurnCounters& counters);
    void ShowPreparing(const TBurnCounters& counters);
    void ShowPreparingFile(const std::string& file);
    void ShowWriting(const TBurnCounters& counters);
    void ShowVerifying(const TBurnCounters& counters);
    void ShowSpeed(std::uint16_t speed);
    void ShowMessage(const std::string& text);
    void MeasureFinalizing();
    // The job waits on its thread for the user's answer to its list of left-out entries.
    bool WaitForLeftOutAnswer(const TLeftOutSummary& leftOut);
    void AskLeftOut(const TLeftOutSummary& leftOut);

    TdmData& dm_;
    TFolder& root_;
    std::shared_ptr<TMainThreadRelay> relay_;
    std::shared_ptr<TLeftOutAnswer> leftOutAnswer_;
    bool leftOutRefused_ = false; // the user cancelled at the list of left-out entries
    bool asking_ = false;         // the list is on the screen
    TDriveInUse inUse_;
    std::unique_ptr<TEvents> events_;
    std::unique_ptr<TBurnJob> job_; // after events_: it reports to them until it has ended
    TBurnKind kind_ = TBurnKind::Data;
    TBurnStage stage_ = TBurnStage::Idle; // the stage the window shows
    bool running_ = false;                // the job runs; its end has not reached the window yet
    bool finishing_ = false;              // the window is showing the job's end
    bool closed_ = false;
    bool Cancelled = false;
    bool closeAsked_ = false;
    bool finalizeMeasured_ = false;
    std::int64_t totalBlocks_ = 0;
    QDateTime StartTime;
    QDateTime PrepStart;
    QDateTime FinalizeStart; // null: finalizing not seen yet
    std::string failure_;
    bool verified_ = false;
    QEventLoop* loop_ = nullptr;

    TDiscShape* shape_;
    QFrame* bevel_;
    QLabel* lbSpeed_;
    QLabel* lbSize_;
    QLabel* lbInfo_;
    QProgressBar* Bar;
    QLabel* lbElapsedCaption_;
    TValueLabel* lbElapsed_;
    QLabel* lbBufferCaption_;
    TGradientGauge* barBuffer;
    QLabel* lbRemainTime_;
    TValueLabel* lbTime_;
    QPushButton* bnCancel_;
    QTimer* Timer;
    QTimer* ShapeTimer;
};

// Runs the write window for the data module's current settings; true when the burn succeeded.
// The job clears the data burner's image, imports the disc's last session when asked and puts
// `root` into it (a data or photo disc), or prepares `root`'s audio files; an image file is
// burned as it is. `failure` receives why a burn failed: the job's result text.
bool RunWriteProgress(TdmData& dm, TFolder& root, QWidget* parent, std::string* failure = nullptr,
                      bool* verified = nullptr);

// What the window says after a burn that worked: that the disc was written and, when it was read
// back, that every sector matched.
std::string WrittenText(bool verified);

// The burn of the command line, once its arguments have been read into `root` and the burner:
// a rewritable disc is erased first, the compilation is written without any question, the disc
// stays in the drive. Returns the program's exit status: 0 only when the burn succeeded, else 1
// after the failure was printed on standard error; NoCommandLineBurn when there was nothing to
// burn (no file anywhere in `root`), and the program goes on to its window.
constexpr int NoCommandLineBurn = -1;
int RunCommandLineBurn(TdmData& dm, TFolder& root);

// Megabytes as the window shows them: thousands separators and two decimals.
std::string MegaBytesText(std::int64_t bytes);
// A time of `seconds` (taken as a 16-bit number) as hours, minutes and seconds.
QString TimeText(std::int64_t seconds);

} // namespace vemor
