// The compilation commands of the main window: new project, folders and albums, rename, remove,
// view, the album picture, the clipboard and the shell list's way up.

#include "photo/AlbumDatabase.h"
#include "ui/main/Main.h"
#include "ui/main/WindowScan.h"
#include "ui/views/AudioDataView.h"
#include "ui/views/Clipboard.h"
#include "ui/views/DataView.h"
#include "ui/views/ImageView.h"
#include "ui/views/ShellView.h"
#include "ui/widgets/DropTargets.h"

#include <QAction>
#include <QApplication>
#include <QFileIconProvider>
#include <QFileSystemModel>
#include <QImageReader>
#include <QInputDialog>
#include <QSplitter>
#include <QTreeView>
#include <QTreeWidget>
#include <algorithm>
#include <filesystem>

namespace vemor {

namespace {

// Shows a modal text prompt filled with the current value of text. On OK it writes the edited
// value back and returns true. On Cancel or close it leaves text as it was and returns false.
bool AskText(QWidget* parent, const QString& title, const QString& prompt, QString& text) {
    QInputDialog box(parent);
    box.setObjectName(QStringLiteral("InputQuery"));
    box.setWindowTitle(title);
    box.setLabelText(prompt);
    box.setTextValue(text);
    if (box.exec() != QDialog::Accepted)
        return false;
    text = box.textValue();
    return true;
}

// Adding each action to owner is what registers its shortcut, since a pop-up menu registers none
// while it is closed. The WidgetWithChildrenShortcut context limits the key to when focus is
// inside owner, so keys like Delete or Return do not fire across the whole window.
void OnShortcut(QWidget* owner, std::initializer_list<QAction*> actions) {
    for (QAction* action : actions) {
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        owner->addAction(action);
    }
}

} // namespace

void TMainForm::ConnectEditCommands() {
    // InputQuery is the member callable the album dialogs below go through; here it is bound to
    // AskText with the main window as the dialog's parent.
    InputQuery = [this](const QString& title, const QString& prompt, QString& text) {
        return AskText(this, title, prompt, text);
    };
    // A toolbar button and its menu twin are wired to the same slot, so both run one code path.
    const auto on = [this](QAction* action, void (TMainForm::*handler)()) {
        connect(action, &QAction::triggered, this, handler);
    };
    on(miNew, &TMainForm::miNewClick);
    on(bnNewFolder, &TMainForm::bnNewFolderClick);
    on(miNewFolder, &TMainForm::bnNewFolderClick);
    on(bnDelFolder, &TMainForm::bnDelFolderClick);
    on(miDelFolder, &TMainForm::bnDelFolderClick);
    on(miRename, &TMainForm::miRenameClick);
    on(bnAdd, &TMainForm::bnAddClick);
    on(miShellAdd, &TMainForm::bnAddClick);
    on(bnAddAll, &TMainForm::bnAddAllClick);
    on(miShellAddAll, &TMainForm::bnAddAllClick);
    on(bnRemove, &TMainForm::bnRemoveClick);
    on(miRemove, &TMainForm::bnRemoveClick);
    on(bnViewPic, &TMainForm::bnViewPicClick);
    on(miView, &TMainForm::bnViewPicClick);
    on(miSetImageAsAlbumPicture, &TMainForm::miSetImageAsAlbumPictureClick);
    on(miDataCopy, &TMainForm::miDataCopyClick);
    on(miDataPaste, &TMainForm::miDataPasteClick);
    on(miFolderUp, &TMainForm::miFolderUpClick);
    // The pop-up menus' shortcuts work where their menus belong.
    OnShortcut(m_dataLeft, {miNewFolder, miDelFolder, miRename});
    // Copy and Paste are active anywhere in the compilation splitter, Remove and View only in the
    // list pane, and Up and Add only in the shell list pane.
    OnShortcut(m_dataPanel, {miDataCopy, miDataPaste});
    OnShortcut(m_dataPane, {miRemove, miView});
    OnShortcut(m_shellPane, {miFolderUp, miShellAdd});

    // The static_cast relies on m_dataTree having been created as a TCompilationTree, which
    // CreateDataSide does; the callbacks below exist only on that class.
    auto* tree = static_cast<TCompilationTree*>(m_dataTree);
    tree->OnDrop = [this](QTreeWidgetItem* target, const QMimeData* data, QObject* source) {
        DataTreeDragDrop(target, data, source);
    };
    // The name before an inline edit is kept so that DataTreeEndEditItem can tell the parent
    // folder which entry to rename.
    tree->OnEditStart = [this](QTreeWidgetItem* node) { OldName = node->text(0); };
    tree->OnEditEnd = [this](QTreeWidgetItem* node) { DataTreeEndEditItem(node); };
}

// Does nothing while a burn or scan holds Busy. Otherwise it empties the compilation, restores the
// default audio gap and deletes the album database file before the tree and write state are
// refreshed.
void TMainForm::miNewClick() {
    if (Busy)
        return;
    m_root.Clear();
    // A new project starts without the last disc's label.
    m_burner.IdVolume.clear();
    m_data.AudioGapFrames = PauseFrames;
    std::error_code ec;
    // The error_code overload keeps a missing or locked database file from throwing; the result is
    // ignored.
    std::filesystem::remove(AlbumDatabasePath(), ec);
    RebuildDataTree();
    UpdateWriteState();
}

// In audio mode the root folder is always returned. Otherwise the folder is looked up from the
// current tree node's path, and the result is null when that lookup finds nothing.
TFolder* TMainForm::FocusedFolder() {
    if (m_data.Mode == dmAudio)
        return &m_root; // one list of tracks; the tree is hidden
    return FolderByPath(m_root, TreePath(m_dataTree->currentItem()).toStdString());
}

void TMainForm::bnNewFolderClick() {
    if (Busy)
        return;
    // Albums are top-level folders. After the rebuild, the first top-level row whose text equals
    // the new name is made current. Cancelling the prompt adds nothing.
    if (m_data.Mode == dmPhoto) {
        QString name;
        if (!InputQuery(QStringLiteral("New Album"), QStringLiteral("Album Name:"), name))
            return;
        m_root.AddFolder(name.toStdString());
        RebuildDataTree();
        for (int i = 0; i < m_dataTree->topLevelItemCount(); ++i)
            if (m_dataTree->topLevelItem(i)->text(0) == name) {
                m_dataTree->setCurrentItem(m_dataTree->topLevelItem(i));
                break;
            }
        return;
    }
    QTreeWidgetItem* parent = m_dataTree->currentItem();
    // With no current node the first top-level node, the disc, becomes the parent. An empty tree
    // adds nothing.
    if (!parent)
        parent = m_dataTree->topLevelItem(0);
    if (!parent)
        return;
    const auto hasChild = [parent](const QString& text) {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == text)
                return true;
        return false;
    };
    // The name is picked from New, New1, New2 and so on. With n children at most n+1 names are
    // tried, so a free one is always found. Example: children New and New1 make i=1 give New1,
    // which is taken, and i=2 give New2, which is free.
    QString name = QStringLiteral("New");
    for (int i = 1; hasChild(name) && i <= parent->childCount(); ++i)
        name = QStringLiteral("New%1").arg(i);
    auto* node = new QTreeWidgetItem(parent, QStringList(name));
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    node->setIcon(0, QFileIconProvider().icon(QFileIconProvider::Folder));
    parent->setExpanded(true);
    m_dataTree->clearSelection();
    m_dataTree->setCurrentItem(node);
    m_dataTree->scrollToItem(node);
    ShowCurrentFolder();
    // The new node goes straight into inline editing, whose result arrives through OnEditEnd.
    miRenameClick();
}

