// The main window's widgets: menus, toolbars, the explorer and compilation panels, the gauge and
// the status bar. Sizes are the design sizes at 96 dpi.

#include "ui/main/Main.h"
#include "ui/main/Places.h"
#include "ui/views/AlbumRows.h"
#include "ui/views/DataView.h"
#include "ui/views/ShellView.h"
#include "ui/widgets/CDGauge.h"
#include "ui/widgets/DropTargets.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStorageInfo>
#include <QStyle>
#include <QToolBar>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace vemor {

namespace {

// Prefers the desktop theme's icon of that name and falls back to the style's standard pixmap when
// the theme has none.
QIcon ThemeIcon(const char* name, QStyle::StandardPixmap fallback) {
    return QIcon::fromTheme(QString::fromLatin1(name), QApplication::style()->standardIcon(fallback));
}

// Makes a named container with a vertical layout that has no margins or spacing; callers add
// children through its layout().
QWidget* Column(QWidget* parent, const char* name) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromLatin1(name));
    auto* layout = new QVBoxLayout(w);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return w;
}

// A toolbar's buttons take no focus of their own; these are reached by Tab like any button.
void MakeReachable(QToolBar* toolbar) {
    // Only buttons that already exist for the toolbar's actions are changed.
    for (QAction* action : toolbar->actions())
        if (QWidget* button = toolbar->widgetForAction(action))
            button->setFocusPolicy(Qt::TabFocus);
    // The button that opens what a narrow toolbar cannot show.
    if (auto* more = toolbar->findChild<QWidget*>(QStringLiteral("qt_toolbar_ext_button")))
        more->setAccessibleName(QStringLiteral("More commands"));
}

} // namespace

// The window owns the action. Without a hint, QAction's tooltip falls back to its text with the
// mnemonic ampersand removed.
QAction* TMainForm::NewAction(const char* name, const QString& caption, const QString& hint) {
    auto* action = new QAction(caption, this);
    action->setObjectName(QString::fromLatin1(name));
    if (!hint.isEmpty())
        action->setToolTip(hint);
    return action;
}

