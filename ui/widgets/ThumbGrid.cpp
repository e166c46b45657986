/*
 * Shows images as a wrapping grid of equal slots. TThumbDelegate paints each slot as a thumbnail
 * box and a cream name strip, plus a line of text on top in the compilation grid. The view owns
 * its TThumbModel, and the delegate reads the thumbnail, its state and the texts from that model
 * through roles. A Source grid only starts copy drags; a Compilation grid only takes drops and
 * reports local file paths through FilesDropped. On each paint while Pending() is nonzero, the
 * view passes the on-screen rows to PreferRows.
 */
#include "ThumbGrid.h"

#include "photo/AlbumDatabase.h"
#include "ui/widgets/DropTargets.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QUrl>
#include <algorithm>

namespace vemor {

namespace {

constexpr int BoxSide = ThumbnailSize; // the square a thumbnail is centred in
constexpr int FrameWidth = 3;          // the red frame of a selected slot
constexpr int Inset = FrameWidth + 2;  // from the slot's edge to its content
const QColor Cream(255, 251, 240);
const QColor SelectionRed(255, 0, 0);

// Four pixels of padding above the font's height; sizeHint and paint share it so the text rows
// match the slot.
int LineHeight(const QFontMetrics& metrics) {
    return metrics.height() + 4;
}

// Four strips are drawn inside r, so the frame covers the slot's outer FrameWidth pixels instead
// of enlarging it.
void DrawFrame(QPainter* painter, const QRect& r, const QColor& color) {
    painter->fillRect(QRect(r.left(), r.top(), r.width(), FrameWidth), color);
    painter->fillRect(QRect(r.left(), r.bottom() - FrameWidth + 1, r.width(), FrameWidth), color);
    painter->fillRect(QRect(r.left(), r.top(), FrameWidth, r.height()), color);
    painter->fillRect(QRect(r.right() - FrameWidth + 1, r.top(), FrameWidth, r.height()), color);
}

void DrawBox(QPainter* painter, const QRect& box, TThumbState state, const QImage& thumb,
             const QPalette& palette) {
    // A ready image is centred unscaled in the box. Any other state, or a null image, gets a grey
    // outline inset by a quarter box on each side, crossed out for Unreadable.
    if (state == TThumbState::Ready && !thumb.isNull()) {
        const QPoint at(box.left() + (box.width() - thumb.width()) / 2,
                        box.top() + (box.height() - thumb.height()) / 2);
        painter->drawImage(at, thumb);
        return;
    }
    painter->setPen(palette.color(QPalette::Mid));
    const QRect outline = box.adjusted(BoxSide / 4, BoxSide / 4, -BoxSide / 4, -BoxSide / 4);
    painter->drawRect(outline);
    if (state == TThumbState::Unreadable) {
        painter->drawLine(outline.topLeft(), outline.bottomRight());
        painter->drawLine(outline.topRight(), outline.bottomLeft());
    }
}

} // namespace

// ---- the delegate --------------------------------------------------------------------------

QSize TThumbDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int line = LineHeight(option.fontMetrics);
    // Example: with a 16-pixel font height a line is 20, so the slot is BoxSide + 10 wide and
    // BoxSide + 30 tall, or BoxSide + 50 with the top text.
    return {BoxSide + 2 * Inset, 2 * Inset + BoxSide + line + (m_topText ? line : 0)};
}

void TThumbDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    painter->save();
    const QRect slot = option.rect;
    const QPalette& palette = option.palette;
    painter->fillRect(slot, palette.color(QPalette::Base));
    painter->setFont(option.font);
    const int line = LineHeight(option.fontMetrics);
    int y = slot.top() + Inset;
    const int width = slot.width() - 2 * Inset;
    if (m_topText) {
        painter->setPen(palette.color(QPalette::Text));
        painter->drawText(QRect(slot.left() + Inset, y, width, line), Qt::AlignCenter,
                          index.data(TThumbModel::TopTextRole).toString());
        y += line;
    }
    const auto state = static_cast<TThumbState>(index.data(TThumbModel::StateRole).toInt());
    DrawBox(painter, QRect(slot.left() + Inset, y, width, BoxSide), state,
            index.data(TThumbModel::ThumbRole).value<QImage>(), palette);
    y += BoxSide;
    const QRect nameRect(slot.left() + Inset, y, width, line);
    painter->fillRect(nameRect, Cream);
    painter->setPen(Qt::black);
    const QString name =
        option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, width - 4);
    painter->drawText(nameRect, Qt::AlignCenter, name);
    // Drawn last so the frame lies over the box and the name strip.
    if (option.state & QStyle::State_Selected)
        DrawFrame(painter, slot, SelectionRed);
    painter->restore();
}