void TMainForm::bnDelFolderClick() {
    if (Busy)
        return;
    if (QTreeWidgetItem* node = m_dataTree->currentItem()) {
        // The entry is deleted by its displayed name from the folder at its parent's path. With no
        // current node only the refresh runs.
        if (TFolder* folder = FolderByPath(m_root, TreePath(node->parent()).toStdString()))
            folder->Delete(node->text(0).toStdString());
    }
    UpdateWriteState();
    RebuildDataTree();
}

void TMainForm::miRenameClick() {
    QTreeWidgetItem* node = m_dataTree->currentItem();
    if (!node || Busy)
        return;
    // Photo albums are renamed through a dialog and the node's text is changed in place without a
    // rebuild. In other modes the inline editor is opened, and the outcome is handled by
    // DataTreeEndEditItem.
    if (m_data.Mode == dmPhoto) {
        QString name = node->text(0);
        if (!InputQuery(QStringLiteral("Rename Album"), QStringLiteral("Album Name: "), name))
            return;
        m_root.Rename(node->text(0).toStdString(), name.toStdString());
        node->setText(0, name);
        ShowCurrentFolder();
        return;
    }
    OldName = node->text(0);
    node->setFlags(node->flags() | Qt::ItemIsEditable);
    m_dataTree->editItem(node);
}

void TMainForm::DataTreeEndEditItem(QTreeWidgetItem* node) {
    const QString name = node->text(0);
    // A child node renames OldName in its parent folder. The top node in data mode sets the volume
    // label. A top node in other modes stores nothing.
    if (node->parent()) {
        if (TFolder* folder = FolderByPath(m_root, TreePath(node->parent()).toStdString()))
            folder->Rename(OldName.toStdString(), name.toStdString());
    } else if (m_data.Mode == dmData) {
        m_burner.IdVolume = name.toStdString(); // the top node is the disc and carries its label
    }
    UpdateWriteState();
    ShowCurrentFolder();
}

void TMainForm::bnAddClick() {
    AddFromShellList(nullptr, true);
}

void TMainForm::bnAddAllClick() {
    AddFromShellList(nullptr, false);
}

