/*
 * Builds and recognises the marked drag data of the two trees, and forwards the compilation tree's
 * drops and in-place edits to its hooks. The mark is the process id written as decimal text. A
 * compilation node's data is that id, a newline and the node's path. A shell-tree drag gets the id
 * under its own format, beside the model's usual data. Edits are tracked per editor from edit
 * until commitData or an Escape close.
 */
#include "ui/widgets/DropTargets.h"

#include <QCoreApplication>
#include <QDropEvent>
#include <QMimeData>

namespace vemor {

namespace {

QByteArray OwnMark() {
    return QByteArray::number(QCoreApplication::applicationPid());
}

} // namespace

QMimeData* CompilationNodeMimeData(const QString& treePath) {
    auto* data = new QMimeData;
    data->setData(QString::fromLatin1(CompilationNodeFormat), OwnMark() + '\n' + treePath.toUtf8());
    return data;
}

bool IsShellTreeDrag(const QMimeData* data) {
    return data && data->hasFormat(QString::fromLatin1(ShellTreeFormat));
}

bool IsOwnCompilationNode(const QMimeData* data) {
    if (!data || !data->hasFormat(QString::fromLatin1(CompilationNodeFormat)))
        return false;
    // Only the text before the first newline is compared with this process's id.
    return data->data(QString::fromLatin1(CompilationNodeFormat)).split('\n').value(0) == OwnMark();
}

QMimeData* TShellTreeModel::mimeData(const QModelIndexList& indexes) const {
    QMimeData* data = QFileSystemModel::mimeData(indexes);
    if (data)
        data->setData(QString::fromLatin1(ShellTreeFormat), OwnMark());
    return data;
}

QMimeData* TCompilationTree::mimeData(const QList<QTreeWidgetItem*>& items) const {
    QStringList names;
    // Only the first dragged item is encoded: its names up to the root, joined with backslashes,
    // so Disc, Music, Live gives Disc\Music\Live.
    for (QTreeWidgetItem* at = items.value(0); at; at = at->parent())
        names.prepend(at->text(0));
    return CompilationNodeMimeData(names.join(QLatin1Char('\\')));
}

QStringList TCompilationTree::mimeTypes() const {
    return {QString::fromLatin1(CompilationNodeFormat), QStringLiteral("text/uri-list")};
}

// Every drag is accepted as it passes over the tree; what a drop does is decided at the drop.
void TCompilationTree::dragEnterEvent(QDragEnterEvent* event) {
    event->acceptProposedAction();
}

void TCompilationTree::dragMoveEvent(QDragMoveEvent* event) {
    event->acceptProposedAction();
}

void TCompilationTree::dropEvent(QDropEvent* event) {
    // Null when the drop lands where there is no node; OnDrop gets it as it is.
    QTreeWidgetItem* target = itemAt(event->position().toPoint());
    event->acceptProposedAction();
    if (OnDrop)
        OnDrop(target, event->mimeData(), event->source());
}

bool TCompilationTree::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) {
    const bool wasEditing = state() == EditingState;
    const bool started = QTreeWidget::edit(index, trigger, event);
    // Recorded only when no editor was open before, so a started edit is announced once.
    if (started && !wasEditing) {
        if (QWidget* editor = indexWidget(index))
            m_editing.insert(editor, QPersistentModelIndex(index));
        if (OnEditStart)
            OnEditStart(itemFromIndex(index));
    }
    return started;
}

// Enter or leaving the editor confirms; Escape closes the editor without committing.
void TCompilationTree::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTreeWidget::closeEditor(editor, hint);
    if (hint == QAbstractItemDelegate::RevertModelCache)
        m_editing.remove(editor);
}

void TCompilationTree::commitData(QWidget* editor) {
    QTreeWidget::commitData(editor);
    // take removes the entry, so each editor ends its edit once. If the row was deleted meanwhile,
    // the index is invalid and no hook runs.
    const QPersistentModelIndex index = m_editing.take(editor);
    QTreeWidgetItem* node = index.isValid() ? itemFromIndex(index) : nullptr;
    if (node && OnEditEnd)
        OnEditEnd(node);
}

} // namespace vemor
