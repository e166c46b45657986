#pragma once
// The shell view: the pane beside the shell tree that lists the source folder chosen there. Each
// mode puts a frame of its own there; the main window talks to it only through this class.

#include <QStringList>
#include <QWidget>
#include <functional>

class QMenu;

namespace vemor {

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
