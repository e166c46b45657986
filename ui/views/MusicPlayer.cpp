/*
 * Builds the music player's toolbar and drives a TMediaPlayer from it. The constructor creates a
 * system output when none is given. It wires the player's Notify and a 450 ms timer to TimerTimer,
 * and wires output availability to OutputChanged. PlayTrack closes the current file, opens the
 * chosen track and plays it unless the checkable Stop action (stop mode) is on. UpdateButtons
 * records the mode it last showed in m_lastMode, so TimerTimer can tell when playback changed the
 * mode without a click. A failure of the media layer always goes to the LED line, but gets a
 * message dialog only once per path.
 */
#include "ui/views/MusicPlayer.h"

#include "ui/base/Msg.h"
#include "ui/widgets/GradientGauge.h"
#include "ui/widgets/SCLED.h"

#include <QAction>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QSignalBlocker>
#include <QToolBar>
#include <QVBoxLayout>
#include <cmath>

namespace vemor {

namespace {

// The pixel size of the drawn images, also used as the toolbar's icon size.
constexpr int ImageSize = 24;
constexpr int TimerInterval = 450; // ms

// The il24 images: 0 play, 1 pause, 2 stop, 3 next, 4 previous, 5 list.
QIcon FallbackImage(int index) {
    QPixmap pixmap(ImageSize, ImageSize);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x20, 0x40, 0x60));
    // Draws a right-pointing triangle: its flat side at x = left from y 5 to 19, its tip at x =
    // right, y 12.
    const auto triangle = [&p](int left, int right) {
        p.drawPolygon(QPolygon({QPoint(left, 5), QPoint(right, 12), QPoint(left, 19)}));
    };
    // Any index other than 0 to 4 draws the three bars of the list image.
    switch (index) {
    case 0:
        triangle(7, 19);
        break;
    case 1:
        p.drawRect(6, 5, 4, 14), p.drawRect(14, 5, 4, 14);
        break;
    case 2:
        p.drawRect(6, 6, 12, 12);
        break;
    case 3:
        triangle(5, 15), p.drawRect(16, 5, 3, 14);
        break;
    case 4:
        p.drawRect(5, 5, 3, 14), p.drawPolygon(QPolygon({QPoint(19, 5), QPoint(9, 12), QPoint(19, 19)}));
        break;
    default:
        p.drawRect(5, 6, 14, 2), p.drawRect(5, 11, 14, 2), p.drawRect(5, 16, 14, 2);
        break;
    }
    return QIcon(pixmap);
}

QIcon PlayerImage(int index) {
    static const char* const themeNames[] = {"media-playback-start", "media-playback-pause",
                                             "media-playback-stop",  "media-skip-forward",
                                             "media-skip-backward",  "view-list"};
    // The theme icon wins when the desktop has one; the drawn image is the fallback. Index must be
    // 0 to 5, because themeNames has six entries and nothing checks the bound.
    return QIcon::fromTheme(QString::fromLatin1(themeNames[index]), FallbackImage(index));
}

QString TimeText(qint64 ms) {
    return QString::fromStdString(PlayTimeText(ms));
}

TValueLabel* TimeLabel(const char* name, Qt::Alignment alignment, QWidget* parent) {
    // Starts with the same padded text that UpdateButtons writes back when no file is open.
    auto* label = new TValueLabel(QStringLiteral(" 00:00 "), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setAlignment(alignment | Qt::AlignVCenter);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(0x00, 0x80, 0x80)); // teal
    label->setPalette(palette);
    return label;
}

} // namespace

TMusicPlayerFrame::TMusicPlayerFrame(QWidget* parent, TAudioOutput* output)
    : QWidget(parent), m_toolbar(new QToolBar(QStringLiteral("Music Player"), this)) {
    setObjectName(QStringLiteral("MusicPlayer"));
    hide();
    // Without a given output the frame owns a system one in m_ownOutput; a given output stays the
    // caller's.
    if (!output) {
        m_ownOutput = std::make_unique<TSystemAudioOutput>();
        output = m_ownOutput.get();
    }
    ShowMessage = [](const QString& text) { ShowErrorMessage(text); };
    Media = new TMediaPlayer(*output, this);
    Media->setObjectName(QStringLiteral("Media"));
    // Notify reports an end of file at once, so the buttons change without waiting up to one timer
    // tick.
    connect(Media, &TMediaPlayer::Notify, this, &TMusicPlayerFrame::TimerTimer);
    // A device that comes or goes changes both the LED reason and whether Play is enabled.
    connect(output, &TAudioOutput::AvailabilityChanged, this, &TMusicPlayerFrame::OutputChanged);
    BuildToolbar();
    Timer = new QTimer(this);
    Timer->setObjectName(QStringLiteral("Timer"));
    Timer->setInterval(TimerInterval);
    connect(Timer, &QTimer::timeout, this, &TMusicPlayerFrame::TimerTimer);
    Timer->start();
    // ShowTitle needs both Media (for the output's reason) and Led (built in BuildToolbar), so it
    // runs only after both exist.
    ShowTitle(QStringLiteral("Music Player"));
    miList->setVisible(false);
    Led->ScrollOnce();
    UpdateButtons();
}

