/*
 * Shows one disk folder as a sortable list over a QFileSystemModel, with file sizes drawn through
 * a delegate that uses SizeText. ShowFolder replaces the model whenever the folder changes.
 * ConfigureModel gives the current model its icons, read-only mode and extension filter, so
 * SetFilter and each new model share the same settings. Double-click or Enter on a folder emits
 * FolderActivated, and a double-click on a file emits AddRequested. GetPaths reports the listed
 * rows, with folders ending in '/'.
 */
#include "ui/views/FileShellView.h"

#include "ui/base/Registry.h"
#include "ui/views/FileDataView.h"

#include <QApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

namespace vemor {

namespace {

constexpr int DefaultNameWidth = 240;
constexpr int SizeColumn = 1; // QFileSystemModel: name, size, type, date

const QString SettingsKey = QStringLiteral("Dravelin\\Vemor");
const QString NameWidthValue = QStringLiteral("ShellList.Name.Width");
// A double-click on a file adds the selection only when the click before it lies this far back,
// so that one slow double-click does not add twice.
constexpr qint64 DoubleClickGuardMs = 50;

} // namespace

// Empty for other columns, for folders, and for a model that is not a QFileSystemModel; otherwise
// the file's size in SizeText form.
QString TShellSizeDelegate::Text(const QModelIndex& index) {
    const auto* model = qobject_cast<const QFileSystemModel*>(index.model());
    if (!model || index.column() != SizeColumn || model->isDir(index))
        return {};
    return SizeText(static_cast<std::uint64_t>(model->size(index)));
}

// Replaces the model's own size text with the SizeText form.
void TShellSizeDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    if (index.column() == SizeColumn)
        option->text = Text(index);
}

// Starts sorted by name, ascending, and allows dragging out only; the event filter on the list
// catches Enter on folders.
TFileShellViewFrame::TFileShellViewFrame(QWidget* parent)
    : TShellViewFrame(parent), m_list(new QTreeView(this)), m_model(new QFileSystemModel(this)) {
    setObjectName(QStringLiteral("FileShellView"));
    m_list->setObjectName(QStringLiteral("ShellList"));
    ConfigureModel();
    m_list->setModel(m_model);
    m_list->setRootIsDecorated(false);
    m_list->setItemsExpandable(false);
    m_list->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_list->setSortingEnabled(true);
    m_list->sortByColumn(0, Qt::AscendingOrder);
    m_list->setDragEnabled(true);
    m_list->setDragDropMode(QAbstractItemView::DragOnly);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setExpandsOnDoubleClick(false);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    m_list->header()->resizeSection(0, DefaultNameWidth); // until the settings hold the user's width
    m_list->setUniformRowHeights(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_list);

    m_list->installEventFilter(this);
    m_list->setItemDelegateForColumn(SizeColumn, new TShellSizeDelegate(m_list));
    // Each click restarts the timer that ListDoubleClicked checks.
    connect(m_list, &QTreeView::clicked, this, [this] { m_lastClick.start(); });
    connect(m_list, &QTreeView::doubleClicked, this, [this] { ListDoubleClicked(); });
    connect(m_list, &QTreeView::customContextMenuRequested, this,
            [this](const QPoint& pos) { ShowPopup(pos); });
}

void TFileShellViewFrame::LoadState() {
    TxRegistry registry;
    registry.OpenKey(SettingsKey, true);
    QHeaderView* header = m_list->header();
    // Without header sections there is no name column to size yet.
    if (header->count() > 0)
        header->resizeSection(0, registry.ReadIntegerDef(NameWidthValue, header->sectionSize(0)));
}

void TFileShellViewFrame::SaveState() {
    TxRegistry registry;
    registry.OpenKey(SettingsKey, true);
    if (m_list->header()->count() > 0)
        registry.WriteInteger(NameWidthValue, m_list->header()->sectionSize(0));
}

void TFileShellViewFrame::SetFilter(const QString& filter) {
    m_filter = filter;
    ConfigureModel();
}

