#pragma once
// The Photo-mode compilation view: thumbnails of the pictures in the album chosen in the
// compilation tree, each with its position above and its file name below.
//
// How the main window uses it (on entering Photo mode, in the right-hand pane):
//   auto* view = new TImageDataViewFrame(pane);    // then lay it out to fill the pane
//   view->PopupMenu = compilationListMenu;         // before LoadState
//   view->LoadState();
//   connect(view, &TDataViewFrame::FilesDropped, ...);        // files dropped on the grid: add
//                                                             // them to the focused album
//   connect(view, &TImageDataViewFrame::ViewRequested, ...);  // a double-click: the View command
// ShowFolder(album) after every rebuild of the tree; it returns at once and thumbnails appear as
// worker threads make them. An album may hold entries that are not pictures (or folders); they get
// no slot, so a slot's position is not an entry index: SelectedIndex and SelectedEntries answer
// entry indices of the album last shown, ready for View (ShowPreview), "Set Image as Album
// picture" and Copy. RemoveSelected(album) removes the chosen entries and shows the album again.

#include "ui/views/DataView.h"

#include <vector>

namespace vemor {

class TThumbGrid;

class TImageDataViewFrame : public TDataViewFrame {
    Q_OBJECT
public:
    explicit TImageDataViewFrame(QWidget* parent = nullptr);

    void LoadState() override;
    // Sorts the album and shows each of its entries that is a picture file, in order; selects the
    // first. nullptr shows an empty grid.
    void ShowFolder(TFolder* folder) override;
    // The album entry of the selected slot the user acted on last; -1 when none is selected.
    int SelectedIndex() override;
    // The file names of the selected pictures, in grid order.
    void GetSelectedNames(QStringList& names) override;
    // Removes the album entries of the selected slots, the highest index first, when `folder` is
    // the album shown; then shows it again.
    void RemoveSelected(TFolder& folder) override;

    // The album entries of the selected slots, ascending.
    std::vector<int> SelectedEntries() const;
    TFolder* ShownFolder() const { return m_folder; }
    TThumbGrid* ImageView() const { return m_grid; }

signals:
    // A picture was double-clicked: the main window runs its View command.
    void ViewRequested();

private:
    // The entries of `folder` that the given slots show; a slot whose entry moved since the album
    // was shown is found again by its source path.
    std::vector<int> EntriesOf(const std::vector<int>& rows, const TFolder& folder) const;

    TThumbGrid* m_grid;
    TFolder* m_folder = nullptr;
};

} // namespace vemor
