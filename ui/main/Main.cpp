// The main window's life: creation, first show, close, its settings and the status line.

#include "ui/main/Main.h"

#include "audio/WorkFolder.h"
#include "drive/PassThrough.h"
#include "photo/AlbumDatabase.h"
#include "ui/base/BurnState.h"
#include "ui/base/DriveWatcher.h"
#include "ui/base/Registry.h"
#include "ui/views/AlbumRows.h"
#include "ui/views/DataView.h"
#include "ui/views/ShellView.h"
#include "ui/widgets/CDGauge.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileSystemModel>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>
#include <cstdio>
#include <filesystem>

namespace vemor {

namespace {

const QString ProductName = QStringLiteral("Vemor");

// A value that cannot be read (stored with another type, or a damaged file) gives the default.
template <typename Read>
auto ReadOr(Read read, decltype(read()) def) -> decltype(read()) {
    try {
        return read();
    } catch (const TRegistryError&) {
        return def;
    }
}

} // namespace

TMainForm::TMainForm(TdmData& data, QWidget* parent) : QMainWindow(parent), m_data(data), m_burner(data.zel) {
    setObjectName(QStringLiteral("MainForm"));
    resize(670, 507);
    CreateActions();
    CreateMenus();
    CreateToolbars();
    CreatePanels();
    CreatePopupMenus();
    CreateStatusBar();
    OrderTabs();
    ConnectEditCommands();
    m_watcher = new TDriveWatcher(this);
    m_watcher->setObjectName(QStringLiteral("DriveWatcher"));
    m_watcher->DriveBusy = [this] { return DriveBusy(); };
    connect(m_watcher, &TDriveWatcher::DiscRead, this,
            [this](const TDiscReport& report) { DiscInfoRead(report); });
    connect(m_drives, &QComboBox::activated, this, [this](int index) { cbDrivesChange(index); });
    connect(miDataCD, &QAction::triggered, this, [this] { EnterDataMode(); });
    connect(miPhotoCD, &QAction::triggered, this, [this] { EnterPhotoMode(); });
    connect(miAudioCD, &QAction::triggered, this, [this] { EnterAudioMode(); });
    connect(miExit, &QAction::triggered, this, &QWidget::close);
    connect(miWriteUS, &QAction::triggered, this, [this] { miWriteUSClick(); });
    connect(miAbout, &QAction::triggered, this, [this] { miAboutClick(); });
    connect(miWWWHomePage, &QAction::triggered, this, [this] { miWWWHomePageClick(); });
    FormCreate();
}

TMainForm::~TMainForm() {
    m_watcher->Stop();
    m_data.DeviceChangeHook = nullptr;
    m_data.DebugHook = nullptr;
}

void TMainForm::FormCreate() {
    m_data.DeviceChangeHook = [this](void* sender) { CDDeviceChange(sender); };
    m_data.DebugHook = [](void*, const std::string&, std::uint8_t) {}; // the window shows no debug lines
    m_data.CommandLineBurn = false;
    (void)WorkFolder(); // created now; a failure is reported when audio is prepared
    setWindowTitle(ProductName);
    QApplication::setApplicationDisplayName(QString());
    QApplication::setApplicationName(ProductName);
    m_cancelPanel->hide();
    m_root.Clear();
    HoldDiscReads();
    if (!m_burner.InitializeASPI(true)) {
        QString text = QStringLiteral("Another application is currently using the Windows burning engine "
                                      "(IMAPI).\nPlease quit the other application and start ") +
                       windowTitle() + QStringLiteral(" again");
        // A drive this user may not open: what to do about it, the same words vemor-cli drives says.
        if (const std::vector<TLockedDrive> locked = LockedDriveNodes(); !locked.empty()) {
            text.clear();
            for (const TLockedDrive& drive : locked)
                text += QString::fromStdString(drive.Path + " cannot be opened: " + drive.Reason + "\n");
            text.chop(1);
        }
        QMessageBox box(QMessageBox::Warning, ProductName, text, QMessageBox::Ok, this);
        box.setObjectName(QStringLiteral("StartupMessage"));
        box.exec();
        ReleaseDiscReads(); // no drive was selected, so nothing is read
        return;             // the program ends without entering its event loop
    }
    m_aspiInitialized = true;
    m_burner.JolietFileSystem = true;
    if (m_burner.DeviceList.empty()) {
        miWriteCD->setEnabled(false);
        miErase->setEnabled(false);
    }
    // The location box starts at "Home", and so does the tree beside it.
    SelectShellFolder(QDir::homePath());
    std::error_code ec;
    std::filesystem::remove(AlbumDatabasePath(), ec);
    FillDriveBox();
    LoadSettings();
    ReleaseDiscReads();
}

void TMainForm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (m_shown || !m_aspiInitialized)
        return;
    m_shown = true;
    FormShow();
}

