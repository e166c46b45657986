#pragma once
// The write window ("Record CD Progress"): every write runs through it, a data, photo or audio
// compilation and an image file, from the photo database and the erase through preparing and
// writing to finalizing. It polls the burner twice a second, offers a confirmed Cancel and closes
// when the burner reports the end.

#include "ui/base/BurnState.h"

#include <QDateTime>
#include <QDialog>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QTimer;

namespace vemor {

class TGradientGauge;

class TdmData;
class TFolder;
class TSCSIDevice;
class TMainThreadRelay;
class TPhotoDiscFiles;
class TDiscShape;

class TWriteCDForm : public QDialog {
    Q_OBJECT
public:
    TWriteCDForm(TdmData& dm, TFolder& root, QWidget* parent);
    ~TWriteCDForm() override;

    // Runs the burn; true when the window closed with OK, after the burner reported the end.
    bool Run();
    // Why the burn failed ("" after a success): the message the window showed, or, for a burn from
    // the command line, the message it would have shown.
    const std::string& Failure() const { return failure_; }

    void TimerTimer();
    void ShapeTimerTimer();
    void bnCancelClick();
    void reject() override;

    // The expected duration of finalizing, in seconds, as stored between burns.
    std::int32_t FinalizeTime = 40;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    enum class TStage { Idle, Photo, Erasing, Writing, Ended };

    void CreateControls();
    void LayOutControls();
    TSCSIDevice& ModeBurner();
    void InstallHandlers();
    void RemoveHandlers();
    bool RunData();
    bool RunAudio();
    void StartErase();
    void EraseDone(bool withError);
    void PrepareAndWrite();
    // False when the image file does not fit (the space message was shown).
    bool StartImageFile();
    void StartAudioTracks();
    void BuildPhotoDatabase();
    void WriteDone(const std::string& error);
    void ShowProgress();
    void ShowSpeed();
    void ShowMessage(const std::string& text);
    void EndWithoutWrite(const std::string& text);
    std::int64_t FreeBlocks();
    void WriteStarted();
    // This burn's hold on the drive: no other program burns on it meanwhile.
    bool Claim(TSCSIDevice& drive);
    void Release();

    TdmData& dm_;
    TFolder& root_;
    std::shared_ptr<TMainThreadRelay> relay_;
    TDriveInUse inUse_;
    TStage stage_ = TStage::Idle;
    bool PhotoPending = false;
    bool Cancelled = false;
    bool closeAsked_ = false;
    std::int64_t totalBlocks_ = 0;
    QDateTime StartTime;
    QDateTime PrepStart;
    QDateTime FinalizeStart; // null: finalizing not seen yet
    std::int32_t PrepSeconds = 0;
    std::chrono::steady_clock::time_point writeStart_{};
    std::string failure_;
    std::shared_ptr<TPhotoDiscFiles> photoFiles_;
    TSCSIDevice* claimed_ = nullptr;

    TDiscShape* shape_;
    QFrame* bevel_;
    QLabel* lbSpeed_;
    QLabel* lbSize_;
    QLabel* lbInfo_;
    QProgressBar* Bar;
    QLabel* lbElapsed_;
    TGradientGauge* barBuffer;
    QLabel* lbRemainTime_;
    QLabel* lbTime_;
    QPushButton* bnCancel_;
    QTimer* Timer;
    QTimer* ShapeTimer;
};

// Runs the write window for the data module's current settings; true when the burn succeeded.
// Data and image-file writes find the data burner's image filled by the caller; a photo disc is
// put into the image here (the image is cleared or holds an imported session); an audio write
// uses the files PrepareAudioFiles prepared. `failure` receives why a burn failed.
bool RunWriteProgress(TdmData& dm, TFolder& root, QWidget* parent, std::string* failure = nullptr);

// The burn of the command line, once its arguments have been read into `root` and the burner:
// a rewritable disc is erased first, the compilation is written without any question, the disc
// stays in the drive. Returns the program's exit status: 0 only when the burn succeeded, else 1
// after the failure was printed on standard error; NoCommandLineBurn when there was nothing to
// burn (no entries, or none the burner took), and the program goes on to its window.
constexpr int NoCommandLineBurn = -1;
int RunCommandLineBurn(TdmData& dm, TFolder& root);

// Megabytes as the window shows them: thousands separators and two decimals.
std::string MegaBytesText(std::int64_t bytes);
// A time of `seconds` (taken as a 16-bit number) as hours, minutes and seconds.
QString TimeText(std::int64_t seconds);

} // namespace vemor
