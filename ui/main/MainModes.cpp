// The three disc modes, the compilation tree and the two views of the current mode.

#include "audio/AudioStream.h"
#include "photo/AlbumDatabase.h"
#include "ui/main/Main.h"
#include "ui/views/AlbumRows.h"
#include "ui/views/DataView.h"
#include "ui/views/MusicPlayer.h"
#include "ui/views/ShellView.h"
#include "ui/widgets/CDGauge.h"

#include <QAction>
#include <QFileIconProvider>
#include <QHBoxLayout>
#include <QLayout>
#include <QStyle>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>

namespace vemor {

namespace {

// Every node of the tree in pre-order: the "absolute index" of a node is its place here.
void Flatten(QTreeWidgetItem* node, QList<QTreeWidgetItem*>& out) {
    // Pre-order puts every parent before all its descendants, and RebuildDataTree finds the
    // focused node again by its place in this order.
    out.append(node);
    for (int i = 0; i < node->childCount(); ++i)
        Flatten(node->child(i), out);
}

// Top-level items are taken in their order, each followed by its subtree; an empty tree gives an
// empty list.
QList<QTreeWidgetItem*> AllNodes(QTreeWidget* tree) {
    QList<QTreeWidgetItem*> nodes;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        Flatten(tree->topLevelItem(i), nodes);
    return nodes;
}

// Painting stays off while a mode is entered, and the end of every entry is the same.
class TModeEntry {
public:
    // The constructor turns painting off before FreeModeViews runs. The destructor runs when an
    // Enter*Mode method returns: it refreshes the shell view without forcing, rebuilds the tree
    // for the new mode, and only then turns painting back on, so the window is drawn once in its
    // final state.
    explicit TModeEntry(TMainForm& form) : m_form(form) { m_form.setUpdatesEnabled(false); }
    ~TModeEntry() {
        m_form.RefreshShellView(false);
        m_form.RebuildDataTree();
        m_form.setUpdatesEnabled(true);
    }
    TModeEntry(const TModeEntry&) = delete;
    TModeEntry& operator=(const TModeEntry&) = delete;

private:
    TMainForm& m_form;
};

} // namespace

// Each view saves its state before it is deleted. The pointers are nulled so nothing reaches a
// deleted view between modes. Clearing m_lastShellFolder makes the next RefreshShellView fill the
// new shell view even when the folder is unchanged.
void TMainForm::FreeModeViews() {
    if (m_shellView)
        m_shellView->SaveState();
    if (m_dataView)
        m_dataView->SaveState();
    delete m_shellView;
    delete m_dataView;
    delete m_player;
    m_shellView = nullptr;
    m_dataView = nullptr;
    m_player = nullptr;
    m_lastShellFolder.clear();
}

// Adopts the views CreateModeViews built. Any of the three may be null and is then skipped; each
// one present goes into its pane with the form's context menu and its saved state.
void TMainForm::PlaceModeViews(const TModeViews& views) {
    m_shellView = views.shellView;
    m_dataView = views.dataView;
    m_player = views.player;
    if (m_shellView) {
        m_shellView->setObjectName(QStringLiteral("ShellView"));
        m_shellPane->layout()->addWidget(m_shellView);
        m_shellView->PopupMenu = m_shellListMenu;
        m_shellView->LoadState();
        connect(m_shellView, &TShellViewFrame::FolderActivated, this,
                [this](const QString& path) { SelectShellFolder(path); });
    }
    if (m_dataView) {
        m_dataView->setObjectName(QStringLiteral("DataView"));
        m_dataPane->layout()->addWidget(m_dataView);
        m_dataView->PopupMenu = m_dataListMenu;
        // The data view asks for the node count through this callback, which walks the whole tree
        // on every call.
        m_dataView->TreeNodeCount = [this] { return static_cast<int>(AllNodes(m_dataTree).size()); };
        m_dataView->LoadState();
    }
    // Only the player's toolbar goes into the dock; the player widget itself stays hidden.
    if (m_player)
        m_rightDock->layout()->addWidget(m_player->Toolbar());
    ConnectModeViewCommands();
    OrderTabs();
}

// Data mode shows icons, allows renames by F2 or a click on a selected row, and keeps uniform row
// heights; the other modes have no icons and no edits. The delegate draws album cards only in
// Photo mode and sets its own row height in Photo and Audio modes.
void TMainForm::ApplyTreeMode(TDiscMode mode) {
    const bool data = mode == dmData;
    m_dataTree->setIconSize(data ? QSize(16, 16) : QSize(0, 0));
    m_dataTree->setEditTriggers(data ? QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked
                                     : QAbstractItemView::NoEditTriggers);
    m_dataTree->setUniformRowHeights(data);
    // Albums stand at the top level, where the card starts at the row's left edge.
    m_dataTree->setRootIsDecorated(data);
    m_albumDelegate->AlbumRows = mode == dmPhoto;
    m_albumDelegate->OwnHeight = !data;
}

// Adds each visible button's size hint plus the layout spacing, then the toolbar's and its
// layout's margins, the style's frame on both sides and the handle. The total is the left pane's
// minimum width, so no button is cut off. Example: three 24 px buttons with spacing 3, margins of
// 2 on each side, frame 1 and handle 8 give 81 + 4 + 2 + 8 = 95.
void TMainForm::FitTreeToolbar() {
    int width = 0;
    for (QAction* action : m_treeToolbar->actions())
        if (QWidget* button = m_treeToolbar->widgetForAction(action); button && action->isVisible())
            width += button->sizeHint().width() + m_treeToolbar->layout()->spacing();
    const QMargins margins = m_treeToolbar->contentsMargins() + m_treeToolbar->layout()->contentsMargins();
    // The handle and the frame the style draws around a toolbar's buttons.
    const int frame =
        2 * m_treeToolbar->style()->pixelMetric(QStyle::PM_ToolBarFrameWidth, nullptr, m_treeToolbar) +
        m_treeToolbar->style()->pixelMetric(QStyle::PM_ToolBarHandleExtent, nullptr, m_treeToolbar);
    m_dataLeft->setMinimumWidth(width + margins.left() + margins.right() + frame);
}

// The mode is stored first, because ApplyTreeMode, UpdateGaugeScale and the later rebuild all
// branch on m_data.Mode.
void TMainForm::SetMode(TDiscMode mode) {
    m_data.Mode = mode;
    (mode == dmPhoto ? miPhotoCD : mode == dmData ? miDataCD : miAudioCD)->setChecked(true);
    const bool photo = mode == dmPhoto;
    miTestCD->setVisible(photo);
    bnViewPic->setVisible(photo);
    miSetImageAsAlbumPicture->setVisible(photo);
    // The tree pane is hidden in Audio mode.
    m_dataLeft->setVisible(mode != dmAudio);
    ApplyTreeMode(mode);
    // The list toolbar's stretch is reset to 1 here; EnterAudioMode changes it once the player's
    // toolbar is placed.
    static_cast<QBoxLayout*>(m_rightDock->layout())->setStretchFactor(m_listToolbar, 1);
    UpdateGaugeScale();
    SetStatusText(QString()); // the room on the disc is told in megabytes or in minutes
}

void TMainForm::EnterDataMode() {
    // The entry's destructor runs after FitTreeToolbar, so the tree is rebuilt with the new views
    // already in place.
    TModeEntry entry(*this);
    FreeModeViews();
    SetMode(dmData);
    PlaceModeViews(CreateModeViews(dmData, m_shellPane, m_dataPane));
    bnNewFolder->setText(QStringLiteral("New Folder"));
    miNewFolder->setText(QStringLiteral("New Folder"));
    FitTreeToolbar();
}

void TMainForm::EnterPhotoMode() {
    TModeEntry entry(*this);
    FreeModeViews();
    // Photo mode starts with an empty compilation and deletes the album database file. The error
    // code takes any failure, such as a missing file, so nothing throws.
    m_root.Clear();
    std::error_code ec;
    std::filesystem::remove(AlbumDatabasePath(), ec);
    SetMode(dmPhoto);
    PlaceModeViews(CreateModeViews(dmPhoto, m_shellPane, m_dataPane));
    bnNewFolder->setText(QStringLiteral("New Albom"));
    miNewFolder->setText(QStringLiteral("New Albom"));
    FitTreeToolbar();
}

void TMainForm::EnterAudioMode() {
    TModeEntry entry(*this);
    FreeModeViews();
    SetMode(dmAudio);
    // Runs after SetMode and before the views are made, so the audio list never sees folders or
    // non-audio files.
    RemoveNonAudioEntries();
    PlaceModeViews(CreateModeViews(dmAudio, m_shellPane, m_dataPane));
    // The player's toolbar shares the dock with the list's toolbar.
    static_cast<QBoxLayout*>(m_rightDock->layout())->setStretchFactor(m_listToolbar, m_player ? 0 : 1);
    UpdateGaugeScale();
}

void TMainForm::RemoveNonAudioEntries() {
    // Walks backwards so that erasing an item does not shift the indexes still to be visited. Only
    // the root's direct entries are checked, and a folder goes whole with its contents.
    for (int i = m_root.Count() - 1; i >= 0; --i) {
        const TFileRec& entry = m_root.Item(i);
        if (entry.IsFolder() || !IsAudioFileName(entry.SourcePath))
            m_root.Items.erase(m_root.Items.begin() + i);
    }
}

// Joins node texts from the top level down to the node with backslashes. In Data mode, disc > "A"
// > "B" gives "A\B", and the disc node alone gives an empty path. In Photo mode an album node "A"
// gives "A".
QString TMainForm::TreePath(QTreeWidgetItem* node) const {
    QStringList names;
    for (QTreeWidgetItem* at = node; at; at = at->parent())
        names.prepend(at->text(0));
    if (m_data.Mode == dmData && !names.isEmpty())
        names.removeFirst(); // the disc's own node
    return names.join(QLatin1Char('\\'));
}

TFolder* TMainForm::NodeFolder(QTreeWidgetItem* node) {
    if (!node)
        return nullptr;
    // A null node gives null; otherwise the result is whatever FolderByPath finds for the path.
    return FolderByPath(m_root, TreePath(node).toStdString());
}

void TMainForm::DataTreeExpandedChange(QTreeWidgetItem* node, bool expanded) {
    // The flag is kept in the compilation so that RebuildDataTree can restore the expansion.
    if (TFolder* folder = NodeFolder(node))
        folder->Expanded = expanded ? 1 : 0;
}

// Makes nodes for folder entries only, recursing into each one before its own expansion is
// recorded. Top-level nodes go into topLevel only when parent is null. Nodes to expand are
// collected, because they can expand only once they are in the tree.
void TMainForm::AddSubFolders(TFolder& folder, QTreeWidgetItem* parent, QList<QTreeWidgetItem*>* topLevel,
                              QList<QTreeWidgetItem*>& expand) {
    // The icon is static, so it is looked up only once.
    static const QIcon folderIcon = QFileIconProvider().icon(QFileIconProvider::Folder);
    for (const auto& entry : folder.Items) {
        if (!entry->IsFolder())
            continue;
        auto* node = new QTreeWidgetItem(QStringList(QString::fromStdString(entry->Name)));
        node->setFlags(node->flags() | Qt::ItemIsEditable);
        if (m_data.Mode == dmData)
            node->setIcon(0, folderIcon);
        if (parent)
            parent->addChild(node);
        else
            topLevel->append(node);
        AddSubFolders(*entry->Folder, node, nullptr, expand);
        if (entry->Folder->Expanded)
            expand.append(node);
    }
}

void TMainForm::RebuildDataTree() {
    // The focus is remembered by its pre-order position, because clear deletes the old nodes.
    // After a rename or a removal, that position may hold a different folder.
    const QList<QTreeWidgetItem*> before = AllNodes(m_dataTree);
    const int focused = static_cast<int>(before.indexOf(m_dataTree->currentItem()));
    m_dataTree->setUpdatesEnabled(false);
    {
        // Blocking signals keeps the clear and the refill from emitting change signals while the
        // tree is half-built.
        const QSignalBlocker block(m_dataTree);
        m_dataTree->clear();
        QList<QTreeWidgetItem*> top, expand;
        if (m_data.Mode == dmData) {
            const QString label = QString::fromStdString(m_burner.IdVolume);
            // An empty volume label shows as "New".
            auto* disc = new QTreeWidgetItem(QStringList(label.isEmpty() ? QStringLiteral("New") : label));
            disc->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Drive));
            disc->setFlags(disc->flags() | Qt::ItemIsEditable); // a slow click renames the label too
            AddSubFolders(m_root, disc, nullptr, expand);
            top.append(disc);
        } else {
            AddSubFolders(m_root, nullptr, &top, expand);
        }
        m_dataTree->addTopLevelItems(top);
        // A node expands only once it is in the tree.
        for (QTreeWidgetItem* node : expand)
            node->setExpanded(true);
        // The disc node is expanded whatever its stored state.
        if (m_data.Mode == dmData && !top.isEmpty())
            top.first()->setExpanded(true);
        const QList<QTreeWidgetItem*> after = AllNodes(m_dataTree);
        // Focus returns to the same pre-order position if it still exists, else goes to the first
        // node, else to none. With focus at 5 and only 4 nodes after the rebuild, the first node
        // gets focus.
        QTreeWidgetItem* focus = focused >= 0 && focused < after.size() ? after[focused]
                                 : after.isEmpty()                      ? nullptr
                                                                        : after.first();
        m_dataTree->setCurrentItem(focus);
        if (focus)
            m_dataTree->scrollToItem(focus);
    }
    m_dataTree->setUpdatesEnabled(true);
    UpdateWriteState();
    ShowCurrentFolder();
    // In Audio mode, ShowCurrentFolder has just filled the track list, which measures the lengths,
    // so the gauge is updated again.
    if (m_data.Mode == dmAudio)
        UpdateWriteState(); // the track list has measured the lengths the gauge adds up
    if (m_dataView)
        m_dataView->UpdateView();
}

void TMainForm::ShowCurrentFolder() {
    // Returns early when no data view exists, as between FreeModeViews and PlaceModeViews.
    if (!m_dataView)
        return;
    // An audio disc is one list of tracks: its view shows the root, with the tree hidden.
    m_dataView->ShowFolder(m_data.Mode == dmAudio ? &m_root : NodeFolder(m_dataTree->currentItem()));
}

void TMainForm::RefreshShellView(bool force) {
    const QString folder = SelectedShellFolder();
    // Does nothing without a shell view or a selected folder. Unless forced, an unchanged folder
    // is not loaded again.
    if (!m_shellView || folder.isEmpty() || (folder == m_lastShellFolder && !force))
        return;
    m_lastShellFolder = folder;
    m_shellView->ShowFolder(folder);
}

} // namespace vemor