// The actions made here are used by CreateMenus, CreateToolbars and CreateDataSide, so this must
// run first.
void TMainForm::CreateActions() {
    miNew = NewAction("miNew", QStringLiteral("&New Project"));
    miAudioCD = NewAction("miAudioCD", QStringLiteral("&Audio CD"));
    miPhotoCD = NewAction("miPhotoCD", QStringLiteral("&Photo CD"));
    miDataCD = NewAction("miDataCD", QStringLiteral("&Data CD"));
    miTestCD = NewAction("miTestCD", QStringLiteral("&Test CD"));
    miWriteCD = NewAction("miWriteCD", QStringLiteral("&Write CD"), QStringLiteral("Burn CD"));
    miExit = NewAction("miExit", QStringLiteral("E&xit"));
    miEject = NewAction("miEject", QStringLiteral("&Eject"));
    miCloseCD = NewAction("miCloseCD", QStringLiteral("&Close CD-Rom Drive"));
    miErase = NewAction("miErase", QStringLiteral("E&rase Disc"));
    miCloseSession = NewAction("miCloseSession", QStringLiteral("Close &Session"),
                               QStringLiteral("Close the session an interrupted burn left open"));
    miBurnISO = NewAction("miBurnISO", QStringLiteral("&Burn ISO image..."));
    miBoot = NewAction("miBoot", QStringLiteral("B&ootable Disc"));
    miWriteUS = NewAction("miWriteUS", QStringLiteral("Send &Feedback"));
    miWWWHomePage = NewAction("miWWWHomePage", QStringLiteral("&WWW Home Page"));
    miAbout = NewAction("miAbout", QStringLiteral("&About"));

    miDataCD->setIcon(ThemeIcon("drive-optical", QStyle::SP_DriveCDIcon));
    miPhotoCD->setIcon(ThemeIcon("image-x-generic", QStyle::SP_FileDialogContentsView));
    miAudioCD->setIcon(ThemeIcon("audio-x-generic", QStyle::SP_MediaVolume));
    miWriteCD->setIcon(ThemeIcon("media-record", QStyle::SP_DialogSaveButton));
    miTestCD->setIcon(ThemeIcon("system-run", QStyle::SP_MediaPlay));
    miEject->setIcon(ThemeIcon("media-eject", QStyle::SP_ArrowUp));
    miExit->setShortcut(QKeySequence::Quit);
    // The main commands have keys of their own, shown in the menus and the buttons' tips.
    miNew->setShortcut(QKeySequence::New);
    miDataCD->setShortcut(QKeySequence(QStringLiteral("Ctrl+1")));
    miPhotoCD->setShortcut(QKeySequence(QStringLiteral("Ctrl+2")));
    miAudioCD->setShortcut(QKeySequence(QStringLiteral("Ctrl+3")));
    miWriteCD->setShortcut(QKeySequence(QStringLiteral("Ctrl+B")));
    miErase->setShortcut(QKeySequence(QStringLiteral("Ctrl+E")));
    miEject->setShortcut(QKeySequence(QStringLiteral("Ctrl+J")));

    // In the exclusive group, checking one mode unchecks the other two.
    m_modeGroup = new QActionGroup(this);
    m_modeGroup->setExclusive(true);
    for (QAction* mode : {miAudioCD, miPhotoCD, miDataCD}) {
        mode->setCheckable(true);
        m_modeGroup->addAction(mode);
    }

    bnNewFolder = NewAction("bnNewFolder", QStringLiteral("New Folder"));
    bnDelFolder = NewAction("bnDelFolder", QStringLiteral("Delete"));
    bnAdd = NewAction("bnAdd", QStringLiteral("Add"), QStringLiteral("Add pictures"));
    bnAddAll = NewAction("bnAddAll", QStringLiteral("Add All"));
    bnRemove = NewAction("bnRemove", QStringLiteral("Remove"), QStringLiteral("Delete selected pictures"));
    bnViewPic = NewAction("bnViewPic", QStringLiteral("View"), QStringLiteral("View pictures"));
    bnNewFolder->setIcon(ThemeIcon("folder-new", QStyle::SP_FileDialogNewFolder));
    bnDelFolder->setIcon(ThemeIcon("edit-delete", QStyle::SP_TrashIcon));
    bnAdd->setIcon(ThemeIcon("list-add", QStyle::SP_ArrowDown));
    bnAddAll->setIcon(ThemeIcon("go-bottom", QStyle::SP_ArrowDown));
    bnRemove->setIcon(ThemeIcon("list-remove", QStyle::SP_DialogDiscardButton));
    bnViewPic->setIcon(ThemeIcon("zoom-in", QStyle::SP_FileDialogContentsView));
    bnAdd->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    bnRemove->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+R")));

    // A button's tip names its key, as the menus do.
    for (QAction* action : {miDataCD, miPhotoCD, miAudioCD, miWriteCD, miEject, bnAdd, bnRemove})
        action->setToolTip(QStringLiteral("%1 (%2)").arg(
            action->toolTip(), action->shortcut().toString(QKeySequence::NativeText)));
}

// Only the main commands go in the menu bar; the pop-up menus' actions come from CreatePopupMenus.
void TMainForm::CreateMenus() {
    QMenuBar* bar = menuBar();
    bar->setObjectName(QStringLiteral("MainMenu"));
    m_fileMenu = bar->addMenu(QStringLiteral("&File"));
    m_fileMenu->setObjectName(QStringLiteral("mnFile"));
    m_fileMenu->addActions({miNew, miAudioCD, miPhotoCD, miDataCD, miTestCD, miWriteCD});
    m_fileMenu->addSeparator();
    m_fileMenu->addAction(miExit);
    QMenu* cd = bar->addMenu(QStringLiteral("&CD"));
    cd->setObjectName(QStringLiteral("mnCD"));
    cd->addActions({miEject, miCloseCD, miErase, miCloseSession, miBurnISO, miBoot});
    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    help->setObjectName(QStringLiteral("mnHelp"));
    help->addActions({miWriteUS, miWWWHomePage, miAbout});
}

