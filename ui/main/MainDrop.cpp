// Drops on the compilation tree and on the compilation list, and the commands the mode views ask
// for (a double-click in the shell list, View on a picture).

#include "ui/main/Main.h"
#include "ui/views/Clipboard.h"
#include "ui/views/DataView.h"
#include "ui/views/ImageDataView.h"
#include "ui/views/ShellView.h"
#include "ui/widgets/DropTargets.h"

#include <QMimeData>
#include <QTreeView>
#include <QTreeWidget>

namespace vemor {

namespace {

bool IsAtOrBelow(QTreeWidgetItem* node, QTreeWidgetItem* ancestor) {
    for (QTreeWidgetItem* at = node; at; at = at->parent())
        if (at == ancestor)
            return true;
    return false;
}

// The texts from the top-level node down to `node`: its place in the tree.
QStringList NodeTexts(const QTreeWidgetItem* node) {
    QStringList texts;
    for (; node; node = node->parent())
        texts.prepend(node->text(0));
    return texts;
}

QTreeWidgetItem* NodeWithTexts(QTreeWidget* tree, const QStringList& texts) {
    QTreeWidgetItem* node = nullptr;
    for (const QString& text : texts) {
        const int count = node ? node->childCount() : tree->topLevelItemCount();
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < count && !next; ++i) {
            QTreeWidgetItem* child = node ? node->child(i) : tree->topLevelItem(i);
            if (child->text(0) == text)
                next = child;
        }
        if (!next)
            return nullptr;
        node = next;
    }
    return node;
}

} // namespace

void TMainForm::ConnectModeViewCommands() {
    if (m_shellView)
        connect(m_shellView, &TShellViewFrame::AddRequested, this, &TMainForm::bnAddClick);
    if (m_dataView)
        connect(m_dataView, &TDataViewFrame::FilesDropped, this,
                [this](const QStringList& paths, bool fromShellTree) {
                    // Shell-tree folders go in as the tree's drops do, where a folder of that
                    // name already there is left as it is; an audio disc takes only the tracks.
                    if (fromShellTree && m_data.Mode != dmAudio)
                        AddShellTreeSelection(nullptr, paths);
                    else
                        AddPaths(nullptr, paths);
                });
    if (auto* images = qobject_cast<TImageDataViewFrame*>(m_dataView))
        connect(images, &TImageDataViewFrame::ViewRequested, this, &TMainForm::bnViewPicClick);
}

void TMainForm::DataTreeDragDrop(QTreeWidgetItem* target, const QMimeData* data, QObject* source) {
    if (Busy)
        return;
    const QStringList targetPlace = target ? NodeTexts(target) : QStringList();
    // The node at the drop point opens, also after the rebuild the drop ends with.
    if (TFolder* folder = target ? NodeFolder(target) : nullptr)
        folder->Expanded = 1;
    if (source == m_shellTree || IsShellTreeDrag(data)) {
        AddShellTreeSelection(target, FilesFromMimeData(data));
    } else if (source == m_dataTree || IsOwnCompilationNode(data)) {
        QTreeWidgetItem* node = m_dataTree->currentItem();
        if (node && target && !IsAtOrBelow(target, node))
            MoveTreeNode(node, target);
    } else {
        // The shell list, whose drag carries its selected items, and other programs.
        AddPaths(target, FilesFromMimeData(data));
    }
    // The adds and moves above end by rebuilding the tree, which frees its nodes: the target is
    // found again by its place.
    if (QTreeWidgetItem* node = target ? NodeWithTexts(m_dataTree, targetPlace) : nullptr)
        node->setExpanded(true);
}

// What the tree shows is what is burned: the node's folder moves to the target's folder.
void TMainForm::MoveTreeNode(QTreeWidgetItem* node, QTreeWidgetItem* target) {
    TFolder* from = FolderByPath(m_root, TreePath(node->parent()).toStdString());
    TFolder* to = NodeFolder(target);
    if (!from || !to || from == to)
        return;
    const int index = from->IndexOf(node->text(0).toStdString());
    if (index < 0 || !from->Item(index).IsFolder())
        return; // a node whose name was never confirmed has no folder to move
    // The target may lie inside the moved folder only through the tree, which was ruled out.
    to->Items.push_back(std::move(from->Items[static_cast<size_t>(index)]));
    from->Items.erase(from->Items.begin() + index);
    to->Sort();
    to->Expanded = 1;
    if (m_data.Mode == dmPhoto)
        RebuildAlbumImages();
    m_dataTree->setCurrentItem(target);
    UpdateWriteState();
    RebuildDataTree();
}

} // namespace vemor
