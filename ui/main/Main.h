#pragma once
// The main window: the explorer panel with the source folders, the compilation panel with the
// compilation tree and the current mode's list, the capacity gauge and the status bar with the
// disc status. It owns the compilation and the current mode's two views.

#include "model/Folder.h"
#include "ui/base/DataModule.h"

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

class QAction;
class QActionGroup;
class QComboBox;
class QFileSystemModel;
class QLabel;
class QMimeData;
class QMenu;
class QSplitter;
class QToolBar;
class QTreeView;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace vemor {

class TCDGauge;
class TDriveWatcher;
struct TDiscReport;
class TDataViewFrame;
class TShellViewFrame;
class TAlbumRowDelegate;
class TMusicPlayerFrame;

// The settings key of the main window; its placement lives under this key + "MainForm".
inline constexpr const char* MainKey = "Dravelin\\Vemor";

// The two views a mode shows, made by the mode's factory (ModeViews.cpp).
struct TModeViews {
    TShellViewFrame* shellView = nullptr;
    TDataViewFrame* dataView = nullptr;
    TMusicPlayerFrame* player = nullptr; // Audio mode: its toolbar docks beside the list's
};

class TMainForm : public QMainWindow {
    Q_OBJECT
public:
    explicit TMainForm(TdmData& data, QWidget* parent = nullptr);
    ~TMainForm() override;

    // False when no pass-through layer could be initialised: the start-up message was shown and
    // the program is to end.
    bool ASPIInitialized() const { return m_aspiInitialized; }

    // The arguments after the program name, processed by the first show.
    void SetCommandLine(const QStringList& arguments) { m_arguments = arguments; }
    // Runs the write progress controller for a command-line burn with the burner's current
    // settings; the compilation has been transferred to the data burner. Gives the program's exit
    // code; the window closes afterwards. Unset, a command-line compilation stays in the window
    // unburned.
    std::function<int(TMainForm&)> CommandLineWrite;
    // The exit code of a command-line burn that ended the program during the first show.
    int ExitCode() const { return m_exitCode; }

    void SetStatusText(const QString& text);
    void ShowCancelIfSlow();
    void SetBusy(bool busy);
    void RefreshDiscStatus();
    void UpdateWriteState();
    void UpdateGaugeScale();
    void RebuildDataTree();
    void ShowCurrentFolder();
    void RefreshShellView(bool force);

    // The three modes.
    void EnterDataMode();
    void EnterPhotoMode();
    void EnterAudioMode();
    TDiscMode Mode() const { return m_data.Mode; }

    // The disc-status text of the disc copy (HTML, without the drive check of RefreshDiscStatus).
    QString DiscStatusText() const;
    // Whether the compilation fits the room on the disc in the drive (always true without a
    // disc), and by how much it does not, in MB (minutes in Audio mode): what a warning before a
    // write tells. The gauge shows the same.
    bool CompilationFits() const;
    double CompilationOverflow() const;
    // The room for the compilation on the disc in the drive, in blocks: the whole capacity of a
    // blank or rewritable disc, the free blocks of one that takes another session.
    std::uint32_t RoomBlocks() const;
    const TDisc& Disc() const { return m_disc; }

    // The write window sets this while a burn or an erase runs on the selected drive: the window
    // then sends the drive nothing of its own. Setting it waits until the drive watcher has left
    // the drive; a read asked for meanwhile runs when it is cleared.
    void SetDriveInUse(bool inUse);
    bool DriveBusy() const;
    // A disc read the window asked for (a drive selection, a device message) has not come back.
    bool ReadingDisc() const { return m_reading; }
    // The worker that polls the selected drive and reads its disc.
    TDriveWatcher& DriveWatcher() const { return *m_watcher; }

    TFolder& RootFolder() { return m_root; }
    TZelBurner& Burner() { return m_burner; }
    TdmData& DataModule() { return m_data; }
    TCDGauge* Gauge() const { return m_gauge; }
    TDataViewFrame* DataView() const { return m_dataView; }
    TShellViewFrame* ShellView() const { return m_shellView; }
    QTreeWidget* DataTree() const { return m_dataTree; }
    QString SelectedShellFolder() const;
    void SelectShellFolder(const QString& path);
    // The folder of the compilation behind a tree node (nullptr when none).
    TFolder* NodeFolder(QTreeWidgetItem* node);

