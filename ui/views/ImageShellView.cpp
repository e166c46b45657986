/*
 * Wraps a source thumbnail grid: ShowFolder replaces its slots with FolderPictureSlots of the
 * path, and GetPaths reads the paths back from those slots, so it reports what the grid lists
 * rather than what the folder holds now.
 */
#include "ImageShellView.h"

#include "ui/widgets/ThumbGrid.h"

#include <QVBoxLayout>

namespace vemor {

TImageShellViewFrame::TImageShellViewFrame(QWidget* parent)
    : TShellViewFrame(parent), m_grid(new TThumbGrid(TThumbGrid::Kind::Source, this)) {
    setObjectName(QStringLiteral("ImageShellViewFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_grid);
    // A double-click on any picture asks the main window to add the selection.
    connect(m_grid, &QAbstractItemView::doubleClicked, this, [this] { emit AddRequested(); });
}

void TImageShellViewFrame::LoadState() {
    m_grid->SetPopupMenu(PopupMenu);
}

void TImageShellViewFrame::ShowFolder(const QString& folder) {
    m_folder = folder;
    m_grid->Model()->SetSlots(FolderPictureSlots(folder));
    m_grid->SelectFirst();
}

void TImageShellViewFrame::GetPaths(QStringList& paths, bool selectedOnly) {
    const TThumbModel* model = m_grid->Model();
    if (selectedOnly) {
        // Follows the order of SelectedRows as returned.
        for (int row : m_grid->SelectedRows())
            paths << model->Slot(row).Path;
        return;
    }
    // Walks every row of the model in grid order.
    for (int row = 0; row < model->rowCount(); ++row)
        paths << model->Slot(row).Path;
}

} // namespace vemor