void TMainForm::FormShow() {
    bool burnStarted = false;
    ProcessCommandLine(burnStarted);
    if (burnStarted)
        return;
    EnterDataMode();
    RefreshDiscStatus();
    RebuildDataTree();
    UpdateGaugeScale();
    m_watcher->StartPolling();
}

void TMainForm::closeEvent(QCloseEvent* event) {
    FormClose();
    QMainWindow::closeEvent(event);
}

void TMainForm::FormClose() {
    m_watcher->Stop(); // cuts a wait for the drive short; the window does not wait for it
    if (m_aspiInitialized)
        SaveSettings();
    FreeModeViews();
    if (!Busy)
        m_root.Clear();
}

void TMainForm::LoadSettings() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    RestorePlacement(this, QRect(100, 100, screen.width() - 200, screen.height() - 200),
                     QString::fromLatin1(MainKey), false);
    TxRegistry reg;
    reg.OpenKey(QString::fromLatin1(MainKey), true);
    const QString root = ReadOr([&] { return reg.ReadString(QStringLiteral("RootFolder")); }, QString());
    if (!root.isEmpty())
        SelectShellFolder(root);
    const int treeWidth = ReadOr([&] { return reg.ReadIntegerDef(QStringLiteral("TreeWidth"), 185); }, 185);
    const int dataTreeWidth =
        ReadOr([&] { return reg.ReadIntegerDef(QStringLiteral("DataTreeWidth"), 185); }, 185);
    const int total = 670;
    m_explorer->setSizes({treeWidth, std::max(total - treeWidth, 1)});
    m_dataPanel->setSizes({dataTreeWidth, std::max(total - dataTreeWidth, 1)});
    const QString current = QString::fromStdString(m_burner.DeviceID);
    const QString device =
        ReadOr([&] { return reg.ReadStringDef(QStringLiteral("Device"), current); }, current);
    if (device != current)
        m_burner.SelectDevice(device.toStdString());
    if (m_burner.DeviceID.empty())
        SelectWritingDrive();
}

void TMainForm::SelectWritingDrive() {
    for (const std::string& line : std::vector<std::string>(m_burner.DeviceList)) {
        m_burner.SelectDevice(line);
        if (m_burner.Capabilities & WriteCapabilities)
            return;
    }
}

void TMainForm::SaveSettings() {
    SavePlacement(this, QString::fromLatin1(MainKey));
    TxRegistry reg;
    if (!reg.OpenKey(QString::fromLatin1(MainKey), true))
        return;
    reg.WriteString(QStringLiteral("RootFolder"), SelectedShellFolder());
    reg.WriteInteger(QStringLiteral("TreeWidth"), m_explorerLeft->width());
    reg.WriteInteger(QStringLiteral("DataTreeWidth"), m_dataLeft->width());
    reg.WriteString(QStringLiteral("Device"), QString::fromStdString(m_burner.DeviceID));
}

QString TMainForm::SelectedShellFolder() const {
    return m_shellModel->filePath(m_shellTree->currentIndex());
}

void TMainForm::SelectShellFolder(const QString& path) {
    const QModelIndex index = m_shellModel->index(path);
    if (!index.isValid())
        return;
    m_shellTree->setCurrentIndex(index);
    m_shellTree->scrollTo(index);
}

void TMainForm::SetStatusText(const QString& text) {
    if (text.isEmpty()) {
        m_statusLabel->setTextFormat(Qt::RichText);
        m_statusLabel->setText(DiscStatusText());
    } else {
        m_statusLabel->setTextFormat(Qt::PlainText);
        m_statusLabel->setText(text);
    }
}

void TMainForm::ShowCancelIfSlow() {
    if (m_cancelPanel->isHidden() && BusyStart.secsTo(QDateTime::currentDateTime()) > 2)
        m_cancelPanel->show();
}

void TMainForm::SetBusy(bool busy) {
    Busy = busy;
    if (!busy)
        m_cancelPanel->hide();
}

namespace {

// The blocks after the last session: the capacity less the next writable address.
std::uint32_t FreeBlocks(const TDisc& disc) {
    return disc.Capacity > disc.Blocks ? disc.Capacity - disc.Blocks : 0;
}

// Blocks as the gauge counts: megabytes of data, or minutes of audio at 75 blocks a second.
double BlocksInUnits(std::uint32_t blocks, bool audioMode) {
    return audioMode ? blocks / 75.0 / 60.0 : blocks * 2048.0 / 1048576.0;
}

} // namespace

bool TakesAnotherSession(const TDisc& disc) {
    return disc.Ready && disc.FirstSession != 0 && disc.DiscStatus == 1 && FreeBlocks(disc) > 0;
}

