#include "ThumbModel.h"

#include "model/FileSearch.h"
#include "model/MainThread.h"
#include "photo/AlbumDatabase.h"

#include <QCache>
#include <QDateTime>
#include <QFileInfo>
#include <QMimeData>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace vemor {

namespace {

// Thumbnails made, for every model; used on the thread that owns the models only.
struct TCachedThumb {
    QImage image; // null when the picture cannot be read
    QString error;
};

QCache<QString, TCachedThumb>& ThumbCache() {
    // Cost in KiB: room for about a thousand 128 x 128 thumbnails.
    static QCache<QString, TCachedThumb> cache(64 * 1024);
    return cache;
}

// A thumbnail stays valid while its file keeps its size and modification time.
QString CacheKey(const QString& path) {
    const QFileInfo info(path);
    return path + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n') +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

} // namespace

// ---- the work queue ----------------------------------------------------------------------------

// The thumbnails still to be made for one set of slots, shared by the model and its workers. A
// worker takes the next slot on screen when there is one, else the next in slot order; replacing
// the slots cancels the queue, and its workers end after the picture they are making.
class TThumbQueue {
public:
    struct Job {
        int row;
        QString path;
    };
    TThumbQueue(quint64 generation, std::vector<Job> jobs) : Generation(generation), m_jobs(std::move(jobs)) {
        m_taken.assign(m_jobs.size(), false);
        for (size_t i = 0; i < m_jobs.size(); ++i)
            m_index.emplace(m_jobs[i].row, i);
    }
    const quint64 Generation;

    std::optional<Job> Take() {
        const std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return std::nullopt;
        for (int row = m_preferFirst; row <= m_preferLast; ++row)
            if (const auto it = m_index.find(row); it != m_index.end() && !m_taken[it->second])
                return TakeAt(it->second);
        while (m_next < m_jobs.size() && m_taken[m_next])
            ++m_next;
        if (m_next == m_jobs.size())
            return std::nullopt;
        return TakeAt(m_next);
    }
    void Prefer(int first, int last) {
        const std::lock_guard lock(m_mutex);
        m_preferFirst = first;
        m_preferLast = last;
    }
    void Cancel() {
        const std::lock_guard lock(m_mutex);
        m_cancelled = true;
    }
    size_t Size() const { return m_jobs.size(); }

private:
    Job TakeAt(size_t i) {
        m_taken[i] = true;
        return m_jobs[i];
    }
    std::mutex m_mutex;
    const std::vector<Job> m_jobs;
    std::map<int, size_t> m_index; // row -> job
    std::vector<bool> m_taken;
    size_t m_next = 0;
    int m_preferFirst = 0, m_preferLast = -1;
    bool m_cancelled = false;
};

// ---- the model -----------------------------------------------------------------------------

TThumbModel::TThumbModel(QObject* parent)
    : QAbstractListModel(parent), m_relay(std::make_shared<TMainThreadRelay>(this)) {
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

TThumbModel::~TThumbModel() {
    // A thumbnail finished from now on is dropped by the relay; the workers take no more pictures,
    // and the pool's own end waits for the ones they are making.
    m_relay->Detach();
    if (m_queue)
        m_queue->Cancel();
    m_pool.clear();
}

int TThumbModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant TThumbModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Item& item = m_items[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return item.slot.Name;
    case Qt::ToolTipRole:
        return item.error.isEmpty() ? item.slot.Path : item.slot.Path + QLatin1Char('\n') + item.error;
    case ThumbRole:
        return item.thumb;
    case TopTextRole:
        return item.slot.TopText;
    case StateRole:
        return static_cast<int>(item.state);
    case PathRole:
        return item.slot.Path;
    default:
        return {};
    }
}

Qt::ItemFlags TThumbModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
}

QStringList TThumbModel::mimeTypes() const {
    return {QStringLiteral("text/uri-list")};
}

QMimeData* TThumbModel::mimeData(const QModelIndexList& indexes) const {
    std::vector<int> rows;
    for (const QModelIndex& index : indexes)
        if (index.isValid() && index.row() < rowCount())
            rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    QList<QUrl> urls;
    for (int row : rows)
        urls << QUrl::fromLocalFile(Slot(row).Path);
    auto* mime = new QMimeData;
    mime->setUrls(urls);
    return mime;
}