void TMainForm::CreateToolbars() {
    m_mainToolbar = addToolBar(QStringLiteral("Main"));
    m_mainToolbar->setObjectName(QStringLiteral("MainToolbar"));
    m_mainToolbar->setMovable(false);
    m_mainToolbar->setIconSize({24, 24});
    m_mainToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_mainToolbar->addActions({miDataCD, miPhotoCD, miAudioCD, miWriteCD, miTestCD});
    // The drive list starts hidden. A widget in a toolbar is shown or hidden through its action,
    // so m_drivesAction is kept for that.
    m_drives = new QComboBox(m_mainToolbar);
    m_drives->setObjectName(QStringLiteral("cbDrives"));
    m_drives->setEditable(false);
    m_drives->setFixedWidth(200);
    m_drivesAction = m_mainToolbar->addWidget(m_drives);
    m_drivesAction->setVisible(false);
    m_mainToolbar->addAction(miEject);
}

// Each combo item carries its folder path as item data, and choosing one sends that path to
// SelectShellFolder.
void TMainForm::CreateShellSide(QSplitter* explorer) {
    m_explorerLeft = Column(explorer, "pnExplorerLeft");
    m_shellCombo = new QComboBox(m_explorerLeft);
    m_shellCombo->setObjectName(QStringLiteral("cbShell"));
    // A volume with a long name does not widen the shell side.
    m_shellCombo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_shellCombo->setMinimumContentsLength(8);
    const QString home = QDir::homePath();
    m_shellCombo->addItem(QStringLiteral("Home"), home);
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    // Desktop is left out when there is none, when it is the home folder itself, or when it does
    // not exist.
    if (!desktop.isEmpty() && desktop != home && QDir(desktop).exists())
        m_shellCombo->addItem(QStringLiteral("Desktop"), desktop);
    m_shellCombo->addItem(QStringLiteral("/"), QStringLiteral("/"));
    // Only mounted volumes that IsOfferedVolume accepts and whose root is a directory are listed.
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes())
        if (IsOfferedVolume(volume.rootPath(), volume.fileSystemType(), volume.isValid()) &&
            QFileInfo(volume.rootPath()).isDir()) // a file mounted over a file is no place
            m_shellCombo->addItem(volume.displayName(), volume.rootPath());
    connect(m_shellCombo, &QComboBox::activated, this,
            [this](int index) { SelectShellFolder(m_shellCombo->itemData(index).toString()); });

    m_shellModel = new TShellTreeModel(this);
    // The tree lists folders and drives only. Files belong to the shell view pane.
    m_shellModel->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_shellModel->setRootPath(QStringLiteral("/"));
    m_shellTree = new QTreeView(m_explorerLeft);
    m_shellTree->setObjectName(QStringLiteral("ShellTree"));
    m_shellTree->setModel(m_shellModel);
    m_shellTree->setHeaderHidden(true);
    // Every column after the name, such as size and date, is hidden.
    for (int column = 1; column < m_shellModel->columnCount(); ++column)
        m_shellTree->hideColumn(column);
    m_shellTree->setDragEnabled(true);
    m_shellTree->setDragDropMode(QAbstractItemView::DragOnly);
    m_explorerLeft->layout()->addWidget(m_shellCombo);
    m_explorerLeft->layout()->addWidget(m_shellTree);
    // The selection model exists only after setModel, so this connection has to follow it.
    connect(m_shellTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { RefreshShellView(false); });

    // The drives folder: "/" with the mount points below it, open from the start.
    m_shellTree->expand(m_shellModel->index(QStringLiteral("/")));
    // The shell pane is an empty column here; the shell view is placed into it elsewhere.
    m_shellPane = Column(explorer, "pnShellView");
    explorer->addWidget(m_explorerLeft);
    explorer->addWidget(m_shellPane);
    explorer->setHandleWidth(8);
    explorer->setStretchFactor(1, 1);
    // With stretch factor 1 the pane, not the folder tree, takes any width beyond 185 and 480.
    explorer->setSizes({185, 480});
}

