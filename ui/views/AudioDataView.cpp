/*
 * Shows Audio mode's list of tracks. ShowFolder sorts a folder and makes one row per entry. Each
 * row keeps a pointer to its TFileRec in UserRole, and the entry's length and tags are read once.
 * The source paths go to the music player as its track list, so a row index is also a track index.
 * Edits of the CD-TEXT columns write straight back to the entry. The list's clicks and the
 * player's Prev/Next actions move the selection and the player's track together. Dropped local
 * files go out through FilesDropped, and column widths persist in the settings.
 */
#include "ui/views/AudioDataView.h"

#include "audio/AudioStream.h"
#include "audio/PrepareAudio.h"
#include "audio/TrackTags.h"
#include "model/Folder.h"
#include "ui/base/Registry.h"
#include "ui/views/MusicPlayer.h"
#include "ui/widgets/DropTargets.h"

#include <QAction>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <iterator>
#include <limits>

namespace vemor {

namespace {

const QString SettingsKey = QStringLiteral("Dravelin\\Vemor");

// One entry per column, in display order: its caption, the settings name of its width, and its
// default width.
struct TColumn {
    const char* caption;
    const char* setting;
    int width;
};
constexpr TColumn Columns[] = {{"Track", "AudioData.Track.Width", 40},
                               {"Title", "AudioData.Title.Width", 240},
                               {"Duration", "AudioData.Duration.Width", 80},
                               {"CD-TEXT Title", "AudioData.CdTitle.Width", 200},
                               {"Performer", "AudioData.Performer.Width", 140}};
constexpr int ColumnCount = static_cast<int>(std::size(Columns));
// The columns the user edits: the CD-TEXT of the track.
constexpr int TitleColumn = 3, PerformerColumn = 4;

// Zero-padded to two digits: 3 gives "03", while 100 stays "100".
QString TrackNumber(int position) {
    return QStringLiteral("%1").arg(position, 2, 10, QLatin1Char('0'));
}

// The entry's play length in ms, measured once; a file the core cannot read counts as 0.
std::int32_t MeasuredDuration(TFileRec& entry) {
    // -1 marks an entry not yet measured. A read error stores 0, so a bad file is not measured
    // again, and a length beyond the int32 range is clamped to its maximum.
    if (entry.Duration == -1) {
        const TAudioLength length = AudioFileLength(entry.SourcePath);
        entry.Duration = length.error.empty() ? static_cast<std::int32_t>(std::min<std::int64_t>(
                                                    length.ms, std::numeric_limits<std::int32_t>::max()))
                                              : 0;
    }
    return entry.Duration;
}

// The entry's tags, read once: its CD-TEXT title (the file name without a title tag) and
// performer, and the album tags.
void ReadTagsOnce(TFileRec& entry) {
    // TagsRead is set after the read, so the tags are read once per entry and later edits of Title
    // and Performer survive a refill.
    if (entry.TagsRead)
        return;
    const TTrackTags tags = ReadTrackTags(entry.SourcePath);
    entry.Title = TrackTitle(tags, entry.SourcePath);
    entry.Performer = tags.Artist;
    entry.Album = tags.Album;
    entry.AlbumPerformer = tags.AlbumArtist;
    entry.TagsRead = true;
}

TFileRec* EntryOf(const QTreeWidgetItem& row) {
    // The pointer is valid only while the folder still holds the entry; every ShowFolder rebuilds
    // the rows from the folder.
    return static_cast<TFileRec*>(row.data(0, Qt::UserRole).value<void*>());
}

} // namespace

TAudioDataViewFrame::TAudioDataViewFrame(TMusicPlayerFrame& player, QWidget* parent)
    : TDataViewFrame(parent), DataView(new QTreeWidget(this)), m_player(player) {
    setObjectName(QStringLiteral("AudioDataView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(DataView);
    DataView->setObjectName(QStringLiteral("DataView"));
    DataView->setRootIsDecorated(false);
    DataView->setUniformRowHeights(true);
    DataView->setAllColumnsShowFocus(true);
    DataView->setSelectionMode(QAbstractItemView::ExtendedSelection);
    DataView->setContextMenuPolicy(Qt::CustomContextMenu);
    QStringList captions;
    for (const TColumn& column : Columns)
        captions << QString::fromLatin1(column.caption);
    DataView->setHeaderLabels(captions);
    for (int i = 0; i < ColumnCount; ++i)
        DataView->setColumnWidth(i, Columns[i].width);
    DataView->header()->setStretchLastSection(false);
    // The CD-TEXT cells are edited with a click on the selected row's cell or F2; a double click
    // plays the track.
    DataView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Opens an editor only in columns 3 and 4, and only on a second click on the same row, so the
    // first click just selects the row.
    connect(DataView, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* row, int column) {
        if ((column == TitleColumn || column == PerformerColumn) && row == m_lastClicked)
            DataView->editItem(row, column);
        m_lastClicked = row;
    });
    auto* editCell = new QAction(DataView);
    editCell->setShortcut(Qt::Key_F2);
    editCell->setShortcutContext(Qt::WidgetShortcut);
    DataView->addAction(editCell);
    // F2 edits the performer when the current column is the performer column, and the title from
    // any other column.
    connect(editCell, &QAction::triggered, this, [this] {
        if (QTreeWidgetItem* row = DataView->currentItem())
            DataView->editItem(row,
                               DataView->currentColumn() == PerformerColumn ? PerformerColumn : TitleColumn);
    });
    // Changes are ignored while ShowFolder fills rows and in any column but the two CD-TEXT ones.
    // Text is trimmed before it is stored.
    connect(DataView, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* row, int column) {
        TFileRec* entry = EntryOf(*row);
        if (m_filling || !entry || (column != TitleColumn && column != PerformerColumn))
            return;
        (column == TitleColumn ? entry->Title : entry->Performer) = row->text(column).trimmed().toStdString();
    });
    // Connected after the edit handler, so both run on every click.
    connect(DataView, &QTreeWidget::itemClicked, this, &TAudioDataViewFrame::DataViewClick);
    connect(DataView, &QTreeWidget::itemDoubleClicked, this, &TAudioDataViewFrame::DataViewDblClick);
    DataView->setAcceptDrops(true);
    DataView->viewport()->setAcceptDrops(true);
    // Drag and drop events arrive at the viewport, so the filter watches the viewport and passes
    // every other object to the base class.
    DataView->viewport()->installEventFilter(this);
    connect(DataView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (PopupMenu)
            PopupMenu->popup(DataView->viewport()->mapToGlobal(at));
    });
}

