/*
 * Shows one folder of the compilation as a three-column list (name, size, modified date) inside a
 * frame, and keeps each row's TFileRec pointer in the row so that selection, copying and removal
 * act on the entries themselves. The private TDataList subclass accepts any drag, turns dropped
 * local URLs into the frame's FilesDropped signal, drags rows out as file URLs of their source
 * paths, and paints a hint pixmap behind the rows. ShowFolder rebuilds every row from the folder,
 * UpdateView repaints the hint, and LoadState and SaveState keep the Name column width in the
 * registry.
 */
#include "app/FileDataView.h"

#include "app/Folder.h"
#include "app/Registry.h"

#include <QDateTime>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QVBoxLayout>

namespace vemor {

namespace {

const QString SettingsKey = QStringLiteral("Dravelin\\Vemor");
const QString NameWidthValue = QStringLiteral("DataList.Name.Width");
const QString HintText = QStringLiteral("Use Drag and Drop to add\nfiles to your CD");
// Column 0 of each row stores its TFileRec* as a void* under this role; SelectedEntries and
// mimeData cast it back.
constexpr int EntryRole = Qt::UserRole;

// Trailing slashes are dropped before the last component is taken, so "/a/b/" gives "b". A bare
// "/" stays "/" because the loop keeps one character. With no slash, lastIndexOf gives -1 and
// mid(0) returns the whole path.
QString LastSourceComponent(const std::string& sourcePath) {
    QString path = QString::fromStdString(sourcePath);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path.mid(path.lastIndexOf('/') + 1);
}

// The stored value is decoded into calendar fields and shown in the user's locale short format.
QString DateText(TDateTime value) {
    const CalendarTime c = DecodeDateTime(value);
    const QDateTime time(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second));
    return QLocale().toString(time, QLocale::ShortFormat);
}

} // namespace

// The list accepts every drag and hands local files to the frame.
class TDataList : public QTreeWidget {
public:
    QPixmap Hint; // drawn centred behind the rows

    explicit TDataList(TFileDataViewFrame* frame) : QTreeWidget(frame), m_frame(frame) {}

protected:
    // Accepting every proposed action makes the list a drop target for any drag, its own rows
    // included.
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    // Only local-file URLs are passed on and others are dropped silently; the signal fires even
    // when no path is left.
    void dropEvent(QDropEvent* event) override {
        QStringList paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        event->acceptProposedAction();
        emit m_frame->FilesDropped(paths);
    }
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
    // Rows without a stored entry are skipped; every other row becomes a file URL of its source
    // path, so a drag carries the original files, not the shown names.
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override {
        QList<QUrl> urls;
        for (const QTreeWidgetItem* item : items)
            if (auto* entry = static_cast<TFileRec*>(item->data(0, EntryRole).value<void*>()))
                urls << QUrl::fromLocalFile(QString::fromStdString(entry->SourcePath));
        auto* data = new QMimeData;
        data->setUrls(urls);
        return data;
    }

    // The hint is drawn before the rows, so rows paint over it. For a 200 x 100 viewport and a 120
    // x 60 hint, the top-left corner is (100 - 60, 50 - 30) = (40, 20).
    void paintEvent(QPaintEvent* event) override {
        if (!Hint.isNull()) {
            QPainter painter(viewport());
            const QRect area = viewport()->rect();
            painter.drawPixmap(area.center() - QPoint(Hint.width() / 2, Hint.height() / 2), Hint);
        }
        QTreeWidget::paintEvent(event);
    }

private:
    TFileDataViewFrame* m_frame;
};

// Sizes below 1024 are whole bytes with no unit; larger sizes are divided by a 1024-based unit and
// shown with two decimals, e.g. 1536 gives "1.50 KB" and 1048576 gives "1.00 MB".
QString SizeText(std::uint64_t size) {
    const QLocale locale;
    constexpr double KB = 1024.0, MB = 1048576.0, GB = 1073741824.0;
    if (size < 1024)
        return locale.toString(static_cast<qulonglong>(size));
    if (size < 1048576)
        return locale.toString(size / KB, 'f', 2) + QStringLiteral(" KB");
    if (size < 1073741824)
        return locale.toString(size / MB, 'f', 2) + QStringLiteral(" MB");
    return locale.toString(size / GB, 'f', 2) + QStringLiteral(" GB");
}

