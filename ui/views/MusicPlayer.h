#pragma once
// The music player of Audio mode: a toolbar with Play, Stop, Prev and Next and a small display
// (an LED text line, elapsed and remaining time, a draggable position bar) that plays the files of
// the audio compilation.
//
// How the main window uses it when it enters Audio mode:
//     auto* player = new TMusicPlayerFrame(mainWindow);           // first; output: the default device
//     dataDock->addWidget(player->Toolbar());                     // beside the list's own toolbar
//     auto* view = new TAudioDataViewFrame(*player, rightPanel);  // app/AudioDataView.h
//     view->LoadState();                                          // hooks Prev and Next to the list
// and when it leaves Audio mode: view->SaveState(); delete view; delete player. The player closes
// its file when it is freed and takes its toolbar with it wherever that was docked. The frame
// itself is never shown; only its toolbar is.

#include "ui/views/MediaPlayer.h"
#include "ui/widgets/ValueLabel.h"

#include <QIcon>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QTimer>
#include <QToolBar>
#include <QWidget>
#include <functional>

class QAction;
class QLabel;

namespace vemor {

class TGradientGauge;
class TSCLED;

class TMusicPlayerFrame : public QWidget {
    Q_OBJECT
public:
    // `output` (the caller's, it must outlive the player) replaces the desktop's default device.
    explicit TMusicPlayerFrame(QWidget* parent = nullptr, TAudioOutput* output = nullptr);
    ~TMusicPlayerFrame() override;

    QToolBar* Toolbar() const { return m_toolbar; }

    // Makes the track current and opens it; plays it unless stop mode is on. A negative index
    // leaves nothing open.
    void PlayTrack(int index);
    // Stops and closes the file and turns stop mode on.
    void StopPlayer();
    void UpdateButtons();
    void UpdateProgress();

    void miPlayClick();
    void miStopClick();
    void ggProgressChange();
    void TimerTimer();

    // The source paths of the compilation in list order; filled by the audio view.
    QStringList Tracks;
    int CurrentIndex = 0;

    QAction* miPlay;
    QAction* miStop;
    QAction* miPrev;
    QAction* miNext;
    QAction* miList;
    QWidget* Panel1;
    TSCLED* Led;
    TValueLabel* lbElapsed;
    TGradientGauge* ggProgress;
    TValueLabel* lbEstimated;
    TMediaPlayer* Media;
    QTimer* Timer;

    // The image miPlay shows: 0 (play) or 1 (pause, while playing).
    int PlayImage() const { return m_playImage; }
    // Shows a failure of the media layer; the message dialog unless a test replaces it.
    std::function<void(const QString&)> ShowMessage;

private:
    void BuildToolbar();
    void StopModeChanged();
    void ShowTitle(const QString& title);
    void OutputChanged();
    void ReportError(const QString& path);

    QPointer<QToolBar> m_toolbar; // null once a window that docked it has freed it
    std::unique_ptr<TAudioOutput> m_ownOutput;
    QIcon m_images[6];
    int m_playImage = 0;
    QString m_title;
    TMPModes m_lastMode = TMPModes::mpNotReady;
    QSet<QString> m_reported; // files whose failure was shown in a message already
};

} // namespace vemor
