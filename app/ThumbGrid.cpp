/*
 * Makes and shows thumbnails for the photo grids. TThumbModel holds one Item per slot. SetSlots
 * fills items from a shared cache and puts the rest in a TThumbQueue, which pool workers drain:
 * each makes a thumbnail with MakeThumbnail and posts it back to the model's thread, where Deliver
 * stores it, caches it and signals the change. A generation number, raised by each SetSlots, lets
 * Deliver drop results made for earlier slots. TThumbGrid's paintEvent works out which rows are on
 * screen and passes them to PreferRows so those are made first, and TThumbDelegate paints each
 * slot from the model's roles.
 */
#include "ThumbGrid.h"

#include "photo/AlbumDatabase.h"

#include <QCache>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <map>
#include <mutex>
#include <optional>

namespace vemor {

namespace {

constexpr int BoxSide = ThumbnailSize; // the square a thumbnail is centred in
constexpr int FrameWidth = 3;          // the red frame of a selected slot
constexpr int Inset = FrameWidth + 2;  // from the slot's edge to its content
const QColor Cream(255, 251, 240);
const QColor SelectionRed(255, 0, 0);

// Cache of thumbnails made, for both views; used on the main thread only.
struct TCachedThumb {
    // A null image is cached together with its error, so an unreadable picture is not tried again
    // while its file is unchanged.
    QImage image; // null when the picture cannot be read
    QString error;
};

// QCache drops the least recently used entries once their total cost passes the maximum. Deliver
// gives the cost in KiB: a 128 x 128 RGB32 image is 65536 bytes, cost 64, and 65536 / 64 = 1024
// such entries fit.
QCache<QString, TCachedThumb>& ThumbCache() {
    // Cost in KiB: room for about a thousand 128 x 128 thumbnails.
    static QCache<QString, TCachedThumb> cache(64 * 1024);
    return cache;
}

// A thumbnail stays valid while its file keeps its size and modification time.
QString CacheKey(const QString& path) {
    // Path, size and millisecond modification time are separated by newlines; any change of size
    // or time gives a new key, so the old entry is simply never found again.
    const QFileInfo info(path);
    return path + QLatin1Char('\n') + QString::number(info.size()) + QLatin1Char('\n') +
           QString::number(info.lastModified().toMSecsSinceEpoch());
}

int LineHeight(const QFontMetrics& metrics) {
    return metrics.height() + 4;
}

// Four bands of FrameWidth inside r. QRect's bottom() is top + height - 1, hence the + 1: with top
// 0 and height 100, bottom is 99 and the band covers rows 97 to 99.
void DrawFrame(QPainter* painter, const QRect& r, const QColor& color) {
    painter->fillRect(QRect(r.left(), r.top(), r.width(), FrameWidth), color);
    painter->fillRect(QRect(r.left(), r.bottom() - FrameWidth + 1, r.width(), FrameWidth), color);
    painter->fillRect(QRect(r.left(), r.top(), FrameWidth, r.height()), color);
    painter->fillRect(QRect(r.right() - FrameWidth + 1, r.top(), FrameWidth, r.height()), color);
}

// A ready image is centred in the box: a 128 x 96 image in a 128 x 128 box starts 16 pixels down.
// In every other case an outline inset by a quarter of BoxSide on each side is drawn, crossed only
// when the picture is unreadable.
void DrawBox(QPainter* painter, const QRect& box, TThumbState state, const QImage& thumb,
             const QPalette& palette) {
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

// ---- the work queue ----------------------------------------------------------------------------

// The thumbnails still to be made for one set of slots, shared by the model and its workers. A
// worker takes the next slot on screen when there is one, else the next in slot order; replacing
// the slots cancels the queue, and its workers end after the picture they are making.
class TThumbQueue {
public:
    // A slot's model row and the picture to read; copied out to the worker that takes it.
    struct Job {
        int row;
        QString path;
    };
    // The jobs come in ascending row order; m_index maps a row to its job so Take finds preferred
    // rows without a scan.
    TThumbQueue(quint64 generation, std::vector<Job> jobs) : Generation(generation), m_jobs(std::move(jobs)) {
        m_taken.assign(m_jobs.size(), false);
        for (size_t i = 0; i < m_jobs.size(); ++i)
            m_index.emplace(m_jobs[i].row, i);
    }
    // The model's generation when the jobs were queued, sent back with each result so that Deliver
    // can tell stale work.
    const quint64 Generation;

    // Under the lock: nothing once cancelled; else the first untaken job whose row lies in the
    // preferred range; else the next untaken job in order. With rows 0 to 99 and rows 40 to 47
    // preferred, those eight go first and work then resumes at row 0. An empty result ends the
    // worker's loop.
    std::optional<Job> Take() {
        const std::lock_guard lock(m_mutex);
        if (m_cancelled)
            return std::nullopt;
        for (int row = m_preferFirst; row <= m_preferLast; ++row)
            if (const auto it = m_index.find(row); it != m_index.end() && !m_taken[it->second])
                return TakeAt(it->second);
        // Taken flags are never cleared, so m_next only moves forward.
        while (m_next < m_jobs.size() && m_taken[m_next])
            ++m_next;
        if (m_next == m_jobs.size())
            return std::nullopt;
        return TakeAt(m_next);
    }
    // The initial range 0 to -1, or any first greater than last, prefers no row.
    void Prefer(int first, int last) {
        const std::lock_guard lock(m_mutex);
        m_preferFirst = first;
        m_preferLast = last;
    }
    // A worker already making a picture finishes and posts it; its next Take returns nothing.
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

TThumbModel::TThumbModel(QObject* parent) : QAbstractListModel(parent) {
    // At least one thread, whatever idealThreadCount reports.
    m_pool.setMaxThreadCount(std::max(1, QThread::idealThreadCount()));
}

// Cancel stops the workers from taking new jobs, clear drops the tasks not yet started, and
// waitForDone blocks until the running ones have finished their current picture.
TThumbModel::~TThumbModel() {
    // The workers post their results to this object: none may still run once it is gone.
    if (m_queue)
        m_queue->Cancel();
    m_pool.clear();
    m_pool.waitForDone();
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
        // The error, when there is one, follows the path on a new line.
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

// A selection may hold several indexes of one row; sorting and unique give each file once, in row
// order.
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
    // The generation is raised and the queue cancelled before the reset, so results already posted
    // carry an old generation and are ignored; clear drops the tasks not yet started.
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
        // The item keeps its own copy of the image and error, because QCache may delete the cached
        // entry at any later insert.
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
    // When every slot came from the cache, AllReady is emitted at once; for an empty slot list it
    // is not emitted.
    if (m_pending == 0 && !m_items.empty())
        emit AllReady();
}

void TThumbModel::StartWorkers() {
    // Jobs are made only for items still Loading, the cache misses, in row order.
    std::vector<TThumbQueue::Job> jobs;
    for (size_t row = 0; row < m_items.size(); ++row)
        if (m_items[row].state == TThumbState::Loading)
            jobs.push_back({static_cast<int>(row), m_items[row].slot.Path});
    if (jobs.empty())
        return;
    m_queue = std::make_shared<TThumbQueue>(m_generation, std::move(jobs));
    // No more workers than jobs: 3 misses with 8 threads start 3 workers.
    const int workers = static_cast<int>(std::min<size_t>(m_queue->Size(), m_pool.maxThreadCount()));
    for (int i = 0; i < workers; ++i)
        m_pool.start([this, queue = m_queue] {
            while (const std::optional<TThumbQueue::Job> job = queue->Take()) {
                const TThumbnail made = MakeThumbnail(job->path.toStdString());
                // Converted here, so that the main thread only ever draws it.
                const QImage thumb =
                    made.image.isNull() ? QImage() : made.image.convertToFormat(QImage::Format_RGB32);
                QString error = QString::fromStdString(made.error);
                // A null image with no error still gets a reason, so the tool tip always explains
                // the crossed box.
                if (thumb.isNull() && error.isEmpty())
                    error = QStringLiteral("cannot be read");
                // With this as context and a queued connection, Deliver runs on the model's
                // thread, so the items and the cache are touched only there.
                QMetaObject::invokeMethod(
                    this,
                    [this, generation = queue->Generation, row = job->row, thumb, error] {
                        Deliver(generation, row, thumb, error);
                    },
                    Qt::QueuedConnection);
            }
        });
}

void TThumbModel::PreferRows(int first, int last) {
    if (m_queue)
        m_queue->Prefer(first, last);
}

void TThumbModel::Deliver(quint64 generation, int row, const QImage& thumb, const QString& error) {
    // Stale generations and rows outside the current slots are ignored before anything is stored
    // or counted.
    if (generation != m_generation || row < 0 || row >= rowCount())
        return; // made for slots shown before
    Item& item = m_items[static_cast<size_t>(row)];
    item.thumb = thumb;
    item.error = error;
    item.state = thumb.isNull() ? TThumbState::Unreadable : TThumbState::Ready;
    // The cost is at least 1, so a null image (0 bytes) still counts against the cache limit.
    const int cost = std::max<qsizetype>(1, thumb.sizeInBytes() / 1024);
    ThumbCache().insert(item.cacheKey, new TCachedThumb{thumb, error}, cost);
    --m_pending;
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed);
    emit ThumbnailReady(row);
    if (m_pending == 0)
        emit AllReady();
}

// ---- the delegate --------------------------------------------------------------------------

QSize TThumbDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    const int line = LineHeight(option.fontMetrics);
    return {BoxSide + 2 * Inset, 2 * Inset + BoxSide + line + (m_topText ? line : 0)};
}

void TThumbDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                           const QModelIndex& index) const {
    // save and restore keep the pen and font changes from reaching the next slot painted.
    painter->save();
    const QRect slot = option.rect;
    const QPalette& palette = option.palette;
    painter->fillRect(slot, palette.color(QPalette::Base));
    painter->setFont(option.font);
    const int line = LineHeight(option.fontMetrics);
    // y runs down the slot: top text, box, then name line.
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
    // Middle elision keeps both the start and the extension of a long file name within the cream
    // band, 4 pixels narrower than it.
    const QString name =
        option.fontMetrics.elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideMiddle, width - 4);
    painter->drawText(nameRect, Qt::AlignCenter, name);
    // The frame is drawn last, over the slot's edge; the inset keeps the content 2 pixels clear of
    // it.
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
    // Uniform sizes are what let paintEvent work out the visible rows from the first line alone.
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
        if (m_popup)
            m_popup->popup(viewport()->mapToGlobal(pos));
    });
}