void TMainForm::CreateDataSide(QSplitter* dataPanel) {
    m_dataLeft = Column(dataPanel, "pnDataLeft");
    m_treeToolbar = new QToolBar(m_dataLeft);
    m_treeToolbar->setObjectName(QStringLiteral("TreeToolbar"));
    m_treeToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_treeToolbar->setIconSize({16, 16});
    m_treeToolbar->addActions({bnNewFolder, bnDelFolder});
    m_dataTree = new TCompilationTree(m_dataLeft);
    m_dataTree->setObjectName(QStringLiteral("DataTree"));
    m_dataTree->setHeaderHidden(true);
    m_dataTree->setDragEnabled(true);
    m_dataTree->setAcceptDrops(true);
    m_dataTree->setContextMenuPolicy(Qt::CustomContextMenu);
    // The delegate reads the compilation through Root to draw album rows, so it needs m_root.
    m_albumDelegate = new TAlbumRowDelegate(m_dataTree);
    m_albumDelegate->Root = &m_root;
    m_dataTree->setItemDelegate(m_albumDelegate);
    m_dataLeft->layout()->addWidget(m_treeToolbar);
    m_dataLeft->layout()->addWidget(m_dataTree);
    connect(m_dataTree, &QTreeWidget::currentItemChanged, this, [this] { ShowCurrentFolder(); });
    connect(m_dataTree, &QTreeWidget::itemExpanded, this,
            [this](QTreeWidgetItem* node) { DataTreeExpandedChange(node, true); });
    connect(m_dataTree, &QTreeWidget::itemCollapsed, this,
            [this](QTreeWidgetItem* node) { DataTreeExpandedChange(node, false); });

    // The right side stacks the list toolbar dock above the list pane, and the pane takes the
    // spare height.
    auto* right = Column(dataPanel, "pnDataRight");
    m_rightDock = new QWidget(right);
    m_rightDock->setObjectName(QStringLiteral("RightDock"));
    auto* dock = new QHBoxLayout(m_rightDock);
    dock->setContentsMargins(0, 0, 0, 0);
    m_listToolbar = new QToolBar(m_rightDock);
    m_listToolbar->setObjectName(QStringLiteral("ListToolbar"));
    m_listToolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_listToolbar->addActions({bnAdd, bnAddAll, bnRemove, bnViewPic});
    dock->addWidget(m_listToolbar, 1);
    m_dataPane = Column(right, "pnDataView");
    // The list keeps room for a few rows when the window is short: the explorer above gives way.
    m_dataPane->setMinimumHeight(150);
    auto* rightLayout = static_cast<QVBoxLayout*>(right->layout());
    rightLayout->addWidget(m_rightDock);
    rightLayout->addWidget(m_dataPane, 1);

    dataPanel->addWidget(m_dataLeft);
    dataPanel->addWidget(right);
    dataPanel->setHandleWidth(7);
    // The list side cannot be collapsed by dragging, but the folder side can.
    dataPanel->setCollapsible(1, false);
    dataPanel->setStretchFactor(1, 1);
    dataPanel->setSizes({185, 480});
}

