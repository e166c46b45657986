#pragma once
// The two exchangeable panes of the main window. The shell view lists the folder chosen in the
// shell tree (the source side); the data view lists the compilation folder chosen in the
// compilation tree (the disc side). Each mode puts its own frames into the panes; the main
// window talks to them only through these two classes.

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
    // Local files dropped on the list (from the shell views or other programs).
    void FilesDropped(const QStringList& paths);
};

class TShellViewFrame : public QWidget {
    Q_OBJECT
public:
    explicit TShellViewFrame(QWidget* parent = nullptr) : QWidget(parent) {}

    virtual void LoadState() {}
    virtual void SaveState() {}
    // Shows a folder of the local file system (an absolute path).
    virtual void ShowFolder(const QString& /*folder*/) {}
    // Full paths of the selected (or of all) items in display order, folders with a trailing "/".
    virtual void GetPaths(QStringList& paths, bool /*selectedOnly*/) { paths.clear(); }

    // Set by the main window before LoadState.
    QMenu* PopupMenu = nullptr;

signals:
    // A folder was double-clicked: the main window selects it in the shell tree.
    void FolderActivated(const QString& path);
    // A file was double-clicked: the main window adds the selected items to the compilation.
    void AddRequested();
};

} // namespace vemor
