#pragma once
// The slots of a Photo-mode thumbnail grid and their thumbnails: one slot per picture, filled in
// as worker threads make the thumbnails with the photo core's MakeThumbnail, those the grid shows
// on screen first, so that a folder of large photos never holds up the thread that owns the model.
// Thumbnails already made are kept in a cache all models of the thread share, keyed by file, size
// and modification time. No widgets: the grid (ui/widgets/ThumbGrid.h) and `vemor-cli thumbnails` use
// it. The workers hand each thumbnail to the model's thread through the model's relay.

#include "model/Folder.h"

#include <QAbstractListModel>
#include <QImage>
#include <QThreadPool>
#include <memory>
#include <vector>

namespace vemor {

class TThumbQueue;
class TMainThreadRelay;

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
    // worker threads, the slots on screen first, then in slot order. Work queued for the slots
    // before is dropped.
    void SetSlots(std::vector<TThumbSlot> thumbSlots);
    const TThumbSlot& Slot(int row) const { return m_items.at(static_cast<size_t>(row)).slot; }
    TThumbState State(int row) const { return m_items.at(static_cast<size_t>(row)).state; }
    QImage Thumbnail(int row) const { return m_items.at(static_cast<size_t>(row)).thumb; }
    // Why the slot's picture cannot be read; empty otherwise.
    QString Error(int row) const { return m_items.at(static_cast<size_t>(row)).error; }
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
    std::shared_ptr<TMainThreadRelay> m_relay;
    QThreadPool m_pool;
};

// The files of a folder (not its sub-folders) whose extension is a picture format that can be
// read, in name order with letter case ignored: the source view's slots.
std::vector<TThumbSlot> FolderPictureSlots(const QString& folder);

// The entries of an album that are picture files, in album order, each with its entry index and
// its position among the slots as top text: the compilation view's slots.
std::vector<TThumbSlot> AlbumPictureSlots(const TFolder& album);

} // namespace vemor
