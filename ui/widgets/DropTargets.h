#pragma once
// The drag sources and the drop target of the main window's two trees. A drag out of the shell
// tree carries, beside its file URLs, a mark that it comes from there; a drag of a compilation
// node carries the node's folder path and the id of the process that started it. Drops that do
// not come from this window (other programs, tests) are told apart by these marks, because Qt
// gives a drop's source object only while a drag of this process runs.

#include <QFileSystemModel>
#include <QHash>
#include <QPersistentModelIndex>
#include <QTreeWidget>
#include <functional>

class QMimeData;

namespace vemor {

inline constexpr const char* ShellTreeFormat = "application/x-vemor-shell-tree";
inline constexpr const char* CompilationNodeFormat = "application/x-vemor-compilation-node";

// True when `data` is a drag out of the shell tree (folders, with the shell tree's mark).
bool IsShellTreeDrag(const QMimeData* data);

// The drag data of a compilation node at `treePath`, marked with this process's id.
QMimeData* CompilationNodeMimeData(const QString& treePath);
// True when `data` carries a compilation node dragged in this process.
bool IsOwnCompilationNode(const QMimeData* data);

// The shell tree's model: its drags carry the shell-tree mark.
class TShellTreeModel : public QFileSystemModel {
    Q_OBJECT
public:
    using QFileSystemModel::QFileSystemModel;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
};

// The compilation tree: every drop goes to OnDrop, with the node under the drop point; the start
// and the confirmed end of an in-place edit go to the two edit hooks.
class TCompilationTree : public QTreeWidget {
    Q_OBJECT
public:
    using QTreeWidget::QTreeWidget;

    std::function<void(QTreeWidgetItem* target, const QMimeData* data, QObject* source)> OnDrop;
    std::function<void(QTreeWidgetItem* node)> OnEditStart;
    std::function<void(QTreeWidgetItem* node)> OnEditEnd;

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override;
    QStringList mimeTypes() const override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // The node each open editor edits; an editor commits after the event that confirmed it.
    QHash<QWidget*, QPersistentModelIndex> m_editing;
};

} // namespace vemor