// The explorer sits above the compilation in one vertical splitter. The accessible names are set
// after both sides exist; m_drives and m_mainToolbar need CreateToolbars to have run earlier.
void TMainForm::CreatePanels() {
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("pnClient"));
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(4, 4, 4, 0);
    layout->setSpacing(0);
    m_vertical = new QSplitter(Qt::Vertical, central);
    m_vertical->setObjectName(QStringLiteral("spVertical"));
    m_vertical->setHandleWidth(8);
    m_explorer = new QSplitter(Qt::Horizontal, m_vertical);
    m_explorer->setObjectName(QStringLiteral("pnExplorer"));
    m_dataPanel = new QSplitter(Qt::Horizontal, m_vertical);
    m_dataPanel->setObjectName(QStringLiteral("pnData"));
    CreateShellSide(m_explorer);
    CreateDataSide(m_dataPanel);
    m_shellCombo->setAccessibleName(QStringLiteral("Location"));
    m_shellTree->setAccessibleName(QStringLiteral("Folders"));
    m_dataTree->setAccessibleName(QStringLiteral("Compilation folders"));
    m_drives->setAccessibleName(QStringLiteral("Drive"));
    m_mainToolbar->setAccessibleName(QStringLiteral("Main toolbar"));
    m_treeToolbar->setAccessibleName(QStringLiteral("Compilation folder toolbar"));
    m_listToolbar->setAccessibleName(QStringLiteral("Compilation toolbar"));
    m_vertical->addWidget(m_explorer);
    m_vertical->addWidget(m_dataPanel);
    m_vertical->setStretchFactor(1, 1);
    m_vertical->setSizes({250, 200});
    layout->addWidget(m_vertical, 1);

    m_gauge = new TCDGauge(central);
    m_gauge->setObjectName(QStringLiteral("CDGauge"));
    // Taller than the 32 pixels the window once gave it, which left 6 pixels of bar: the bar
    // holds at least 16 pixels of colour and the figures written on it.
    m_gauge->setFixedHeight(m_gauge->sizeHint().height());
    m_gauge->LoadPreset(0);
    layout->addWidget(m_gauge);
    setCentralWidget(central);
}

// The views may not exist yet, so nameView skips null ones. A focusable child that already has a
// name keeps it.
void TMainForm::OrderTabs() {
    // A view is a frame around its list; the list, which takes the focus, carries the name.
    const auto nameView = [](QWidget* view, const QString& name) {
        if (!view)
            return;
        view->setAccessibleName(name);
        for (QWidget* control : view->findChildren<QWidget*>())
            if ((control->focusPolicy() & Qt::TabFocus) && control->accessibleName().isEmpty())
                control->setAccessibleName(name);
    };
    nameView(m_shellView, QStringLiteral("Files in the folder"));
    nameView(m_dataView, QStringLiteral("Compilation contents"));
    for (QToolBar* toolbar : findChildren<QToolBar*>())
        MakeReachable(toolbar);
    // The regions in the order the eye reads them; within a region, the order its controls were
    // made in, which is their order on the screen.
    QWidget* previous = nullptr;
    for (QWidget* region : {static_cast<QWidget*>(m_mainToolbar), m_explorerLeft, m_shellPane, m_dataLeft,
                            m_rightDock, m_dataPane}) {
        for (QWidget* control : region->findChildren<QWidget*>()) {
            // Widgets in other windows, widgets that take no Tab focus and widgets that forward
            // focus to a proxy are left out of the chain.
            if (control->window() != this || !(control->focusPolicy() & Qt::TabFocus) ||
                control->focusProxy() != nullptr)
                continue;
            // Each kept widget is chained after the one before, across regions as well.
            if (previous)
                setTabOrder(previous, control);
            previous = control;
        }
    }
}

