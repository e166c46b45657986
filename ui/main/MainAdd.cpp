// Adding to the compilation: from the shell views, from drops and the clipboard, folder scans
// that keep the window answering, and the album pictures that adds bring.

#include "ui/main/Main.h"
#include "ui/main/WindowScan.h"
#include "ui/views/ShellView.h"
#include "ui/widgets/DropTargets.h"

#include <QAction>
#include <QStorageInfo>
#include <QTreeWidget>

namespace vemor {

namespace {

// Adds shell-list selections, dropped paths and shell-tree folders to the compilation under a tree
// node. AddPaths and AddShellTreeSelection set Busy, lock the disc commands through LockForScan,
// and then send each path to AddFolderPath or AddFilePath. Afterwards they undo the lock, rebuild
// the tree and show in the status text the paths FindFile did not find. Folder scans run through
// TWindowScan with Cancelled reset first. In photo mode, adding a file rebuilds the album picture
// list when its folder had no picture before.
std::string WithoutTrailingSlash(QString path) {
    while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
        path.chop(1);
    return path.toStdString();
}

// "/" and the mount points: their contents go directly into the target folder.
bool IsDriveRoot(const QString& path) {
    // The trailing slash is stripped so that "/mnt/usb/" compares equal to the volume root
    // "/mnt/usb"; "/" itself stays "/".
    const QString bare = QString::fromStdString(WithoutTrailingSlash(path));
    const QStorageInfo volume(bare);
    return volume.isValid() && volume.rootPath() == bare;
}

} // namespace

void TMainForm::LockForScan(bool locked) {
    if (locked) {
        // Each action's enabled state is saved before it is disabled, so unlocking restores
        // exactly what was enabled before rather than enabling every action.
        m_scanLocked.clear();
        for (QAction* action : {miAudioCD, miPhotoCD, miDataCD, miNew, miWriteCD, miTestCD, miBurnISO}) {
            m_scanLocked.append({action, action->isEnabled()});
            action->setEnabled(false);
        }
    } else {
        for (const auto& [action, wasOn] : std::as_const(m_scanLocked))
            action->setEnabled(wasOn);
        m_scanLocked.clear();
    }
}

void TMainForm::AddFromShellList(QTreeWidgetItem* target, bool selectedOnly) {
    if (!m_shellView || Busy)
        return;
    QStringList paths;
    m_shellView->GetPaths(paths, selectedOnly);
    AddPaths(target, paths);
}

void TMainForm::AddPaths(QTreeWidgetItem* target, const QStringList& paths) {
    if (Busy)
        return;
    SetBusy(true);
    LockForScan(true);
    m_dataTree->setUpdatesEnabled(false);
    if (!target)
        target = m_dataTree->currentItem();
    // A photo compilation with nothing in it yet gets "Album #1" in both the model and the tree,
    // and adds go into that album instead of the root.
    if (m_root.Count() == 0 && m_data.Mode == dmPhoto) {
        const QString album = QStringLiteral("Album #1");
        m_root.AddFolder(album.toStdString());
        target = new QTreeWidgetItem(m_dataTree, QStringList(album));
        m_dataTree->setCurrentItem(target);
    }
    QStringList missing;
    for (const QString& path : paths) {
        // A path is missing when FindFile finds nothing. It is a folder when it ends in '/' or its
        // record says directory, and a file otherwise.
        const bool folder = path.endsWith(QLatin1Char('/'));
        if (!FindFile(WithoutTrailingSlash(path)))
            missing << path;
        else if (folder || FindFile(WithoutTrailingSlash(path))->IsDirectory)
            AddFolderPath(target, path);
        else
            AddFilePath(target, path);
        // A scan keeps the window answering, so the window may have been closed meanwhile; the
        // remaining paths are then skipped.
        if (!isVisible())
            break; // the window closed while a folder was scanned
    }
    if (m_data.Mode == dmAudio)
        RemoveNonAudioEntries(); // an audio disc is one flat list of tracks
    SetStatusText(QString());
    // Updates are turned back on before the tree is rebuilt, so the rebuilt tree is painted.
    m_dataTree->setUpdatesEnabled(true);
    LockForScan(false);
    SetBusy(false);
    UpdateWriteState();
    RebuildDataTree();
    ShowMissing(missing);
}

void TMainForm::AddShellTreeSelection(QTreeWidgetItem* target, const QStringList& folders) {
    if (Busy)
        return;
    SetBusy(true);
    LockForScan(true);
    if (!target)
        target = m_dataTree->currentItem();
    QStringList missing;
    for (const QString& folder : folders) {
        const QString name = QString::fromStdString(LastComponent(WithoutTrailingSlash(folder)));
        // A folder whose name already appears among the target's children is skipped. With no
        // target, nothing counts as present.
        bool present = false;
        for (int i = 0; target && i < target->childCount(); ++i)
            present = present || target->child(i)->text(0) == name;
        if (present)
            continue;
        if (!FindFile(WithoutTrailingSlash(folder)))
            missing << folder;
        else
            AddFolderPath(target, folder);
        if (!isVisible())
            break;
    }
    SetStatusText(QString());
    LockForScan(false);
    SetBusy(false);
    UpdateWriteState();
    RebuildDataTree();
    ShowMissing(missing);
}

void TMainForm::AddFolderPath(QTreeWidgetItem* target, const QString& path) {
    Cancelled = false;
    BusyStart = QDateTime::currentDateTime();
    // The model folder is found by the target node's tree path. A node without a folder adds
    // nothing.
    TFolder* folder = FolderByPath(m_root, TreePath(target).toStdString());
    if (!folder)
        return;
    TWindowScan scan(*this);
    // A drive root adds its contents into the folder itself; any other path adds one subfolder
    // built from its file record.
    if (IsDriveRoot(path)) {
        folder->AddDirContents(WithoutTrailingSlash(path), scan);
    } else {
        const std::string bare = WithoutTrailingSlash(path);
        if (const std::optional<TFileInfo> rec = FindFile(bare))
            folder->AddSourceDir(bare, *rec, scan);
    }
    folder->Sort();
    m_cancelPanel->hide();
}

void TMainForm::AddFilePath(QTreeWidgetItem* target, const QString& path) {
    if (!target)
        target = m_dataTree->currentItem();
    TFolder* folder = FolderByPath(m_root, TreePath(target).toStdString());
    if (!folder)
        return;
    // Only a folder without a picture can gain one from this add, so only then is the album list
    // rebuilt.
    const bool hadNoPicture = folder->Picture == nullptr;
    if (const std::optional<TFileInfo> rec = FindFile(path.toStdString()))
        folder->AddSourceFile(path.toStdString(), *rec);
    if (hadNoPicture && m_data.Mode == dmPhoto)
        RebuildAlbumImages();
}

void TMainForm::RebuildAlbumImages() {
    m_albumImages.clear();
    // Indexes follow the order of m_root.Items. For example, A with a picture, a file, B without a
    // picture, and C with a picture give A index 0 and C index 1.
    for (const auto& entry : m_root.Items) {
        if (!entry->IsFolder() || !entry->Folder->Picture)
            continue;
        entry->Folder->ImageIndex = static_cast<int>(m_albumImages.size());
        m_albumImages.append(*entry->Folder->Picture);
    }
}

void TMainForm::ShowMissing(const QStringList& missing) {
    if (missing.isEmpty())
        return;
    // One missing path reads "Not found, not added: x"; three read "Not found, not added (3): a,
    // b, c".
    SetStatusText((missing.size() == 1 ? QStringLiteral("Not found, not added: ")
                                       : QStringLiteral("Not found, not added (%1): ").arg(missing.size())) +
                  missing.join(QStringLiteral(", ")));
}

} // namespace vemor
