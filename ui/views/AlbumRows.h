#pragma once
// The compilation tree's rows in Photo mode: each album drawn as a card with its 48 x 48 picture,
// its name and the number of its photos. Other rows, and every row in the other modes, are drawn
// as the tree draws them.

#include <QStyledItemDelegate>

namespace vemor {

class TFolder;

inline constexpr int AlbumRowHeight = 54;

class TAlbumRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    TFolder* Root = nullptr;
    bool AlbumRows = false; // Photo mode
    bool OwnHeight = false; // rows take the height AlbumRowHeight

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The album an index's text names: an entry of the root folder that has a sub-folder.
    TFolder* AlbumOf(const QModelIndex& index) const;
    // Draws one album row into `rect`.
    static void PaintAlbum(QPainter& painter, const QRect& rect, const QString& name, const TFolder& album,
                           bool selected, const QFont& font, const QColor& window);
};

} // namespace vemor
