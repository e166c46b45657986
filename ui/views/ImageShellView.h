#pragma once
// The Photo-mode source view: thumbnails of the pictures in the folder chosen in the shell tree.
//
// How the main window uses it (on entering Photo mode, in the pane beside the shell tree):
//   auto* view = new TImageShellViewFrame(pane);   // then lay it out to fill the pane
//   view->PopupMenu = shellListMenu;               // before LoadState
//   view->LoadState();
//   connect(view, &TShellViewFrame::AddRequested, ...);  // a double-click on a picture: the
//                                                        // main window adds the selected pictures
// ShowFolder takes the shell tree's folder (an absolute path) and returns at once; thumbnails
// appear as worker threads make them. GetPaths appends to the list (Add, Add All). Dragging
// pictures out carries them as file URLs (text/uri-list), which the compilation tree and the
// compilation view take as drops. On leaving the mode: SaveState, then delete the frame; work
// still queued for its thumbnails is dropped.

#include "ui/views/ShellView.h"

namespace vemor {

class TThumbGrid;

class TImageShellViewFrame : public TShellViewFrame {
    Q_OBJECT
public:
    explicit TImageShellViewFrame(QWidget* parent = nullptr);

    void LoadState() override;
    // Lists the folder's files (not its sub-folders) whose extension is a picture format that can
    // be read, by name, each in a slot with the file name below; selects the first.
    void ShowFolder(const QString& folder) override;
    // Appends the full paths of the selected pictures (or of every picture) in grid order; the
    // list is not cleared first.
    void GetPaths(QStringList& paths, bool selectedOnly) override;

    QString Folder() const { return m_folder; }
    TThumbGrid* ImageView() const { return m_grid; }

private:
    TThumbGrid* m_grid;
    QString m_folder;
};

} // namespace vemor
