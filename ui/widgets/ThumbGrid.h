#pragma once
// The thumbnail grid of both Photo-mode views: one slot per picture, the file name below it on
// cream and, in the compilation view, the slot's position above it; a selected slot is framed in
// red. The slots and their thumbnails are a TThumbModel (photo/ThumbModel.h): thumbnails appear
// as worker threads make them, those on screen first.

#include "photo/ThumbModel.h"

#include <QListView>
#include <QStyledItemDelegate>
#include <vector>

class QMenu;

namespace vemor {

// Paints a slot: top text, the thumbnail centred in its box, the name on cream, the red frame of a
// selected slot; a picture that cannot be read shows a crossed box (its reason is the tool tip).
class TThumbDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    TThumbDelegate(bool topText, QObject* parent) : QStyledItemDelegate(parent), m_topText(topText) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    bool m_topText;
};

// The list view in icon mode that shows a TThumbModel. The source view drags its selection out as
// file URLs; the compilation view selects by dragging a region and takes drops of files.
class TThumbGrid : public QListView {
    Q_OBJECT
public:
    enum class Kind { Source, Compilation };
    TThumbGrid(Kind kind, QWidget* parent);

    TThumbModel* Model() const { return m_model; }
    // Rows of the selected slots, ascending.
    std::vector<int> SelectedRows() const;
    // The selected slot the user acted on last: the current slot when it is selected, else the
    // first selected one; -1 when nothing is selected.
    int SelectedRow() const;
    // Selects and makes current the first slot, when there is one.
    void SelectFirst();
    // The main window's pop-up menu (not owned); shown on a right click when set.
    void SetPopupMenu(QMenu* menu) { m_popup = menu; }

signals:
    // Local files dropped on the compilation grid.
    void FilesDropped(const QStringList& paths, bool fromShellTree);

protected:
    void paintEvent(QPaintEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    Kind m_kind;
    TThumbModel* m_model;
    QMenu* m_popup = nullptr;
};

} // namespace vemor
