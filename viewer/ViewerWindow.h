#pragma once
// The picture viewer that goes onto photo discs: albums on the left, an album's thumbnails or one
// picture at full size on the right.

#include "photo/AlbumCatalog.h"

#include <QMainWindow>
#include <vector>

class QLabel;
class QListWidget;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace vemor {

class ViewerWindow : public QMainWindow {
    Q_OBJECT
public:
    ViewerWindow(AlbumCatalog catalog, std::string viewerFolder, QWidget* parent = nullptr);

    void ShowAlbum(int row);
    void ShowPicture(int index);
    void ShowThumbnails();
    void Step(int delta);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void LoadAlbums();
    void FitPicture();

    AlbumCatalog catalog_;
    std::string viewerFolder_;
    std::vector<AlbumInfo> albums_;
    std::vector<PictureInfo> pictures_;
    int album_ = -1;
    int picture_ = -1;
    QImage shown_;

    QListWidget* albumList_;
    QStackedWidget* pages_;
    QListWidget* thumbnails_;
    QLabel* pictureView_;
    QLabel* caption_;
    QPushButton* previous_;
    QPushButton* next_;
};

} // namespace vemor
