/*
 * A table model over the shown folder's entries, a tree view that takes drops and paints the hint,
 * and the frame that ties both to the settings and the selection. ShowFolder sorts the folder and
 * refills the model with raw pointers to its entries. Those pointers stay valid only while the
 * folder keeps those items, which is why RemoveSelected refills the list after deleting. Rows are
 * mapped back to entries by pointer, so entries that share a name stay apart. UpdateView draws the
 * hint pixmap that paintEvent shows while the list is empty.
 */
#include "ui/views/FileDataView.h"

#include "model/Folder.h"
#include "ui/base/Registry.h"
#include "ui/widgets/DropTargets.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QDragEnterEvent>
#include <QFileIconProvider>
#include <QHeaderView>
#include <QLocale>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QTreeView>
#include <QVBoxLayout>
#include <algorithm>

namespace vemor {

namespace {

// Width of the Name column in pixels until LoadState reads the stored width; it is also
// LoadState's default.
constexpr int DefaultNameWidth = 240;

const QString SettingsKey = QStringLiteral("Dravelin\\Vemor");
const QString NameWidthValue = QStringLiteral("DataList.Name.Width");
const QString HintText = QStringLiteral("Use Drag and Drop to add\nfiles to your CD");

// Strips trailing slashes (but never the last character) and keeps the text after the last '/':
// "a/b/" gives "b", and "name" with no slash gives "name".
QString LastSourceComponent(const std::string& sourcePath) {
    QString path = QString::fromStdString(sourcePath);
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path.mid(path.lastIndexOf('/') + 1);
}

// Turns the stored date into calendar fields and formats them in the user's short date-and-time
// format.
QString DateText(TDateTime value) {
    const CalendarTime c = DecodeDateTime(value);
    const QDateTime time(QDate(c.year, c.month, c.day), QTime(c.hour, c.minute, c.second));
    return QLocale().toString(time, QLocale::ShortFormat);
}

} // namespace

// The rows of the list: one per entry of the shown folder, texts made only for rows on screen, so
// that a folder of tens of thousands of files shows at once.
class TDataListModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;

    // Resets the model to the folder's entries in their current order; a null folder leaves the
    // list empty. The pointers are borrowed from the folder's items.
    void Show(TFolder* folder) {
        beginResetModel();
        Entries.clear();
        if (folder) {
            Entries.reserve(folder->Items.size());
            for (const auto& entry : folder->Items)
                Entries.push_back(entry.get());
        }
        endResetModel();
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat table: no row has children.
        return parent.isValid() ? 0 : static_cast<int>(Entries.size());
    }
    int columnCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : 3; }
    QVariant data(const QModelIndex& index, int role) const override {
        // Texts are built on each call, only for the rows the view asks about; at() throws for a
        // row outside Entries.
        const TFileRec& entry = *Entries.at(static_cast<std::size_t>(index.row()));
        switch (role) {
        case Qt::DisplayRole:
            if (index.column() == 0)
                return LastSourceComponent(entry.SourcePath);
            if (index.column() == 1)
                return SizeText(entry.Size);
            // Column 2, the last of the three, holds the date.
            return DateText(entry.Date);
        case Qt::DecorationRole:
            if (index.column() == 0)
                return entry.IsFolder() ? m_folderIcon : m_fileIcon;
            return {};
        case Qt::TextAlignmentRole:
            if (index.column() == 1)
                return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
            return {};
        default:
            return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal)
            return {};
        // value() gives an empty string for a section beyond the three names.
        if (role == Qt::DisplayRole)
            return QStringList{QStringLiteral("Name"), QStringLiteral("Size"),
                               QStringLiteral("Date Modified")}
                .value(section);
        if (role == Qt::TextAlignmentRole && section == 1)
            return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
        return {};
    }
    Qt::ItemFlags flags(const QModelIndex& index) const override {
        // Every row can be dragged out.
        return QAbstractTableModel::flags(index) | Qt::ItemIsDragEnabled;
    }
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
    // Only column-0 indexes are used, so a row selected across all three columns gives one URL.
    QMimeData* mimeData(const QModelIndexList& indexes) const override {
        QList<QUrl> urls;
        for (const QModelIndex& index : indexes)
            if (index.column() == 0)
                urls << QUrl::fromLocalFile(QString::fromStdString(Entries.at(index.row())->SourcePath));
        auto* data = new QMimeData;
        data->setUrls(urls);
        return data;
    }
    Qt::DropActions supportedDragActions() const override { return Qt::CopyAction; }

    std::vector<TFileRec*> Entries;

