/*
 * Draws the compilation tree's Photo-mode rows as album cards. The delegate looks up each row's
 * text among Root's entries. paint hands the row to PaintAlbum only when AlbumRows is set and the
 * text names a folder entry; otherwise the standard drawing runs. OwnHeight fixes the row height
 * to AlbumRowHeight whether or not a card is drawn.
 */
#include "ui/views/AlbumRows.h"

#include "model/Folder.h"
#include "ui/widgets/CDGauge.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QStyle>

namespace vemor {

namespace {

// Card fill colours for a selected and an unselected album.
const QColor SelectedBackground(166, 200, 240);
const QColor AlbumBackground(255, 251, 240);

// The marker in front of the selected album: toolbar image 13 of the original image list, an
// arrow pointing at the album.
QPixmap SelectionMarker() {
    // Uses the theme's icon when the desktop has one, else the style's right arrow. It is scaled
    // to 24 x 24, the width PaintAlbum keeps free left of the card.
    const QIcon icon = QIcon::fromTheme(QStringLiteral("go-next"),
                                        QApplication::style()->standardIcon(QStyle::SP_ArrowRight));
    return icon.pixmap(24, 24);
}

} // namespace

TFolder* TAlbumRowDelegate::AlbumOf(const QModelIndex& index) const {
    if (!Root)
        return nullptr;
    // Rows and entries are matched by name. A name that is not in the root, or that names a file,
    // gives null.
    const int at = Root->IndexOf(index.data(Qt::DisplayRole).toString().toStdString());
    if (at < 0 || !Root->Item(at).IsFolder())
        return nullptr;
    return Root->Item(at).Folder.get();
}

void TAlbumRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const TFolder* album = AlbumRows ? AlbumOf(index) : nullptr;
    if (!album) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // save and restore keep PaintAlbum's pen, brush and font from carrying over into the next row.
    painter->save();
    PaintAlbum(*painter, option.rect, index.data(Qt::DisplayRole).toString(), *album,
               (option.state & QStyle::State_Selected) != 0, option.font,
               option.palette.color(QPalette::Base));
    painter->restore();
}

QSize TAlbumRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (OwnHeight)
        size.setHeight(AlbumRowHeight);
    return size;
}

void TAlbumRowDelegate::PaintAlbum(QPainter& painter, const QRect& rect, const QString& name,
                                   const TFolder& album, bool selected, const QFont& font,
                                   const QColor& window) {
    const int nodeTop = rect.top();
    painter.fillRect(rect, window);
    const QColor background = selected ? SelectedBackground : AlbumBackground;
    QFont textFont = font;
    textFont.setBold(selected);
    if (selected)
        painter.drawPixmap(rect.left() + 2, rect.top() + (rect.height() - 24) / 2, SelectionMarker());
    painter.setPen(ChangeLightness(background, 0.7));
    painter.setBrush(background);

    // Rectangles are given as (left, top, right, bottom) with the right and bottom edges outside,
    // the way the card was designed.
    QRect card = rect;
    // The card starts after the 24 px marker plus 2 px, then shrinks 2 px on each side. For a row
    // whose left edge is at 0, the card's left edge is at 28.
    card.setLeft(card.left() + 24 + 2);
    card.adjust(2, 2, -2, -2);
    // The -1 makes the outline land inside the card, since a drawn rectangle with a pen covers one
    // extra pixel right and below.
    painter.drawRect(card.adjusted(0, 0, -1, -1));
    const int middle = card.top() + card.height() / 2;
    // The lower half is outlined as a second box starting 49 px in. The 50 px strip on the left is
    // then refilled with the window colour, leaving the picture area open.
    painter.drawRect(QRect(QPoint(card.left() + 49, middle), card.bottomRight()).adjusted(0, 0, -1, -1));
    painter.fillRect(QRect(card.left(), card.top(), 50, card.height()), window);

    if (album.Picture && !album.Picture->isNull()) {
        const QImage& picture = *album.Picture;
        // The picture is centred vertically, 1 px inside the cleared strip.
        painter.drawImage(card.left() + 1, card.top() + (card.height() - picture.height()) / 2, picture);
    }

    QRect text = card;
    text.setLeft(text.left() + 50);
    text.adjust(1, -1, -1, 1);
    painter.setPen(Qt::black);
    painter.setFont(textFont);
    painter.drawText(QRect(text.left(), text.top(), text.width(), text.height() / 2),
                     Qt::AlignCenter | Qt::TextSingleLine, name);
    QFont regular = font;
    regular.setBold(false);
    painter.setFont(regular);
    // The count line is placed from the row's top, 28 px down and 26 px high, rather than from the
    // card, so it stays within the 54 px row.
    painter.drawText(QRect(text.left(), nodeTop + 28, text.width(), 26), Qt::AlignCenter | Qt::TextSingleLine,
                     QStringLiteral("Total Photos: ") + QString::number(album.Count()));
}

} // namespace vemor