void TMainForm::bnRemoveClick() {
    TFolder* folder = FocusedFolder();
    if (!folder || !m_dataView || Busy)
        return;
    // The picture state is taken before removal and compared with the entries left afterwards.
    // Example: an album whose picture is a.jpg, with b.jpg beside it, loses a.jpg and gets b.jpg
    // as its picture; an album left empty gets an empty path.
    const bool hadPicture = !folder->PicturePath.empty();
    m_dataView->RemoveSelected(*folder);
    const bool pictureKept =
        std::any_of(folder->Items.begin(), folder->Items.end(),
                    [folder](const auto& entry) { return entry->SourcePath == folder->PicturePath; });
    if (hadPicture && !pictureKept) {
        // The album's picture went with its file: the first entry left takes its place.
        folder->SetPicture(folder->Count() > 0 ? folder->Item(0).SourcePath : std::string());
        RebuildAlbumImages();
    }
    UpdateWriteState();
    RebuildDataTree();
}

void TMainForm::bnViewPicClick() {
    if (!m_dataView)
        return;
    const int index = m_dataView->SelectedIndex();
    TFolder* folder = FocusedFolder();
    // The selected index is checked against the folder, because the view's selection and the
    // folder can disagree.
    if (index < 0 || !folder || index >= folder->Count())
        return;
    // View (Return) does what the entry is for: a track plays, a picture opens in the preview,
    // anything else has nothing to show.
    if (m_data.Mode == dmAudio) {
        if (auto* tracks = qobject_cast<TAudioDataViewFrame*>(m_dataView))
            tracks->DataViewDblClick();
        return;
    }
    const TFileRec& entry = folder->Item(index);
    // Folders are skipped, and so are files for which QImageReader recognises no image format.
    if (entry.Folder || QImageReader::imageFormat(QString::fromStdString(entry.SourcePath)).isEmpty())
        return;
    ShowPreview(folder, index, this);
}

void TMainForm::miSetImageAsAlbumPictureClick() {
    TFolder* folder = FocusedFolder();
    if (!folder || !m_dataView)
        return;
    const int index = m_dataView->SelectedIndex();
    if (index < 0 || index >= folder->Count())
        return;
    folder->SetPicture(folder->Item(index).SourcePath);
    // The picture is added only when SetPicture produced one; its position in m_albumImages
    // becomes the folder's ImageIndex.
    if (folder->Picture) {
        folder->ImageIndex = static_cast<int>(m_albumImages.size());
        m_albumImages.append(*folder->Picture);
    }
    // Repainting the viewport lets the album row delegate draw the new picture.
    m_dataTree->viewport()->update();
}

void TMainForm::miDataCopyClick() {
    QStringList paths;
    // Folders made by name have no source on the disk; only real paths go on the clipboard.
    const auto add = [&paths](const TFileRec& entry) {
        if (std::filesystem::path(entry.SourcePath).is_absolute())
            paths << QString::fromStdString(entry.SourcePath);
    };
    // With the tree focused, each selected node is looked up in its parent folder. A node whose
    // name is not found there is taken as the disc node.
    if (m_dataTree->hasFocus() && m_dataTree->currentItem()) {
        for (QTreeWidgetItem* node : m_dataTree->selectedItems()) {
            TFolder* folder = FolderByPath(m_root, TreePath(node->parent()).toStdString());
            if (!folder)
                continue;
            const int i = folder->IndexOf(node->text(0).toStdString());
            if (i < 0) {
                for (const auto& entry : folder->Items)
                    add(*entry); // the disc's own node: everything at the top
            } else {
                add(folder->Item(i));
            }
        }
    } else if (TFolder* folder = FocusedFolder(); folder && m_dataView) {
        QStringList names;
        m_dataView->GetSelectedNames(names);
        for (const QString& name : names)
            if (const int i = folder->IndexOf(name.toStdString()); i >= 0)
                add(folder->Item(i));
    }
    CopyFilesToClipboard(paths);
}

void TMainForm::miDataPasteClick() {
    const QWidget* focus = QApplication::focusWidget();
    // Paste runs only when no widget has focus or the focus is inside the compilation panel, so
    // Ctrl+V elsewhere is left alone.
    if (Busy || (focus && !m_dataPanel->isAncestorOf(focus)))
        return;
    TFolder* folder = FocusedFolder();
    if (!folder)
        return;
    // Busy and the scan lock hold for the whole scan and are released before the tree is rebuilt.
    // Paths the file lookup cannot find are gathered and reported after the rebuild.
    SetBusy(true);
    LockForScan(true);
    TWindowScan scan(*this);
    QStringList missing;
    for (const QString& path : FilesOnClipboard()) {
        const std::optional<TFileInfo> rec = FindFile(path.toStdString());
        if (!rec)
            missing << path;
        else if (rec->IsDirectory)
            folder->AddSourceDir(path.toStdString(), *rec, scan);
        else
            folder->AddSourceFile(path.toStdString(), *rec);
    }
    SetStatusText(QString());
    LockForScan(false);
    SetBusy(false);
    UpdateWriteState();
    RebuildDataTree();
    ShowMissing(missing);
}

void TMainForm::miFolderUpClick() {
    const QModelIndex parent = m_shellTree->currentIndex().parent();
    // A top-level folder has no valid parent, so the command does nothing there.
    if (!parent.isValid())
        return;
    m_shellTree->setCurrentIndex(parent);
    // Pending events are processed before the shell view is refreshed.
    QApplication::processEvents();
    RefreshShellView(false);
}

} // namespace vemor