TMusicPlayerFrame::~TMusicPlayerFrame() {
    // The timer stops first so that no tick reaches Media while the file is being closed.
    Timer->stop();
    Media->Close();
    // The toolbar may sit in the main window's dock by now; it goes with the player.
    delete m_toolbar;
}

void TMusicPlayerFrame::BuildToolbar() {
    m_toolbar->setObjectName(QStringLiteral("Toolbar"));
    m_toolbar->setAccessibleName(QStringLiteral("Music Player"));
    m_toolbar->setIconSize(QSize(ImageSize, ImageSize));
    for (int i = 0; i < 6; ++i)
        m_images[i] = PlayerImage(i);
    const auto action = [this](const char* name, const QString& caption, int image) {
        auto* a = new QAction(m_images[image], caption, this);
        a->setObjectName(QString::fromLatin1(name));
        m_toolbar->addAction(a);
        return a;
    };
    // The order of the calls sets the button order on the toolbar; the image numbers follow the
    // mapping above FallbackImage.
    miPlay = action("miPlay", QStringLiteral("Play"), 0);
    miStop = action("miStop", QStringLiteral("Stop"), 2);
    // Checked means stop mode: PlayTrack then opens a track without playing it.
    miStop->setCheckable(true);
    miPrev = action("miPrev", QStringLiteral("Prev"), 4);
    miNext = action("miNext", QStringLiteral("Next"), 3);
    miList = action("miList", QStringLiteral("List"), 5);
    connect(miPlay, &QAction::triggered, this, &TMusicPlayerFrame::miPlayClick);
    // The button has toggled its check already when it reports the click.
    connect(miStop, &QAction::triggered, this, &TMusicPlayerFrame::StopModeChanged);

    Panel1 = new QWidget(m_toolbar);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    // The LED takes the top 13 of the 29 pixels; the time labels and the position bar share the
    // row below.
    Panel1->setFixedSize(393, 29);
    auto* column = new QVBoxLayout(Panel1);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    Led = new TSCLED(Panel1);
    Led->setObjectName(QStringLiteral("Led"));
    Led->setFixedSize(393, 13);
    column->addWidget(Led, 0, Qt::AlignTop);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    lbElapsed = TimeLabel("lbElapsed", Qt::AlignLeft, Panel1);
    ggProgress = new TGradientGauge(Panel1);
    ggProgress->setObjectName(QStringLiteral("ggProgress"));
    ggProgress->setAccessibleName(QStringLiteral("Position"));
    lbElapsed->setAccessibleName(QStringLiteral("Time played"));
    ggProgress->ShowThumb = true;
    // The bar works in hundredths of the track. UpdateProgress scales by Max() and
    // ggProgressChange divides by it, so a different range still maps to the whole track.
    ggProgress->SetRange(0, 100);
    connect(ggProgress, &TGradientGauge::Change, this, &TMusicPlayerFrame::ggProgressChange);
    lbEstimated = TimeLabel("lbEstimated", Qt::AlignRight, Panel1);
    lbEstimated->setAccessibleName(QStringLiteral("Time left"));
    row->addWidget(lbElapsed);
    row->addWidget(ggProgress, 1);
    row->addWidget(lbEstimated);
    column->addLayout(row);
    m_toolbar->addWidget(Panel1);
}

void TMusicPlayerFrame::ShowTitle(const QString& title) {
    m_title = title;
    // Without a device the line says why Play is off, after what it would show.
    const QString why = Media->Output().Unavailable();
    // For example, with a title "Song" and a non-empty reason R, the LED shows "Song - R". With an
    // empty reason it shows just "Song".
    Led->SetText(why.isEmpty() ? title : title + QStringLiteral(" - ") + why);
}

void TMusicPlayerFrame::OutputChanged() {
    ShowTitle(m_title);
    UpdateButtons();
}

void TMusicPlayerFrame::UpdateButtons() {
    const TMPModes mode = Media->Mode();
    const bool open = mode != TMPModes::mpNotReady;
    // Image 1 (pause) shows only while playing, so a click on that image pauses.
    m_playImage = mode == TMPModes::mpPlaying ? 1 : 0;
    miPlay->setIcon(m_images[m_playImage]);
    ggProgress->setEnabled(open);
    if (!open) {
        lbElapsed->SetValueText(QStringLiteral(" 00:00 "));
        lbEstimated->SetValueText(QStringLiteral(" 00:00 "));
        // Blocking signals keeps this reset from reaching ggProgressChange as a seek.
        const QSignalBlocker detached(ggProgress);
        ggProgress->SetValue(ggProgress->Min());
    }
    // With three tracks, index 2 turns Next off and Prev on. An empty list gives size() - 1 = -1,
    // so Next is off.
    miNext->setEnabled(CurrentIndex < Tracks.size() - 1);
    miPrev->setEnabled(CurrentIndex > 0);
    miPlay->setEnabled(open && Media->Output().Available());
    // TimerTimer compares the current mode with this value to notice changes made by playback
    // itself.
    m_lastMode = mode;
}