private:
    // The two icons are made once per model and shared by all rows.
    QIcon m_folderIcon = QFileIconProvider().icon(QAbstractFileIconProvider::Folder);
    QIcon m_fileIcon = QFileIconProvider().icon(QAbstractFileIconProvider::File);
};

// The list accepts every drag and hands local files to the frame; the hint sits centred in the
// list while it is empty.
class TDataList : public QTreeView {
public:
    QPixmap Hint;

    explicit TDataList(TFileDataViewFrame* frame)
        : QTreeView(frame), Model(new TDataListModel(this)), m_frame(frame) {
        setModel(Model);
    }

    TDataListModel* Model;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override { event->acceptProposedAction(); }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    // Keeps only the local-file URLs; the signal is sent even when the drop carried none, with an
    // empty list.
    void dropEvent(QDropEvent* event) override {
        QStringList paths;
        for (const QUrl& url : event->mimeData()->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        event->acceptProposedAction();
        emit m_frame->FilesDropped(paths, IsShellTreeDrag(event->mimeData()));
    }
    void paintEvent(QPaintEvent* event) override {
        // The hint is for a list with nothing in it; rows of files cover it.
        if (!Hint.isNull() && model()->rowCount(rootIndex()) == 0) {
            QPainter painter(viewport());
            const QRect area = viewport()->rect();
            // Centres the pixmap: a 200×100 hint in a 400×300 viewport is drawn with its top-left
            // corner at about (100, 100).
            painter.drawPixmap(area.center() - QPoint(Hint.width() / 2, Hint.height() / 2), Hint);
        }
        // The hint is painted first, so the list's own painting lies on top of it.
        QTreeView::paintEvent(event);
    }

private:
    TFileDataViewFrame* m_frame;
};

// Uses binary steps: 1023 gives "1,023", and 2621440 gives 2621440 / 1048576 = "2.50 MB".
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

// Rows are selected whole with extended selection, dragged out as copies, take drops, and cannot
// be edited.
TFileDataViewFrame::TFileDataViewFrame(QWidget* parent)
    : TDataViewFrame(parent), m_list(new TDataList(this)) {
    setObjectName(QStringLiteral("FileDataView"));
    m_list->setObjectName(QStringLiteral("DataList"));
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setUniformRowHeights(true);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setDragEnabled(true);
    m_list->setAcceptDrops(true);
    m_list->setDragDropMode(QAbstractItemView::DragDrop);
    m_list->setDefaultDropAction(Qt::CopyAction);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->header()->resizeSection(0, DefaultNameWidth); // until the settings hold the user's width
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);
    connect(m_list, &QTreeView::customContextMenuRequested, this, [this](const QPoint& pos) {
        // PopupMenu is read when the menu is asked for, so it may be set after construction; while
        // it is null, nothing shows.
        if (PopupMenu)
            PopupMenu->popup(m_list->viewport()->mapToGlobal(pos));
    });
}

QTreeView* TFileDataViewFrame::DataList() const {
    return m_list;
}

int TFileDataViewFrame::RowCount() const {
    return m_list->Model->rowCount();
}

QString TFileDataViewFrame::RowText(int row, int column) const {
    // Reads the display text through the model, the same text the view shows.
    return m_list->Model->index(row, column).data().toString();
}

