#pragma once
// The data view: the main window's right-hand pane that lists the compilation folder chosen in the
// compilation tree (the disc side). Each mode puts a frame of its own there; the main window talks
// to it only through this class.

#include <QStringList>
#include <QWidget>
#include <functional>

class QMenu;

namespace vemor {

class TFolder;

class TDataViewFrame : public QWidget {
    Q_OBJECT
public:
    explicit TDataViewFrame(QWidget* parent = nullptr) : QWidget(parent) {}

    // After every rebuild of the compilation tree.
    virtual void UpdateView() {}
    // Index of the selected item in the shown folder's entries; below 0 when none.
    virtual int SelectedIndex() { return 0; }
    // The names of the selected items, in display order.
    virtual void GetSelectedNames(QStringList& names) { names.clear(); }
    // Whenever the focused compilation folder changes or the tree is rebuilt; nullptr: none.
    virtual void ShowFolder(TFolder* /*folder*/) {}
    // Removes the selected items from `folder`.
    virtual void RemoveSelected(TFolder& /*folder*/) {}
    // Once after the frame was created and placed, once before it is freed.
    virtual void LoadState() {}
    virtual void SaveState() {}

    // Set by the main window before LoadState.
    QMenu* PopupMenu = nullptr;
    std::function<int()> TreeNodeCount; // nodes in the compilation tree, for the background hint

signals:
    // Local files dropped on the list (from the shell views or other programs); `fromShellTree`
    // when they are folders dragged out of the shell tree.
    void FilesDropped(const QStringList& paths, bool fromShellTree);
};

} // namespace vemor