// This uses m_dataTree, so it must run after CreatePanels. ConnectEditCommands needs these
// actions.
void TMainForm::CreatePopupMenus() {
    miDataCopy = NewAction("miDataCopy", QStringLiteral("Copy"));
    miDataCopy->setShortcut(QKeySequence(QStringLiteral("Ctrl+C")));
    miDataPaste = NewAction("miDataPaste", QStringLiteral("Paste"));
    miDataPaste->setShortcut(QKeySequence(QStringLiteral("Ctrl+V")));
    miNewFolder = NewAction("miNewFolder", QStringLiteral("New Folder"));
    miNewFolder->setShortcut(QKeySequence(QStringLiteral("Ctrl+Ins")));
    miDelFolder = NewAction("miDelFolder", QStringLiteral("Delete Folder"));
    miDelFolder->setShortcut(QKeySequence(QStringLiteral("Ctrl+Del")));
    miRename = NewAction("miRename", QStringLiteral("Rename"));
    miRename->setShortcut(QKeySequence(Qt::Key_F2));
    m_treeMenu = new QMenu(this);
    m_treeMenu->setObjectName(QStringLiteral("pmDataTree"));
    m_treeMenu->addActions({miDataCopy, miDataPaste, miNewFolder, miDelFolder, miRename});
    connect(m_dataTree, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { m_treeMenu->popup(m_dataTree->viewport()->mapToGlobal(at)); });

    miFolderUp = NewAction("miFolderUp", QStringLiteral("FolderUp"));
    miFolderUp->setShortcut(QKeySequence(Qt::Key_Backspace));
    miShellAdd = NewAction("miShellAdd", QStringLiteral("Add"));
    miShellAdd->setShortcut(QKeySequence(Qt::Key_Insert));
    miShellAddAll = NewAction("miShellAddAll", QStringLiteral("Add All"));
    m_shellListMenu = new QMenu(this);
    m_shellListMenu->setObjectName(QStringLiteral("pmShellList"));
    m_shellListMenu->addActions({miFolderUp, miShellAdd, miShellAddAll});

    miRemove = NewAction("miRemove", QStringLiteral("Remove"));
    // Delete and Return are bare keys. OnShortcut limits them to the list pane so they do not act
    // in text fields elsewhere.
    miRemove->setShortcut(QKeySequence(Qt::Key_Delete));
    miView = NewAction("miView", QStringLiteral("View"));
    miView->setShortcut(QKeySequence(Qt::Key_Return));
    miSetImageAsAlbumPicture =
        NewAction("miSetImageAsAlbumPicture", QStringLiteral("Set Image as Album picture"));
    m_dataListMenu = new QMenu(this);
    m_dataListMenu->setObjectName(QStringLiteral("pmDataList"));
    m_dataListMenu->addActions({miRemove, miView, miSetImageAsAlbumPicture});
}

void TMainForm::CreateStatusBar() {
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("StatusBar"));
    // The cancel link only sets Cancelled. The panel stays hidden at a fixed 50 pixels until
    // shown.
    m_cancelPanel = new QWidget(bar);
    m_cancelPanel->setObjectName(QStringLiteral("pnCancel"));
    m_cancelPanel->setFixedWidth(50);
    auto* layout = new QHBoxLayout(m_cancelPanel);
    layout->setContentsMargins(2, 0, 2, 0);
    auto* cancel =
        new QLabel(QStringLiteral("<a href=\"cancel\" style=\"color:red\">Cancel</a>"), m_cancelPanel);
    cancel->setObjectName(QStringLiteral("bnCancel"));
    cancel->setTextFormat(Qt::RichText);
    connect(cancel, &QLabel::linkActivated, this, [this] { Cancelled = true; });
    layout->addWidget(cancel);
    bar->addWidget(m_cancelPanel);
    m_cancelPanel->hide();
    m_statusLabel = new QLabel(bar);
    m_statusLabel->setObjectName(QStringLiteral("lbDiscStatus"));
    // The link is for the mouse; from the keyboard the CD menu the text names runs the same command,
    // and the label stays out of the Tab order.
    m_statusLabel->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(m_statusLabel, &QLabel::linkActivated, this, [this](const QString& link) {
        // Any link other than CloseSessionLink is ignored.
        if (link == CloseSessionLink)
            miCloseSession->trigger();
    });
    bar->addWidget(m_statusLabel, 1);
}

} // namespace vemor