// Sorting and unique give each selected row once, in ascending order.
std::vector<int> TThumbGrid::SelectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& index : selectionModel()->selectedIndexes())
        rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

int TThumbGrid::SelectedRow() const {
    const QModelIndex current = currentIndex();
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
    // ClearAndSelect leaves row 0 current and the only selected slot.
    selectionModel()->setCurrentIndex(m_model->index(0), QItemSelectionModel::ClearAndSelect);
    scrollToTop();
}

void TThumbGrid::paintEvent(QPaintEvent* event) {
    QListView::paintEvent(event);
    // The slots on screen: slots have one size and fill line after line, so the first line
    // tells how many a line holds and how far apart lines are.
    const int count = m_model->rowCount();
    // Nothing is worked out when there are no slots or no thumbnails are pending.
    if (count == 0 || m_model->Pending() == 0)
        return;
    const QRect first = visualRect(m_model->index(0));
    int perLine = 1;
    while (perLine < count && visualRect(m_model->index(perLine)).top() == first.top())
        ++perLine;
    const int pitch = perLine < count ? visualRect(m_model->index(perLine)).top() - first.top() : 0;
    // A pitch of 0 means every slot is on one line, so all rows are preferred.
    if (pitch <= 0) {
        m_model->PreferRows(0, count - 1);
        return;
    }
    // Integer division gives the lines in view. With 10 slots, 4 per line, pitch 160, first top
    // -300 and a viewport 500 high: firstLine = 300 / 160 = 1, lastLine = 800 / 160 = 5, so rows 4
    // to min(9, 23) = 9 are preferred.
    const int firstLine = std::max(0, (0 - first.top()) / pitch);
    const int lastLine = std::max(firstLine, (viewport()->height() - first.top()) / pitch);
    m_model->PreferRows(firstLine * perLine, std::min(count - 1, (lastLine + 1) * perLine - 1));
}

void TThumbGrid::dragEnterEvent(QDragEnterEvent* event) {
    // The source view keeps QListView's own handling; the compilation view accepts any drag.
    if (m_kind == Kind::Source) {
        QListView::dragEnterEvent(event);
        return;
    }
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
    // Only local-file URLs are passed on, and the signal is emitted only when at least one is
    // left.
    QStringList paths;
    for (const QUrl& url : event->mimeData()->urls())
        if (url.isLocalFile())
            paths << url.toLocalFile();
    event->acceptProposedAction();
    if (!paths.isEmpty())
        emit FilesDropped(paths);
}

} // namespace vemor