bool TAudioDataViewFrame::eventFilter(QObject* watched, QEvent* event) {
    if (watched != DataView->viewport())
        return TDataViewFrame::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        // A drag without URLs is left to the view's own handling.
        if (!drag->mimeData()->hasUrls())
            return false;
        drag->acceptProposedAction();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        QStringList paths;
        for (const QUrl& url : drop->mimeData()->urls())
            if (url.isLocalFile())
                paths << url.toLocalFile();
        // The drop is accepted even when no URL is local. The signal fires only with at least one
        // path, and says whether the drag came from the shell tree.
        drop->acceptProposedAction();
        if (!paths.isEmpty())
            emit FilesDropped(paths, IsShellTreeDrag(drop->mimeData()));
        return true;
    }
    default:
        return false;
    }
}

// A file the burner will refuse is marked when it joins the list, with the reason, rather than
// found out at Write.
void TAudioDataViewFrame::MarkRefusal(QTreeWidgetItem& row, const std::string& source) {
    // Column 1 stores the problem text under RefusalRole, empty when the burner accepts the file,
    // so the result can be read back from the row.
    const std::string problem = AudioTrackProblem(source);
    row.setData(1, RefusalRole, QString::fromStdString(problem));
    if (problem.empty())
        return;
    const QString tip =
        QStringLiteral("The burner will refuse this file: ") + QString::fromStdString(problem);
    row.setIcon(1, style()->standardIcon(QStyle::SP_MessageBoxWarning));
    for (int column = 0; column < ColumnCount; ++column) {
        row.setToolTip(column, tip);
        row.setForeground(column, QColor(0xB0, 0x00, 0x00));
    }
}

// Returns -1 when there is no current row or the current row is not selected.
int TAudioDataViewFrame::SelectedIndex() {
    QTreeWidgetItem* row = DataView->currentItem();
    return row && row->isSelected() ? DataView->indexOfTopLevelItem(row) : -1;
}

void TAudioDataViewFrame::GetSelectedNames(QStringList& names) {
    // Names are taken from column 1, the file name, in row order.
    names.clear();
    for (int i = 0; i < DataView->topLevelItemCount(); ++i)
        if (DataView->topLevelItem(i)->isSelected())
            names << DataView->topLevelItem(i)->text(1);
}

