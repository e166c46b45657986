/*
 * Shows an album list on the left and, on the right, a stacked widget whose page 0 is the
 * thumbnail grid of the current album and whose page 1 shows one picture with a caption and
 * navigation buttons. Selecting an album asks the catalog for its pictures and refills the grid.
 * Activating a thumbnail, the buttons and the keys all go through ShowPicture. album_ and picture_
 * hold the current positions, with picture_ set to -1 while the grid is shown. shown_ keeps the
 * unscaled image so it can be fitted again on every resize.
 */
#include "ViewerWindow.h"

#include <QHBoxLayout>
#include <QImageReader>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <filesystem>

namespace vemor {

ViewerWindow::ViewerWindow(AlbumCatalog catalog, std::string viewerFolder, QWidget* parent)
    : QMainWindow(parent), catalog_(std::move(catalog)), viewerFolder_(std::move(viewerFolder)) {
    setWindowTitle(tr("Photo albums"));
    auto* splitter = new QSplitter(this);
    albumList_ = new QListWidget(splitter);
    albumList_->setIconSize(QSize(48, 48));
    pages_ = new QStackedWidget(splitter);

    thumbnails_ = new QListWidget(pages_);
    thumbnails_->setViewMode(QListView::IconMode);
    thumbnails_->setIconSize(QSize(128, 128));
    thumbnails_->setGridSize(QSize(150, 170));
    thumbnails_->setResizeMode(QListView::Adjust);
    thumbnails_->setMovement(QListView::Static);
    thumbnails_->setWordWrap(true);
    pages_->addWidget(thumbnails_);

    auto* picturePage = new QWidget(pages_);
    auto* pictureLayout = new QVBoxLayout(picturePage);
    pictureView_ = new QLabel(picturePage);
    pictureView_->setAlignment(Qt::AlignCenter);
    pictureView_->setMinimumSize(1, 1);
    // Ignored lets the label take whatever room the layout gives it instead of growing to the
    // pixmap, so FitPicture measures the free room and not the last picture.
    pictureView_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    caption_ = new QLabel(picturePage);
    caption_->setAlignment(Qt::AlignCenter);
    auto* buttons = new QHBoxLayout;
    auto* back = new QPushButton(tr("Album"), picturePage);
    previous_ = new QPushButton(tr("Previous"), picturePage);
    next_ = new QPushButton(tr("Next"), picturePage);
    buttons->addWidget(back);
    buttons->addStretch();
    buttons->addWidget(previous_);
    buttons->addWidget(next_);
    pictureLayout->addWidget(pictureView_, 1);
    pictureLayout->addWidget(caption_);
    pictureLayout->addLayout(buttons);
    // The grid must be added first and the picture page second; ShowThumbnails, ShowPicture and
    // FitPicture rely on indexes 0 and 1.
    pages_->addWidget(picturePage);

    // Index 1 is the stacked pages, so extra width goes to the right side rather than the album
    // list.
    splitter->setStretchFactor(1, 1);
    setCentralWidget(splitter);
    resize(900, 600);

    connect(albumList_, &QListWidget::currentRowChanged, this, &ViewerWindow::ShowAlbum);
    connect(thumbnails_, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { ShowPicture(thumbnails_->row(item)); });
    connect(back, &QPushButton::clicked, this, &ViewerWindow::ShowThumbnails);
    connect(previous_, &QPushButton::clicked, this, [this] { Step(-1); });
    connect(next_, &QPushButton::clicked, this, [this] { Step(1); });
    // Called after the connections, so setCurrentRow(0) fires currentRowChanged and the first
    // album is filled in at once.
    LoadAlbums();
}

void ViewerWindow::LoadAlbums() {
    std::string error;
    albums_ = catalog_.Albums(error);
    // The warning does not stop the listing; any albums returned alongside the error are still
    // added.
    if (!error.empty())
        QMessageBox::warning(this, windowTitle(),
                             tr("The album list could not be read: %1").arg(QString::fromStdString(error)));
    for (const AlbumInfo& album : albums_) {
        auto* item = new QListWidgetItem(
            QString("%1 (%2)").arg(QString::fromStdString(album.name)).arg(album.pictures));
        if (!album.picture.isNull())
            item->setIcon(QIcon(QPixmap::fromImage(album.picture)));
        albumList_->addItem(item);
    }
    // With no albums no row is selected, so album_ stays -1 and ShowPicture refuses every index.
    if (!albums_.empty())
        albumList_->setCurrentRow(0);
}

void ViewerWindow::ShowAlbum(int row) {
    // currentRowChanged reports -1 when no row is current, which this check drops.
    if (row < 0 || row >= static_cast<int>(albums_.size()))
        return;
    album_ = row;
    std::string error;
    pictures_ = catalog_.Pictures(albums_[row].id, error);
    thumbnails_->clear();
    for (const PictureInfo& p : pictures_) {
        const QString name = QString::fromStdString(std::filesystem::path(p.fileName).filename().string());
        auto* item = new QListWidgetItem(QIcon(QPixmap::fromImage(p.thumbnail)), name);
        item->setToolTip(QString("%1 x %2, %3 bits").arg(p.width).arg(p.height).arg(p.bpp));
        thumbnails_->addItem(item);
    }
    ShowThumbnails();
}

void ViewerWindow::ShowThumbnails() {
    // -1 marks the grid page; Step and keyPressEvent do nothing while it is set.
    picture_ = -1;
    pages_->setCurrentIndex(0);
    thumbnails_->setFocus();
}

void ViewerWindow::ShowPicture(int index) {
    if (album_ < 0 || index < 0 || index >= static_cast<int>(pictures_.size()))
        return;
    picture_ = index;
    const PictureInfo& p = pictures_[index];
    const std::string path = LocatePicture(viewerFolder_, albums_[album_].name, p.fileName);
    QImageReader reader(QString::fromStdString(path));
    // Applies the image's orientation metadata so rotated photos appear upright.
    reader.setAutoTransform(true);
    // An empty path skips reading, which gives a null image and so the thumbnail fallback below.
    shown_ = path.empty() ? QImage() : reader.read();
    const QString name = QString::fromStdString(std::filesystem::path(p.fileName).filename().string());
    if (shown_.isNull()) {
        shown_ = p.thumbnail; // the picture itself is missing: show what the database has
        caption_->setText(tr("%1 (picture not found, showing its thumbnail)").arg(name));
    } else {
        // For the first of 12 pictures the caption ends with "1 / 12".
        caption_->setText(QString("%1  %2 / %3").arg(name).arg(index + 1).arg(pictures_.size()));
    }
    // With a single picture both buttons are disabled.
    previous_->setEnabled(index > 0);
    next_->setEnabled(index + 1 < static_cast<int>(pictures_.size()));
    thumbnails_->setCurrentRow(index);
    // The page must switch before FitPicture, which clears the view unless page 1 is current.
    pages_->setCurrentIndex(1);
    FitPicture();
    // Takes focus from the thumbnail list so the arrow keys reach keyPressEvent.
    setFocus();
}

void ViewerWindow::Step(int delta) {
    if (picture_ >= 0)
        ShowPicture(std::clamp(picture_ + delta, 0, static_cast<int>(pictures_.size()) - 1));
}

void ViewerWindow::FitPicture() {
    if (shown_.isNull() || pages_->currentIndex() != 1) {
        pictureView_->clear();
        return;
    }
    QPixmap pixmap = QPixmap::fromImage(shown_);
    const QSize room = pictureView_->size();
    // Pictures are only scaled down. A 4000x3000 image in an 800x500 label becomes 666x500, while
    // a smaller one keeps its own size.
    if (pixmap.width() > room.width() || pixmap.height() > room.height())
        pixmap = pixmap.scaled(room, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    pictureView_->setPixmap(pixmap);
}

void ViewerWindow::resizeEvent(QResizeEvent* event) {
    QMainWindow::resizeEvent(event);
    // Refits from shown_ and not from the scaled pixmap, so a window that grows again gets full
    // quality back.
    FitPicture();
}

void ViewerWindow::keyPressEvent(QKeyEvent* event) {
    // Keys are handled here only on the picture page; everything else goes to the base class.
    if (picture_ >= 0) {
        switch (event->key()) {
        case Qt::Key_Left:
        case Qt::Key_PageUp:
        case Qt::Key_Backspace:
            Step(-1);
            return;
        case Qt::Key_Right:
        case Qt::Key_PageDown:
        case Qt::Key_Space:
            Step(1);
            return;
        case Qt::Key_Home:
            ShowPicture(0);
            return;
        case Qt::Key_End:
            ShowPicture(static_cast<int>(pictures_.size()) - 1);
            return;
        case Qt::Key_Escape:
            ShowThumbnails();
            return;
        default:
            break;
        }
    }
    QMainWindow::keyPressEvent(event);
}

} // namespace vemor