void TThumbModel::SetSlots(std::vector<TThumbSlot> thumbSlots) {
    ++m_generation;
    if (m_queue)
        m_queue->Cancel();
    m_queue.reset();
    m_pool.clear();
    beginResetModel();
    m_items.clear();
    m_items.reserve(thumbSlots.size());
    m_pending = 0;
    for (TThumbSlot& slot : thumbSlots) {
        Item item;
        item.cacheKey = CacheKey(slot.Path);
        item.slot = std::move(slot);
        if (const TCachedThumb* cached = ThumbCache().object(item.cacheKey)) {
            item.thumb = cached->image;
            item.error = cached->error;
            item.state = cached->image.isNull() ? TThumbState::Unreadable : TThumbState::Ready;
        } else {
            ++m_pending;
        }
        m_items.push_back(std::move(item));
    }
    endResetModel();
    StartWorkers();
    if (m_pending == 0 && !m_items.empty())
        emit AllReady();
}

void TThumbModel::StartWorkers() {
    std::vector<TThumbQueue::Job> jobs;
    for (size_t row = 0; row < m_items.size(); ++row)
        if (m_items[row].state == TThumbState::Loading)
            jobs.push_back({static_cast<int>(row), m_items[row].slot.Path});
    if (jobs.empty())
        return;
    m_queue = std::make_shared<TThumbQueue>(m_generation, std::move(jobs));
    const int workers = static_cast<int>(std::min<size_t>(m_queue->Size(), m_pool.maxThreadCount()));
    for (int i = 0; i < workers; ++i)
        m_pool.start([this, queue = m_queue, relay = m_relay] {
            while (const std::optional<TThumbQueue::Job> job = queue->Take()) {
                const TThumbnail made = MakeThumbnail(job->path.toStdString());
                // Converted here, so that the main thread only ever draws it.
                const QImage thumb =
                    made.image.isNull() ? QImage() : made.image.convertToFormat(QImage::Format_RGB32);
                QString error = QString::fromStdString(made.error);
                if (thumb.isNull() && error.isEmpty())
                    error = QStringLiteral("cannot be read");
                relay->Post([this, generation = queue->Generation, row = job->row, thumb, error] {
                    Deliver(generation, row, thumb, error);
                });
            }
        });
}

void TThumbModel::PreferRows(int first, int last) {
    if (m_queue)
        m_queue->Prefer(first, last);
}

void TThumbModel::Deliver(quint64 generation, int row, const QImage& thumb, const QString& error) {
    // The relay only knows that the model still exists; the generation tells whether the slots the
    // thumbnail was made for are still the ones shown.
    if (generation != m_generation || row < 0 || row >= rowCount())
        return; // made for slots shown before
    Item& item = m_items[static_cast<size_t>(row)];
    item.thumb = thumb;
    item.error = error;
    item.state = thumb.isNull() ? TThumbState::Unreadable : TThumbState::Ready;
    const int cost = std::max<qsizetype>(1, thumb.sizeInBytes() / 1024);
    ThumbCache().insert(item.cacheKey, new TCachedThumb{thumb, error}, cost);
    --m_pending;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
    emit ThumbnailReady(row);
    if (m_pending == 0)
        emit AllReady();
}

std::vector<TThumbSlot> FolderPictureSlots(const QString& folder) {
    std::vector<TThumbSlot> pictures;
    if (folder.isEmpty())
        return pictures;
    ListDirectory(folder.toStdString(), [&](const TFileInfo& rec, const std::string& path) {
        if (!rec.IsDirectory && IsPictureFile(path))
            pictures.push_back({QString::fromStdString(path), QString::fromStdString(rec.Name), {}, -1});
        return true;
    });
    return pictures;
}

std::vector<TThumbSlot> AlbumPictureSlots(const TFolder& album) {
    std::vector<TThumbSlot> pictures;
    for (int i = 0; i < album.Count(); ++i) {
        const TFileRec& entry = album.Item(i);
        if (entry.IsFolder() || !IsPictureFile(entry.SourcePath))
            continue;
        const QString path = QString::fromStdString(entry.SourcePath);
        const QString position = QString::number(pictures.size());
        pictures.push_back({path, QFileInfo(path).fileName(), position, i});
    }
    return pictures;
}

} // namespace vemor