    // The drive and burn commands. ConnectBurnCommands (MainBurn.cpp, which sits on the write
    // windows) wires them to their menu items and buttons and burns the command line's compilation;
    // whoever makes the window calls it before the first show.
    void ConnectBurnCommands();
    void miWriteCDClick();
    void miBurnISOClick();
    // Burn ISO with `file` chosen already (a file manager's "Open with"); asks for one when empty.
    void OpenImageFile(const QString& file);
    void bnTestCDClick();
    void miBootClick();
    void miEjectClick();
    void miCloseCDClick();
    void miEraseClick();
    void miCloseSessionClick();
    void WriteCompilation();
    void WriteImageFile(const QString& given = QString());
    void EndOfWrite();
    enum class TWritten { No, Written, Verified };
    TWritten m_written = TWritten::No; // the last write from the window, until it was said
    // The Help menu (MainHelp.cpp).
    void miWriteUSClick();
    void miWWWHomePageClick();
    void miAboutClick();

    bool Busy = false;
    bool Cancelled = false;
    QDateTime BusyStart;
    QString OldName;

signals:
    // A disc read on behalf of a drive selection or a device message has been taken over.
    void DiscInfoChanged();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    // MainLayout.cpp
    void CreateActions();
    void CreateMenus();
    void CreateToolbars();
    void CreatePanels();
    void CreatePopupMenus();
    void CreateStatusBar();
    void CreateShellSide(QSplitter* explorer);
    void CreateDataSide(QSplitter* dataPanel);
    // Names the panes for screen readers and makes Tab walk the window as it is laid out, from
    // the main toolbar down to the compilation's list; again after each change of mode.
    void OrderTabs();
    QAction* NewAction(const char* name, const QString& caption, const QString& hint = {});

    // Main.cpp
    void FormCreate();
    void FormShow();
    void FormClose();
    void LoadSettings();
    void SaveSettings();
    void SelectWritingDrive();

    // MainDrive.cpp
    void FillDriveBox();
    void cbDrivesChange(int index);
    void CDDeviceChange(void* sender);
    void DeviceMessage();
    // The watcher reads the disc of the drive it watches; ReadingDisc until the answer is in.
    void AwaitDiscRead(std::uint64_t request);
    void DiscInfoRead(const TDiscReport& report);
    // Drive selections on the main thread keep the watcher off the drive; the read they asked for
    // runs when the last hold ends.
    void HoldDiscReads();
    void ReleaseDiscReads();

    // MainModes.cpp
    void SetMode(TDiscMode mode);
    void FreeModeViews();
    void PlaceModeViews(const TModeViews& views);
    void ApplyTreeMode(TDiscMode mode);
    // The compilation folders' column is never narrower than its toolbar with every button
    // shown: a narrow one hid Delete behind the toolbar's overflow button.
    void FitTreeToolbar();
    void RemoveNonAudioEntries();
    void AddSubFolders(TFolder& folder, QTreeWidgetItem* parent, QList<QTreeWidgetItem*>* topLevel,
                       QList<QTreeWidgetItem*>& expand);
    QString TreePath(QTreeWidgetItem* node) const;
    void DataTreeExpandedChange(QTreeWidgetItem* node, bool expanded);

    // MainCommandLine.cpp
    void ProcessCommandLine(bool& burnStarted);
    void ShowUsage();
    // False, after saying so, when no drive has the letter.
    bool SelectDriveLetter(const QString& letter);

    TdmData& m_data;
    TZelBurner& m_burner;
    TFolder m_root;
    bool m_aspiInitialized = false;
    QStringList m_arguments;
    bool m_shown = false;
    int m_exitCode = 0;
    std::atomic<bool> m_driveInUse{false};

    TDataViewFrame* m_dataView = nullptr;
    TShellViewFrame* m_shellView = nullptr;
    TMusicPlayerFrame* m_player = nullptr;
    QString m_lastShellFolder;

    TDisc m_disc;
    std::uint32_t m_discCapacity = 0; // sectors, read with m_disc when it is ready
    std::uint32_t m_driveCapabilities = 0;
    TDriveWatcher* m_watcher = nullptr;
    bool m_reading = false;
    std::uint64_t m_awaitedRead = 0; // the watcher's number of the read ReadingDisc waits for