void TFileShellViewFrame::ConfigureModel() {
    m_model->setObjectName(QStringLiteral("ShellListModel"));
    // One provider for every model, alive as long as the program: a model's gathering thread may
    // still ask it while the model is being deleted.
    static QFileIconProvider* const icons = new QFileIconProvider;
    m_model->setIconProvider(icons);
    m_model->setReadOnly(true);
    QStringList patterns;
    // The filter "mp3; wav;;" gives "*.mp3" and "*.wav": empty parts are skipped and spaces are
    // trimmed.
    for (const QString& extension : m_filter.split(';', Qt::SkipEmptyParts))
        patterns << QStringLiteral("*.") + extension.trimmed();
    // Without AllDirs the name filters apply to folders as well: a folder without a matching
    // extension is not listed while a filter is set. The model compares without regard to case.
    m_model->setFilter(patterns.isEmpty() ? QDir::AllDirs | QDir::Files | QDir::NoDotAndDotDot
                                          : QDir::Dirs | QDir::Files | QDir::NoDotAndDotDot);
    m_model->setNameFilters(patterns);
    // Files that do not match are hidden rather than shown disabled.
    m_model->setNameFilterDisables(false);
}

void TFileShellViewFrame::ShowFolder(const QString& folder) {
    m_list->horizontalScrollBar()->setValue(0);
    QApplication::processEvents();
    m_list->setUpdatesEnabled(false);
    // The name column's width is taken before any model swap and put back afterwards.
    const int width = m_list->header()->sectionSize(0);
    // Normalised so that spellings of the same folder compare equal; an unchanged folder keeps its
    // model, rows and selection.
    const QString path = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    if (path != m_folder) {
        // A model lists the folders on the way to any folder it has shown whatever the filter
        // says, so each folder gets a model of its own.
        m_folder = path;
        QFileSystemModel* old = m_model;
        m_model = new QFileSystemModel(this);
        ConfigureModel();
        QItemSelectionModel* oldSelection = m_list->selectionModel();
        m_list->setModel(m_model);
        // The view does not delete the old selection model when a new model is set; the old file
        // model is deleted later from the event loop.
        delete oldSelection;
        old->deleteLater();
        // Starts listing the folder and makes its index the list's root.
        m_list->setRootIndex(m_model->setRootPath(path));
    }
    if (width > 0)
        m_list->header()->resizeSection(0, width);
    m_list->setUpdatesEnabled(true);
}

// Only direct rows under the root that the model has already loaded are counted. With
// selectedOnly, unselected rows are skipped. A folder comes out as, for example, "/home/u/Music/".
void TFileShellViewFrame::GetPaths(QStringList& paths, bool selectedOnly) {
    paths.clear();
    const QModelIndex root = m_list->rootIndex();
    const QItemSelectionModel* selection = m_list->selectionModel();
    for (int row = 0; row < m_model->rowCount(root); ++row) {
        const QModelIndex index = m_model->index(row, 0, root);
        if (selectedOnly && !selection->isRowSelected(row, root))
            continue;
        QString path = m_model->filePath(index);
        if (QFileInfo(path).isDir() && !path.endsWith('/'))
            path += '/';
        paths << path;
    }
}

void TFileShellViewFrame::ListDoubleClicked() {
    // Acts on the current row, not on the clicked index.
    const QModelIndex focused = m_list->currentIndex();
    if (!focused.isValid())
        return;
    if (m_model->isDir(focused)) {
        emit FolderActivated(m_model->filePath(focused));
        return;
    }
    // With no click timed yet, the add goes ahead.
    if (!m_lastClick.isValid() || m_lastClick.elapsed() > DoubleClickGuardMs)
        emit AddRequested();
}

bool TFileShellViewFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        const QModelIndex focused = m_list->currentIndex();
        // Enter on a folder opens it and is consumed; every other key goes on to the base class.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && focused.isValid() && m_model->isDir(focused)) {
            emit FolderActivated(m_model->filePath(focused));
            return true;
        }
    }
    return TShellViewFrame::eventFilter(watched, event);
}

void TFileShellViewFrame::ShowPopup(const QPoint& pos) {
    if (PopupMenu)
        PopupMenu->popup(m_list->viewport()->mapToGlobal(pos));
}

} // namespace vemor
