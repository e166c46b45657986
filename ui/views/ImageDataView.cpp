/*
 * Puts a compilation thumbnail grid into the frame and translates between grid rows and album
 * entry indices. ShowFolder fills the grid's model with slots built by AlbumPictureSlots, and the
 * selection queries read each slot's Entry back. RemoveSelected first resolves the selected rows
 * to the album's current entries through EntriesOf, then deletes them and rebuilds the grid from
 * the same album. m_folder is the album last shown, and it is the only album RemoveSelected will
 * change.
 */
#include "ImageDataView.h"

#include "model/Folder.h"
#include "ui/widgets/ThumbGrid.h"

#include <QVBoxLayout>
#include <algorithm>

namespace vemor {

TImageDataViewFrame::TImageDataViewFrame(QWidget* parent)
    : TDataViewFrame(parent), m_grid(new TThumbGrid(TThumbGrid::Kind::Compilation, this)) {
    setObjectName(QStringLiteral("ImageDataViewFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    // Any double-click on the grid becomes ViewRequested; the main window decides what to view
    // from SelectedIndex.
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] { emit ViewRequested(); });
    connect(m_grid, &TThumbGrid::FilesDropped, this, &TDataViewFrame::FilesDropped);
}

void TImageDataViewFrame::LoadState() {
    m_grid->SetPopupMenu(PopupMenu);
}

void TImageDataViewFrame::ShowFolder(TFolder* folder) {
    m_folder = folder;
    // Sorting comes before the slots are built, so each slot's Entry indexes the album in its
    // sorted order.
    if (folder)
        folder->Sort();
    m_grid->Model()->SetSlots(folder ? AlbumPictureSlots(*folder) : std::vector<TThumbSlot>{});
    m_grid->SelectFirst();
}

int TImageDataViewFrame::SelectedIndex() {
    const int row = m_grid->SelectedRow();
    // A row is a grid position, not an album index; the slot carries the entry it was built from.
    return row < 0 ? -1 : m_grid->Model()->Slot(row).Entry;
}

void TImageDataViewFrame::GetSelectedNames(QStringList& names) {
    names.clear();
    for (int row : m_grid->SelectedRows())
        names << m_grid->Model()->Slot(row).Name;
}

std::vector<int> TImageDataViewFrame::SelectedEntries() const {
    std::vector<int> entries;
    for (int row : m_grid->SelectedRows())
        entries.push_back(m_grid->Model()->Slot(row).Entry);
    // SelectedRows gives no promised order, so the entries are sorted to make the result
    // ascending.
    std::sort(entries.begin(), entries.end());
    return entries;
}

std::vector<int> TImageDataViewFrame::EntriesOf(const std::vector<int>& rows, const TFolder& folder) const {
    std::vector<int> entries;
    // Keeps two slots from claiming the same entry, for example two slots with the same source
    // path.
    const auto taken = [&](int i) { return std::find(entries.begin(), entries.end(), i) != entries.end(); };
    const auto shows = [&](int i, const std::string& path) {
        return i >= 0 && i < folder.Count() && !folder.Item(i).IsFolder() &&
               folder.Item(i).SourcePath == path && !taken(i);
    };
    for (int row : rows) {
        const TThumbSlot& slot = m_grid->Model()->Slot(row);
        const std::string path = slot.Path.toStdString();
        int entry = slot.Entry;
        // Example: a slot recorded entry 3 for path p, but entry 3 is now a folder and p sits at
        // 4; the scan below finds 4 instead.
        if (!shows(entry, path)) {
            entry = -1;
            // The lowest matching entry that is not yet claimed wins; a slot with no match is
            // dropped.
            for (int i = 0; i < folder.Count() && entry < 0; ++i)
                if (shows(i, path))
                    entry = i;
        }
        if (entry >= 0)
            entries.push_back(entry);
    }
    std::sort(entries.begin(), entries.end());
    return entries;
}

void TImageDataViewFrame::RemoveSelected(TFolder& folder) {
    if (&folder != m_folder)
        return; // the selection belongs to the album shown, not to this one
    const std::vector<int> entries = EntriesOf(m_grid->SelectedRows(), folder);
    // Deleting from the highest index down keeps lower indices valid: for entries {2, 5}, deleting
    // 2 first would shift 5 to 4.
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        folder.DeleteAt(*it); // the album picture goes with its file
    // The old slots now point at shifted or removed entries, so the grid is rebuilt.
    ShowFolder(m_folder);
}

} // namespace vemor