TFileDataViewFrame::TFileDataViewFrame(QWidget* parent)
    : TDataViewFrame(parent), m_list(new TDataList(this)) {
    setObjectName(QStringLiteral("FileDataView"));
    m_list->setObjectName(QStringLiteral("DataList"));
    m_list->setHeaderLabels(
        {QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Date Modified")});
    m_list->headerItem()->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->setDragDropMode(QAbstractItemView::DragDrop);
    m_list->setDefaultDropAction(Qt::CopyAction);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With CustomContextMenu the list only emits customContextMenuRequested; the lambda shows
    // PopupMenu, when one is set, at the viewport position mapped to the screen.
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    connect(m_list, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        if (PopupMenu)
            PopupMenu->popup(m_list->viewport()->mapToGlobal(pos));
    });
}

QTreeWidget* TFileDataViewFrame::DataList() const {
    return m_list;
}

// The key is opened with creation allowed; when no width is stored, the Name column's current
// width is the default and stays.
void TFileDataViewFrame::LoadState() {
    TxRegistry registry;
    registry.OpenKey(SettingsKey, true);
    m_list->header()->resizeSection(
        0, registry.ReadIntegerDef(NameWidthValue, m_list->header()->sectionSize(0)));
}

void TFileDataViewFrame::SaveState() {
    TxRegistry registry;
    registry.OpenKey(SettingsKey, true);
    registry.WriteInteger(NameWidthValue, m_list->header()->sectionSize(0));
}

void TFileDataViewFrame::ShowFolder(TFolder* folder) {
    // The row number is kept, not the item, because clear() deletes every item. After the rebuild
    // that row is made current again if it still exists, else row 0: focus on row 5 with a new
    // folder of 3 rows lands on row 0.
    const QModelIndex focused = m_list->currentIndex();
    const int focusedRow = focused.isValid() ? focused.row() : -1;
    // Updates stay off while the rows are rebuilt, so the list paints once at the end.
    m_list->setUpdatesEnabled(false);
    m_list->clearSelection();
    m_list->setCurrentItem(nullptr);
    m_list->clear();
    m_folder = folder;
    if (folder) {
        // Rows are built in the folder's order right after sorting, so row i stands for folder
        // item i.
        folder->Sort();
        QFileIconProvider icons;
        const QIcon folderIcon = icons.icon(QAbstractFileIconProvider::Folder);
        const QIcon fileIcon = icons.icon(QAbstractFileIconProvider::File);
        QList<QTreeWidgetItem*> items;
        items.reserve(folder->Count());
        for (const auto& entry : folder->Items) {
            auto* item = new QTreeWidgetItem;
            item->setText(0, LastSourceComponent(entry->SourcePath));
            item->setText(1, SizeText(entry->Size));
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setText(2, DateText(entry->Date));
            item->setIcon(0, entry->IsFolder() ? folderIcon : fileIcon);
            // The item holds only the address; the entry stays owned by the folder.
            item->setData(0, EntryRole, QVariant::fromValue(static_cast<void*>(entry.get())));
            items << item;
        }
        m_list->addTopLevelItems(items);
    }
    const int count = m_list->topLevelItemCount();
    if (count > 0) {
        QTreeWidgetItem* item = m_list->topLevelItem(focusedRow >= 0 && focusedRow < count ? focusedRow : 0);
        // NoUpdate makes the row current without selecting it, so a rebuilt list starts with
        // nothing selected.
        m_list->setCurrentItem(item, 0, QItemSelectionModel::NoUpdate);
        m_list->scrollToItem(item);
    }
    m_list->setUpdatesEnabled(true);
}

// Rows are walked top to bottom, so entries come in row order, not the order in which they were
// selected.
QList<TFileRec*> TFileDataViewFrame::SelectedEntries() const {
    QList<TFileRec*> entries;
    for (int row = 0; row < m_list->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = m_list->topLevelItem(row);
        if (item->isSelected())
            entries << static_cast<TFileRec*>(item->data(0, EntryRole).value<void*>());
    }
    return entries;
}

// The first selected entry's position in the shown folder, found by address; -1 when nothing is
// selected, no folder is shown, or the entry is not in it.
int TFileDataViewFrame::SelectedIndex() {
    const QList<TFileRec*> entries = SelectedEntries();
    if (entries.isEmpty() || !m_folder)
        return -1;
    for (int i = 0; i < m_folder->Count(); ++i)
        if (&m_folder->Item(i) == entries.front())
            return i;
    return -1;
}

// The entries' names, not the texts shown: a folder renamed in the tree still shows its source
// name here, and Copy and Remove find entries by name.
void TFileDataViewFrame::GetSelectedNames(QStringList& names) {
    names.clear();
    for (const TFileRec* entry : SelectedEntries())
        names << QString::fromStdString(entry->Name);
}

// Removes exactly the entries the rows stand for, even where two entries share a name.
void TFileDataViewFrame::RemoveSelected(TFolder& folder) {
    // The pointers are gathered before any deletion, and each one searches the folder again,
    // because DeleteAt shifts the indexes of the entries after it.
    const QList<TFileRec*> entries = SelectedEntries();
    for (const TFileRec* entry : entries) {
        for (int i = 0; i < folder.Count(); ++i) {
            if (&folder.Item(i) == entry) {
                folder.DeleteAt(i);
                break;
            }
        }
    }
    // Rebuilding drops the rows that pointed at deleted entries.
    if (&folder == m_folder)
        ShowFolder(m_folder);
}

void TFileDataViewFrame::UpdateView() {
    // An unset TreeNodeCount counts as 0; with fewer than two nodes the hint uses the darker grey.
    const int nodes = TreeNodeCount ? TreeNodeCount() : 0;
    m_hintColor = nodes < 2 ? QColor(192, 192, 192) : QColor(230, 230, 230);
    QFont font = this->font();
    font.setPointSize(24);
    const QFontMetrics metrics(font);
    // Measuring in a large rectangle gives the exact size of the two centred lines, so the pixmap
    // is only as big as the text.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignCenter, HintText);
    QPixmap hint(bounds.size());
    // The transparent fill leaves only the text over the list's background.
    hint.fill(Qt::transparent);
    {
        QPainter painter(&hint);
        painter.setFont(font);
        painter.setPen(m_hintColor);
        painter.drawText(hint.rect(), Qt::AlignCenter, HintText);
    }
    m_list->Hint = hint;
    m_list->viewport()->update();
}

} // namespace vemor