    // Widgets.
    QMenu* m_fileMenu = nullptr;
    QToolBar* m_mainToolbar = nullptr;
    QToolBar* m_treeToolbar = nullptr;
    QToolBar* m_listToolbar = nullptr;
    QComboBox* m_drives = nullptr;
    QAction* m_drivesAction = nullptr;
    QComboBox* m_shellCombo = nullptr;
    QTreeView* m_shellTree = nullptr;
    QFileSystemModel* m_shellModel = nullptr;
    QWidget* m_shellPane = nullptr;
    QWidget* m_explorerLeft = nullptr;
    QSplitter* m_explorer = nullptr;
    QSplitter* m_vertical = nullptr;
    QSplitter* m_dataPanel = nullptr;
    QWidget* m_dataLeft = nullptr;
    QTreeWidget* m_dataTree = nullptr;
    TAlbumRowDelegate* m_albumDelegate = nullptr;
    QWidget* m_dataPane = nullptr;
    QWidget* m_rightDock = nullptr;
    TCDGauge* m_gauge = nullptr;
    QWidget* m_cancelPanel = nullptr;
    QLabel* m_statusLabel = nullptr;
    QActionGroup* m_modeGroup = nullptr;
    QMenu* m_treeMenu = nullptr;
    QMenu* m_shellListMenu = nullptr;
    QMenu* m_dataListMenu = nullptr;

public:
    // ---- Compilation commands (MainEdit.cpp, MainAdd.cpp, MainDrop.cpp) ----
    void miNewClick();
    void bnNewFolderClick();
    void bnDelFolderClick();
    void miRenameClick();
    void bnAddClick();
    void bnAddAllClick();
    void bnRemoveClick();
    void bnViewPicClick();
    void miSetImageAsAlbumPictureClick();
    void miDataCopyClick();
    void miDataPasteClick();
    void miFolderUpClick();
    // Adds the shell view's selected (or all) items to `target` (nullptr: the selected node).
    void AddFromShellList(QTreeWidgetItem* target, bool selectedOnly);
    // Adds local paths (folders may end in "/") as the shell list's items are added.
    void AddPaths(QTreeWidgetItem* target, const QStringList& paths);
    // Adds the shell tree's selected folders to `target`, each unless it has a node of that name.
    void AddShellTreeSelection(QTreeWidgetItem* target, const QStringList& folders);
    void AddFolderPath(QTreeWidgetItem* target, const QString& path);
    void AddFilePath(QTreeWidgetItem* target, const QString& path);
    // The 48 x 48 pictures of the albums; each album's ImageIndex is its place here.
    void RebuildAlbumImages();
    const QList<QImage>& AlbumImages() const { return m_albumImages; }
    // A drop on the compilation tree; `source` is the dragging widget when known.
    void DataTreeDragDrop(QTreeWidgetItem* target, const QMimeData* data, QObject* source);
    // The input box of Photo mode's album commands; tests may replace it. False when cancelled.
    std::function<bool(const QString& title, const QString& prompt, QString& text)> InputQuery;

private:
    void ConnectEditCommands();
    // While an add scans with the window's messages running, the commands that would replace or
    // burn the compilation under it are off; UpdateWriteState turns the burn commands on again.
    void LockForScan(bool locked);
    void ConnectModeViewCommands();
    void DataTreeEndEditItem(QTreeWidgetItem* node);
    void MoveTreeNode(QTreeWidgetItem* node, QTreeWidgetItem* target);
    TFolder* FocusedFolder();
    // Names paths that no longer exist in the status bar; nothing when there are none.
    void ShowMissing(const QStringList& missing);
    QList<QImage> m_albumImages;
    QList<QPair<QAction*, bool>> m_scanLocked; // each locked command and whether it was on
    QTreeWidgetItem* m_editNode = nullptr;
    // ---- end of the compilation commands ----

public:
    // Actions by the names of their menu items and buttons.
    QAction *miNew = nullptr, *miAudioCD = nullptr, *miPhotoCD = nullptr, *miDataCD = nullptr;
    QAction *miTestCD = nullptr, *miWriteCD = nullptr, *miExit = nullptr;
    QAction *miEject = nullptr, *miCloseCD = nullptr, *miErase = nullptr, *miBurnISO = nullptr,
            *miBoot = nullptr, *miCloseSession = nullptr;
    QAction *miWriteUS = nullptr, *miWWWHomePage = nullptr, *miAbout = nullptr;
    QAction *bnNewFolder = nullptr, *bnDelFolder = nullptr;
    QAction *bnAdd = nullptr, *bnAddAll = nullptr, *bnRemove = nullptr, *bnViewPic = nullptr;
    QAction *miDataCopy = nullptr, *miDataPaste = nullptr, *miNewFolder = nullptr, *miDelFolder = nullptr,
            *miRename = nullptr;
    QAction *miFolderUp = nullptr, *miShellAdd = nullptr, *miShellAddAll = nullptr;
    QAction *miRemove = nullptr, *miView = nullptr, *miSetImageAsAlbumPicture = nullptr;
};

// What the disc in the drive still takes, for the status bar: "CD-R with 1 session, 512.3 MB free"
// ("72:10 free" in Audio mode), for a disc whose sessions leave room for another one.
QString DiscRoomText(const TDisc& disc, bool audioMode);
bool TakesAnotherSession(const TDisc& disc);
// The link in the status bar that runs Close Session on a disc with a session left open.
inline const QString CloseSessionLink = QStringLiteral("close-session");

// The views of a mode (ModeViews.cpp).
TModeViews CreateModeViews(TDiscMode mode, QWidget* shellParent, QWidget* dataParent);

} // namespace vemor
