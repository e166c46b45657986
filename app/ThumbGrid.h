#pragma once
// The thumbnail grid of both Photo-mode views: one slot per picture, the file name below it on
// cream and, in the compilation view, the slot's position above it; a selected slot is framed in
// red. The thumbnails are made by the photo core (MakeThumbnail) on worker threads and appear in
// their slots as they are ready, so the grid never waits for a folder of large photos. Thumbnails
// already made are kept in a cache the two views share, keyed by file, size and modification time.

#include <QAbstractListModel>
#include <QImage>
#include <QListView>
#include <QStyledItemDelegate>
#include <QThreadPool>
#include <memory>
#include <vector>

class QMenu;

namespace vemor {

class TThumbQueue;

struct TThumbSlot {
    QString Path;    // the picture's file
    QString Name;    // the bottom text: the file name
    QString TopText; // empty in the source view
    int Entry = -1;  // the album entry the slot shows (compilation view)
};

enum class TThumbState { Loading, Ready, Unreadable };

class TThumbModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ThumbRole = Qt::UserRole + 1, TopTextRole, StateRole, PathRole };

    explicit TThumbModel(QObject* parent = nullptr);
    ~TThumbModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    // File URLs of the slots' pictures, for drags to the compilation and to other programs.
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    // Replaces every slot; thumbnails in the cache show at once, the others are queued for the
    // worker threads in slot order. Work queued for the slots before is dropped.
    void SetSlots(std::vector<TThumbSlot> thumbSlots);
    const TThumbSlot& Slot(int row) const { return m_items.at(static_cast<size_t>(row)).slot; }
    TThumbState State(int row) const { return m_items.at(static_cast<size_t>(row)).state; }
    QImage Thumbnail(int row) const { return m_items.at(static_cast<size_t>(row)).thumb; }
    // Slots whose thumbnail is still being made.
    int Pending() const { return m_pending; }
    // The slots on screen: their thumbnails are made before the others still waiting.
    void PreferRows(int first, int last);

signals:
    // A slot's thumbnail was made or its picture found unreadable.
    void ThumbnailReady(int row);
    // The last pending thumbnail of the current slots is done.
    void AllReady();

private:
    struct Item {
        TThumbSlot slot;
        QString cacheKey;
        QImage thumb;
        TThumbState state = TThumbState::Loading;
        QString error;
    };
    void StartWorkers();
    void Deliver(quint64 generation, int row, const QImage& thumb, const QString& error);

    std::vector<Item> m_items;
    quint64 m_generation = 0;
    int m_pending = 0;
    std::shared_ptr<TThumbQueue> m_queue; // the work of the current slots
    QThreadPool m_pool;
};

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
    void FilesDropped(const QStringList& paths);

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