// Each row is selected across columns 0 to 2, and the new selection replaces the old one.
void TFileDataViewFrame::SelectRows(const QList<int>& rows) {
    QItemSelection selection;
    for (int row : rows)
        selection.select(m_list->Model->index(row, 0), m_list->Model->index(row, 2));
    m_list->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
}

// Falls back to the current width, which is 240 from the constructor, when nothing is stored.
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

// Keeps the focused row number, not the entry. If row 5 was focused and the new folder has 3 rows,
// focus moves to row 0. Repainting is off while the model is rebuilt.
void TFileDataViewFrame::ShowFolder(TFolder* folder) {
    const QModelIndex focused = m_list->currentIndex();
    const int focusedRow = focused.isValid() ? focused.row() : -1;
    m_list->setUpdatesEnabled(false);
    m_list->selectionModel()->clear();
    m_folder = folder;
    // Sorting first makes the rows follow the folder's own item order.
    if (folder)
        folder->Sort();
    m_list->Model->Show(folder);
    const int count = RowCount();
    if (count > 0) {
        const QModelIndex current =
            m_list->Model->index(focusedRow >= 0 && focusedRow < count ? focusedRow : 0, 0);
        // NoUpdate moves the focus without selecting the row.
        m_list->selectionModel()->setCurrentIndex(current, QItemSelectionModel::NoUpdate);
        m_list->scrollTo(current);
    }
    m_list->setUpdatesEnabled(true);
}

// selectedRows returns rows in the order they were selected; sorting puts the entries in display
// order.
QList<TFileRec*> TFileDataViewFrame::SelectedEntries() const {
    QList<int> rows;
    for (const QModelIndex& index : m_list->selectionModel()->selectedRows())
        rows << index.row();
    std::sort(rows.begin(), rows.end());
    QList<TFileRec*> entries;
    for (int row : rows)
        entries << m_list->Model->Entries.at(static_cast<std::size_t>(row));
    return entries;
}

// The position, in the shown folder's items, of the topmost selected entry, found by pointer; -1
// when nothing is selected or no folder is shown.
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
    // The pointers are collected before the selection is cleared. The folder is searched again for
    // each entry because DeleteAt shifts the indexes after it.
    const QList<TFileRec*> entries = SelectedEntries();
    m_list->selectionModel()->clear();
    for (const TFileRec* entry : entries) {
        for (int i = 0; i < folder.Count(); ++i) {
            if (&folder.Item(i) == entry) {
                folder.DeleteAt(i);
                break;
            }
        }
    }
    // Refills only when the folder is the shown one; this drops the model's pointers to the
    // deleted items.
    if (&folder == m_folder)
        ShowFolder(m_folder);
}

void TFileDataViewFrame::UpdateView() {
    // Without TreeNodeCount, the tree counts as 0 nodes. A tree with fewer than two nodes gets the
    // darker grey (192), otherwise the paler one (230).
    const int nodes = TreeNodeCount ? TreeNodeCount() : 0;
    m_hintColor = nodes < 2 ? QColor(192, 192, 192) : QColor(230, 230, 230);
    QFont font = this->font();
    font.setPointSize(24);
    const QFontMetrics metrics(font);
    // Measures the two-line text inside a large box, so the pixmap is just big enough for it at 24
    // points.
    const QRect bounds = metrics.boundingRect(QRect(0, 0, 10000, 10000), Qt::AlignCenter, HintText);
    QPixmap hint(bounds.size());
    hint.fill(Qt::transparent);
    {
        QPainter painter(&hint);
        painter.setFont(font);
        painter.setPen(m_hintColor);
        painter.drawText(hint.rect(), Qt::AlignCenter, HintText);
    }
    m_list->Hint = hint;
    // Repaints so the new hint shows at once.
    m_list->viewport()->update();
}

} // namespace vemor