QString DiscRoomText(const TDisc& disc, bool audioMode) {
    const int sessions = disc.LastSession;
    const QString amount = TCDGauge::AmountText(BlocksInUnits(FreeBlocks(disc), audioMode),
                                                audioMode ? TTickType::ttTime : TTickType::ttSize);
    return QStringLiteral("%1 with %2 %3, %4 free")
        .arg(QString::fromStdString(disc.MediaName).toHtmlEscaped())
        .arg(sessions)
        .arg(sessions == 1 ? QStringLiteral("session") : QStringLiteral("sessions"))
        .arg(amount);
}

QString TMainForm::DiscStatusText() const {
    // A disc with sessions that takes another one is no reason to ask for a blank disc: the
    // user learns what it is and how much still fits (minutes in Audio mode).
    const bool audio = m_data.Mode == dmAudio;
    QString text;
    if (!m_disc.Ready)
        text = QStringLiteral("<Font Color=Red>Please insert a blank disc");
    else if (m_disc.SessionOpen)
        // Neither blank nor ready for a burn: the way on is to close the session.
        text = QStringLiteral("<Font Color=Red>%1 with a session left open by an interrupted burn: "
                              "<a href=\"%2\">Close Session</a> (CD menu) to go on")
                   .arg(QString::fromStdString(m_disc.MediaName).toHtmlEscaped(), CloseSessionLink);
    else if (m_disc.Erasable && m_disc.FirstSession != 0)
        text = QStringLiteral("<Font Color=Green>Not Blank a Rewritable disc") +
               (TakesAnotherSession(m_disc) ? QStringLiteral(": ") + DiscRoomText(m_disc, audio) : QString());
    else if (m_disc.Erasable)
        text = QStringLiteral("<Font Color=Green>Blank Rewritable Disc");
    else if (TakesAnotherSession(m_disc))
        text = QStringLiteral("<Font Color=Green>") + DiscRoomText(m_disc, audio);
    else
        text = m_disc.FirstSession != 0 ? QStringLiteral("<Font Color=Red>Please insert a blank disc")
                                        : QStringLiteral("<Font Color=Green>Blank Recordable Disc");
    return text + QStringLiteral("<Font>");
}

void TMainForm::RefreshDiscStatus() {
    // A drive that has become ready since the disc was read goes through the drive box's change
    // first. Whether it is ready is the watcher's last answer: the window sends the drive nothing.
    if (!m_disc.Ready && !DriveBusy() && !m_reading && m_watcher->DriveReady())
        cbDrivesChange(m_drives->currentIndex());
    SetStatusText(QString());
}

void TMainForm::UpdateWriteState() {
    const bool canWrite = m_root.Count() > 0 && (m_driveCapabilities & WriteCapabilities) != 0;
    miWriteCD->setEnabled(canWrite);
    miTestCD->setEnabled(canWrite);
    const bool audio = m_data.Mode == dmAudio;
    const double used = audio ? m_root.TotalDuration() / 60000.0 : m_root.TotalSize() / 1048576.0;
    const double room = m_disc.Ready ? BlocksInUnits(RoomBlocks(), audio) : -1;
    m_gauge->SetFigures(used, room);
    if (audio)
        m_gauge->SetValue(AudioGaugeMinutes(m_root));
    else
        m_gauge->SetValue(static_cast<std::int64_t>(DataGaugeSize(m_root)));
}

std::uint32_t TMainForm::RoomBlocks() const {
    // A blank disc takes its whole capacity, a rewritable one too once erased (Format CD); a disc
    // with sessions takes what is left after them, a closed one nothing. The capacity is the one
    // the drive gives for writing (track information); the lead-out time of the ATIP, which the
    // scale comes from, counts the 150 blocks before the first track as well.
    if (!m_disc.Ready)
        return 0;
    const std::uint32_t capacity = m_disc.Capacity != 0 ? m_disc.Capacity : m_discCapacity;
    if (m_disc.FirstSession == 0)
        return capacity;
    if (TakesAnotherSession(m_disc))
        return FreeBlocks(m_disc);
    return m_disc.Erasable ? capacity : 0;
}

bool TMainForm::CompilationFits() const {
    return m_gauge->Fits();
}

double TMainForm::CompilationOverflow() const {
    return m_gauge->Overflow();
}

void TMainForm::UpdateGaugeScale() {
    // The capacity comes with the disc record from the watcher, which reads both off the main
    // thread. While a read the window asked for is out, a drive without a disc keeps the scale it
    // has: the read's end comes back here.
    const bool audio = m_data.Mode == dmAudio;
    m_gauge->SetTickType(audio ? TTickType::ttTime : TTickType::ttSize);
    if (m_disc.Ready)
        m_gauge->LoadDiscBounds(m_discCapacity, audio);
    else if (!m_reading)
        m_gauge->LoadPreset(audio ? 1 : 0); // without a disc: CD sizes in minutes, or in megabytes
    UpdateWriteState();
    m_gauge->update();
}

bool TMainForm::DriveBusy() const {
    return m_driveInUse || BurnInProgress(m_data);
}

} // namespace vemor
