#pragma once
// The preview window ("Preview"): one picture of an album at a time, fitted into the window, with
// "<<  Previous" and "Next  >>" to move through the album's pictures and "OK" (also Escape) to
// close it. At most one exists: the first ShowPreview creates it, it is freed when closed, and
// its placement is kept in the settings ("VemorImageViewForm").
//
// How the main window uses it: the View command (and the compilation view's ViewRequested) calls
//   ShowPreview(album, dataView->SelectedIndex(), this);
// when the index is 0 or more. The index is an album entry index; entries that are not picture
// files (or are folders) are stepped over, an index past the end shows the last picture. The
// window keeps its own list of the album's pictures, taken by ShowPreview, so an album removed or
// changed while the window is open cannot leave it pointing at freed entries; the next
// ShowPreview takes the list anew. Pictures are decoded off the main thread at screen size and
// come back through the window's relay.

#include <QDialog>
#include <QImage>
#include <QPixmap>
#include <QThreadPool>
#include <atomic>
#include <memory>
#include <vector>

class QPushButton;

namespace vemor {

class TFolder;
class TMainThreadRelay;

// Shows a picture as large as fits into the widget, proportions kept, centred.
class TPictureView : public QWidget {
    Q_OBJECT
public:
    explicit TPictureView(QWidget* parent = nullptr);
    // A null picture with a text shows the text instead (why a picture cannot be shown).
    void SetPicture(const QImage& picture, const QString& text = {});
    const QImage& Picture() const { return m_picture; }
    // Where the picture is drawn in the widget.
    QRect PictureRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QImage m_picture;
    QString m_text;
    QPixmap m_scaled; // the picture at PictureRect's size, made when first painted
};

class TImageViewForm : public QDialog {
    Q_OBJECT
public:
    // Restores the placement, with `defaultRect` when none was saved.
    TImageViewForm(QWidget* parent, const QRect& defaultRect);
    ~TImageViewForm() override;

    // The preview window when one exists.
    static TImageViewForm* Instance();

    // Takes the album's pictures and the entry index to show, and refreshes.
    void SetAlbum(const TFolder* album, int index);
    // The entry index shown; -1 when the album holds no picture.
    int Index() const { return m_index; }
    // The file of the picture in Image; empty until it is decoded.
    QString ShownPath() const { return m_shownPath; }

    TPictureView* Image;
    QPushButton* bnOK;
    QPushButton* bnPrev;
    QPushButton* bnNext;

signals:
    // The picture of the current entry has been decoded (or found unreadable) and is shown.
    void PictureShown(const QString& path);

private:
    struct TAlbumPicture {
        int entry;
        QString path;
    };
    void Refresh();
    void Step(int delta);
    int Position() const; // of the current entry in m_pictures
    void Load(const QString& path);

    std::vector<TAlbumPicture> m_pictures;
    int m_index = -1;
    QString m_shownPath;
    QString m_loadingPath;
    std::atomic<quint64> m_generation{0}; // the load asked for last; older decodes are dropped
    std::shared_ptr<TMainThreadRelay> m_relay;
    // Last, so destroyed first: its end waits for a decode in flight, which reads m_generation.
    QThreadPool m_pool;
};

// Opens the preview window on entry `index` of `album`, or reuses the open one; shown modeless.
// A new window is placed where it was last closed, by default over `mainWindow` inset by 100
// pixels on each side.
TImageViewForm* ShowPreview(const TFolder* album, int index, QWidget* mainWindow);

} // namespace vemor