// ---- the view ------------------------------------------------------------------------------

TThumbGrid::TThumbGrid(Kind kind, QWidget* parent)
    : QListView(parent), m_kind(kind), m_model(new TThumbModel(this)) {
    setObjectName(QStringLiteral("ImageView"));
    setModel(m_model);
    setItemDelegate(new TThumbDelegate(kind == Kind::Compilation, this));
    setViewMode(QListView::IconMode);
    setMovement(QListView::Static);
    setResizeMode(QListView::Adjust);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    // paintEvent relies on equal slots laid out line by line to work out which rows are visible.
    setUniformItemSizes(true);
    setSpacing(4);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionRectVisible(true);
    if (kind == Kind::Source) {
        setDragEnabled(true);
        setDragDropMode(QAbstractItemView::DragOnly);
        setDefaultDropAction(Qt::CopyAction);
    } else {
        // Dragging in the compilation grid selects a region; it takes drops of files.
        setDragEnabled(false);
        setDragDropMode(QAbstractItemView::DropOnly);
        viewport()->setAcceptDrops(true); // drags arrive at the widget under the mouse
    }
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // No menu appears until m_popup is set.
        if (m_popup)
            m_popup->popup(viewport()->mapToGlobal(pos));
    });
}

std::vector<int> TThumbGrid::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    // Ascending row numbers with no repeats.
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int TThumbGrid::SelectedRow() const {
    const QModelIndex current = currentIndex();
    // The current row wins when it is selected; otherwise the lowest selected row is returned, or
    // -1 when nothing is selected.
    if (current.isValid() && selectionModel()->isSelected(current))
        return current.row();
    const std::vector<int> rows = SelectedRows();
    return rows.empty() ? -1 : rows.front();
}

void TThumbGrid::SelectFirst() {
    if (m_model->rowCount() == 0) {
        selectionModel()->clear();
        return;
    }
    selectionModel()->setCurrentIndex(m_model->index(0), QItemSelectionModel::ClearAndSelect);
    scrollToTop();
}

void TThumbGrid::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // The slots on screen: slots have one size and fill line after line, so the first line
    // tells how many a line holds and how far apart lines are.
    const int count = m_model->rowCount();
    if (count == 0 || m_model->Pending() == 0)
        return;
    const QRect first = visualRect(m_model->index(0));
    int perLine = 1;
    while (perLine < count && visualRect(m_model->index(perLine)).top() == first.top())
        ++perLine;
    const int pitch = perLine < count ? visualRect(m_model->index(perLine)).top() - first.top() : 0;
    // All slots sit on one line (pitch 0), so every row is preferred.
    if (pitch <= 0) {
        m_model->PreferRows(0, count - 1);
        return;
    }
    const int firstLine = std::max(0, (0 - first.top()) / pitch);
    const int lastLine = std::max(firstLine, (viewport()->height() - first.top()) / pitch);
    m_model->PreferRows(firstLine * perLine, std::min(count - 1, (lastLine + 1) * perLine - 1));
}

void TThumbGrid::dragEnterEvent(QDragEnterEvent* event) {
    if (m_kind == Kind::Source) {
        QListView::dragEnterEvent(event);
        return;
    }
    // Every drag is accepted while it moves over the compilation grid; dropEvent keeps only the
    // local files.
    event->acceptProposedAction();
}

void TThumbGrid::dragMoveEvent(QDragMoveEvent* event) {
    if (m_kind == Kind::Source) {
        QListView::dragMoveEvent(event);
        return;
    }
    event->acceptProposedAction();
}

void TThumbGrid::dropEvent(QDropEvent* event) {
    if (m_kind == Kind::Source) {
        QListView::dropEvent(event);
        return;
    }
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    // Accepted even when no local file came along, in which case no signal is sent. The signal's
    // flag tells whether the drag came from the shell tree.
    event->acceptProposedAction();
    if (!paths.isEmpty())
        emit FilesDropped(paths, IsShellTreeDrag(event->mimeData()));
}

} // namespace vemor