void TAudioDataViewFrame::ShowFolder(TFolder* folder) {
    // The selected row's index outlives the clear, with -1 taken as 0. If row 4 was selected and
    // only 3 rows are refilled, topLevelItem(4) is null and the first row is selected instead.
    const int remembered = std::max(0, SelectedIndex());
    m_lastClicked = nullptr;
    m_filling = true; // rows being filled are no edits
    DataView->clear();
    // Tracks are refilled in row order, keeping row index and track index the same.
    m_player.Tracks.clear();
    if (folder) {
        // Sorting first makes the track numbers follow the sorted order.
        folder->Sort();
        for (int i = 0; i < folder->Count(); ++i) {
            TFileRec& entry = folder->Item(i);
            const QString source = QString::fromStdString(entry.SourcePath);
            auto* row = new QTreeWidgetItem(DataView);
            row->setText(0, TrackNumber(i + 1));
            row->setText(1, QFileInfo(source).fileName());
            row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(&entry)));
            m_player.Tracks << source;
            row->setText(2, QString::fromStdString(PlayTimeText(MeasuredDuration(entry))));
            ReadTagsOnce(entry);
            row->setText(TitleColumn, QString::fromStdString(entry.Title));
            row->setText(PerformerColumn, QString::fromStdString(entry.Performer));
            row->setFlags(row->flags() | Qt::ItemIsEditable);
            MarkRefusal(*row, entry.SourcePath);
        }
    }
    m_filling = false;
    QTreeWidgetItem* selected = DataView->topLevelItem(remembered);
    if (!selected)
        selected = DataView->topLevelItem(0);
    if (selected) {
        DataView->setCurrentItem(selected);
        DataView->scrollToItem(selected);
    }
    // The player is stopped before it is given the selected row's index.
    m_player.StopPlayer();
    if (selected)
        m_player.PlayTrack(DataView->indexOfTopLevelItem(selected));
}

void TAudioDataViewFrame::RemoveSelected(TFolder& folder) {
    // After the base class, the selected rows' entries are deleted from the folder by the file
    // name in column 1.
    TDataViewFrame::RemoveSelected(folder);
    for (int i = 0; i < DataView->topLevelItemCount(); ++i)
        if (DataView->topLevelItem(i)->isSelected())
            folder.Delete(DataView->topLevelItem(i)->text(1).toStdString());
}

void TAudioDataViewFrame::LoadState() {
    TDataViewFrame::LoadState();
    // m_hooked stops repeated LoadState calls from connecting Prev and Next again, which would
    // move two tracks per click.
    if (!m_hooked) {
        connect(m_player.miPrev, &QAction::triggered, this, &TAudioDataViewFrame::Previous);
        connect(m_player.miNext, &QAction::triggered, this, &TAudioDataViewFrame::Next);
        m_hooked = true;
    }
    TxRegistry registry;
    registry.OpenKey(SettingsKey, true);
    // A width missing from the settings falls back to the column's default.
    for (int i = 0; i < ColumnCount; ++i)
        DataView->setColumnWidth(
            i, registry.ReadIntegerDef(QString::fromLatin1(Columns[i].setting), Columns[i].width));
}

void TAudioDataViewFrame::SaveState() {
    TDataViewFrame::SaveState();
    TxRegistry registry;
    registry.OpenKey(SettingsKey, true);
    for (int i = 0; i < ColumnCount; ++i)
        registry.WriteInteger(QString::fromLatin1(Columns[i].setting), DataView->columnWidth(i));
}

void TAudioDataViewFrame::DataViewClick() {
    QTreeWidgetItem* row = DataView->currentItem();
    if (row && row->isSelected()) {
        // A single click only moves the player's current index and refreshes its buttons; nothing
        // is played.
        m_player.CurrentIndex = DataView->indexOfTopLevelItem(row);
        m_player.UpdateButtons();
    }
}

void TAudioDataViewFrame::DataViewDblClick() {
    const int index = SelectedIndex();
    if (index < 0)
        return;
    // Loads the track, then presses Play.
    m_player.PlayTrack(index);
    m_player.miPlayClick();
}

// Does nothing when no row is selected or the target is out of range. With 5 rows, index 4 and
// step 1, the target 5 is out of range, so Next on the last row stays put.
void TAudioDataViewFrame::MoveSelection(int step) {
    const int index = SelectedIndex();
    const int target = index + step;
    if (index < 0 || target < 0 || target >= DataView->topLevelItemCount())
        return;
    QTreeWidgetItem* row = DataView->topLevelItem(target);
    // ClearAndSelect with Rows leaves the target as the only selected row, so SelectedIndex
    // follows it.
    DataView->setCurrentItem(row, 0, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    DataView->scrollToItem(row);
    m_player.PlayTrack(target);
}

void TAudioDataViewFrame::Next() {
    MoveSelection(1);
}

void TAudioDataViewFrame::Previous() {
    MoveSelection(-1);
}

} // namespace vemor