void TMusicPlayerFrame::UpdateProgress() {
    const qint64 length = Media->Length();
    const qint64 position = Media->Position();
    lbEstimated->SetValueText(QStringLiteral(" ") + TimeText(length - position));
    lbElapsed->SetValueText(QStringLiteral(" ") + TimeText(position) + QStringLiteral(" "));
    const QSignalBlocker detached(ggProgress);
    // A length of 0 gives share 0, not a division by zero. For example, 50000 ms played of 200000
    // gives share 0.25 and bar value 25, and the right label shows the 150000 ms left.
    const double share = length > 0 ? double(position) / double(length) : 0.0;
    ggProgress->SetValue(static_cast<int>(std::lround(share * ggProgress->Max())));
}

void TMusicPlayerFrame::ReportError(const QString& path) {
    ShowTitle(QFileInfo(path).completeBaseName() + QStringLiteral(": ") + Media->Error());
    // Once per file: the list reopens the selected file on every refresh, and a message on each
    // would hold the user in a loop of dialogs.
    if (m_reported.contains(path))
        return;
    m_reported.insert(path);
    ShowMessage(Media->Error());
}

void TMusicPlayerFrame::PlayTrack(int index) {
    // The previous file is closed even when the index is out of range. CurrentIndex still takes
    // the index, so Prev and Next reflect it.
    Media->Close();
    CurrentIndex = index;
    if (index < 0 || index >= Tracks.size()) {
        UpdateButtons();
        return;
    }
    const QString path = Tracks.at(index);
    ShowTitle(QFileInfo(path).completeBaseName());
    Media->FileName = path;
    if (!Media->Open()) {
        ReportError(path);
    } else if (!miStop->isChecked()) {
        // Without a device the file stays open and stopped; the LED line says why.
        if (!Media->Play() && Media->Output().Available())
            ReportError(path);
        UpdateProgress();
    }
    UpdateButtons();
}

void TMusicPlayerFrame::StopPlayer() {
    Media->Close();
    miStop->setChecked(true);
    UpdateButtons();
}

void TMusicPlayerFrame::miPlayClick() {
    // In stop mode, Play turns stop mode off. StopModeChanged then calls back here with the check
    // cleared, so the recursion ends after one round and reopens the current track.
    if (miStop->isChecked()) {
        miStopClick();
        return;
    }
    switch (Media->Mode()) {
    case TMPModes::mpPaused:
        Media->Resume();
        break;
    case TMPModes::mpPlaying:
        Media->Pause();
        break;
    // Both stopped and open play from the current position. Recording and seeking fall to default
    // and do nothing.
    case TMPModes::mpStopped:
    case TMPModes::mpOpen:
        if (!Media->Play() && Media->Output().Available())
            ReportError(Media->FileName);
        break;
    case TMPModes::mpNotReady:
        // Nothing is open, for example after Stop: the current track is reopened and, with stop
        // mode off, played from its start.
        if (CurrentIndex >= 0 && CurrentIndex < Tracks.size())
            PlayTrack(CurrentIndex);
        break;
    default:
        break;
    }
    UpdateButtons();
}

void TMusicPlayerFrame::miStopClick() {
    // The same toggle the toolbar button makes before it sends triggered, so both paths reach
    // StopModeChanged with the new state.
    miStop->setChecked(!miStop->isChecked());
    StopModeChanged();
}

void TMusicPlayerFrame::StopModeChanged() {
    // Both directions close an open file. Turning stop mode off then goes through miPlayClick,
    // which sees mpNotReady and restarts the current track.
    if (Media->Mode() != TMPModes::mpNotReady) {
        Media->Stop();
        Media->Close();
    }
    UpdateButtons();
    if (!miStop->isChecked())
        miPlayClick();
}

void TMusicPlayerFrame::ggProgressChange() {
    // Only a playing file is moved; a drag while paused or stopped changes nothing.
    if (Media->Mode() != TMPModes::mpPlaying)
        return;
    // max(1, ...) avoids dividing by a zero Max. For example, bar value 40 of 100 on a 180000 ms
    // track gives 0.4 and a new position of 72000 ms.
    const double share = double(ggProgress->Value()) / std::max(1, ggProgress->Max());
    // SetPosition stops playback and sets the start of the next Play, so the Play below resumes at
    // the new place.
    Media->SetPosition(std::llround(double(Media->Length()) * share));
    Media->Play();
}

void TMusicPlayerFrame::TimerTimer() {
    const TMPModes mode = Media->Mode();
    if (mode == TMPModes::mpPlaying)
        UpdateProgress();
    // The end of a file changes the mode without a click; the buttons follow it.
    if (mode != m_lastMode) {
        // UpdateButtons stores the new mode in m_lastMode, so this branch runs once per change.
        UpdateProgress();
        UpdateButtons();
    }
}

} // namespace vemor
