// The Data-mode views on real widgets: what the shell list offers (filtered, folders marked), the
// double-click rules, the compilation list's rows, its size texts and background hint, and that
// Remove and the selected names act on the entries the rows show.

#include "AppTestSupport.h"
#include "model/Folder.h"
#include "ui/base/Registry.h"
#include "ui/views/FileDataView.h"
#include "ui/views/FileShellView.h"

#include <QDir>
#include <QFile>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLocale>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace vemor {
namespace {

// Writes `size` copies of 'x' to a new file; a file that cannot be opened fails the calling test
// through the assertion, which leaves only this helper early.
void MakeFile(const QString& path, int size = 1) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(size, 'x'));
}

class ShellViewTest : public testing::Test {
protected:
    // The names cover the filter's cases: an upper-case extension (a.MP3), a plain match (b.wav),
    // a non-match (c.txt), no extension at all (noext), a longer extension that starts like a
    // match (d.mp3x), and the folder "sub".
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir(QStringLiteral("sub"));
        for (const char* name : {"a.MP3", "b.wav", "c.txt", "noext", "d.mp3x"})
            MakeFile(dir.filePath(QString::fromLatin1(name)));
    }

    // Shows the folder and waits until the model has read and sorted it into the expected names.
    void ExpectListed(TFileShellViewFrame& view, const QStringList& expected) {
        view.ShowFolder(dir.path());
        QStringList paths;
        // The file model reads the folder asynchronously, so the paths are polled until they
        // match; the failure message shows the last list read.
        EXPECT_TRUE(QTest::qWaitFor([&] {
            view.GetPaths(paths, false);
            // Strips the folder and its separator, so "<dir>/sub/" becomes "sub/".
            for (QString& path : paths)
                path = path.mid(dir.path().size() + 1);
            return paths == expected;
        })) << paths.join(' ').toStdString();
    }
    // The folder comes first and keeps its trailing separator; the files follow by name.
    const QStringList all{"sub/", "a.MP3", "b.wav", "c.txt", "d.mp3x", "noext"};

    QTemporaryDir dir;
};

TEST_F(ShellViewTest, AFilterListsOnlyItsExtensionsWhateverTheCaseAndNoFolders) {
    TFileShellViewFrame view;
    // Extensions are separated by ';'. With this filter, a.MP3 matches despite its case, d.mp3x
    // does not match, and the folder "sub" is dropped.
    view.SetFilter(QStringLiteral("mp3;wav"));
    ExpectListed(view, {"a.MP3", "b.wav"});
}

// The folder shown before lies on the way to the one shown now: it is filtered all the same.
TEST_F(ShellViewTest, AFolderShownBeforeIsFilteredLikeAnyOther) {
    TFileShellViewFrame view;
    view.SetFilter(QStringLiteral("mp3;wav"));
    // The view first shows sub/inner, so the next ShowFolder walks back up through folders it has
    // already seen.
    QDir(dir.path()).mkpath(QStringLiteral("sub/inner"));
    view.ShowFolder(dir.filePath("sub/inner"));
    ExpectListed(view, {"a.MP3", "b.wav"});
}

TEST_F(ShellViewTest, WithoutAFilterEverythingIsListedAndFoldersEndInASeparator) {
    TFileShellViewFrame view;
    ExpectListed(view, all);
}

TEST_F(ShellViewTest, SelectedOnlyGivesTheSelectionInDisplayOrder) {
    TFileShellViewFrame view;
    ExpectListed(view, all);
    QTreeView* list = view.ShellList();
    // Select with Rows adds whole rows and keeps the earlier selection, so both picks stay
    // selected.
    auto select = [&](const QString& name) {
        list->selectionModel()->select(view.Model()->index(dir.filePath(name)),
                                       QItemSelectionModel::Select | QItemSelectionModel::Rows);
    };
    select(QStringLiteral("noext"));
    select(QStringLiteral("sub"));
    QStringList paths;
    // Passing true asks for the selection only. "sub/" is expected first even though "noext" was
    // picked first, because the list follows display order.
    view.GetPaths(paths, true);
    EXPECT_EQ(paths, (QStringList{dir.filePath("sub") + '/', dir.filePath("noext")}));
}

// A double-click on a file adds it only when the click before lies more than 50 ms back.
TEST_F(ShellViewTest, DoubleClickOpensAFolderAndAddsAFile) {
    TFileShellViewFrame view;
    view.resize(600, 400);
    view.show();
    ExpectListed(view, all);
    QSignalSpy opened(&view, &TShellViewFrame::FolderActivated);
    QSignalSpy added(&view, &TShellViewFrame::AddRequested);
    QTreeView* list = view.ShellList();
    // A click, a pause, then press and double-click, which together form the event sequence of a
    // real double-click; the pause is the time measured against the 50 ms rule.
    auto doubleClick = [&](const QString& name, int pauseMs) {
        const QModelIndex index = view.Model()->index(dir.filePath(name));
        list->scrollTo(index);
        const QPoint at = list->visualRect(index).center();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
        QTest::qWait(pauseMs); // the time between the two clicks is what is tested
        QTest::mousePress(list->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
    };
    // A folder opens even with no pause, and opening it adds nothing.
    doubleClick(QStringLiteral("sub"), 0);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.front().front().toString(), dir.filePath("sub"));
    EXPECT_EQ(added.size(), 0);
    doubleClick(QStringLiteral("c.txt"), 0);
    EXPECT_EQ(added.size(), 0) << "too soon after the click";
    // An 80 ms pause lies past the 50 ms limit, so the file is added; the folder signal count
    // stays at one.
    doubleClick(QStringLiteral("c.txt"), 80);
    EXPECT_EQ(added.size(), 1);
    EXPECT_EQ(opened.size(), 1);
}

// The source list gives sizes in the units of the compilation's list, not the binary units the
// file model writes.
TEST_F(ShellViewTest, SizesReadAsInTheCompilationList) {
    // 2621440 bytes is 2.5 × 1048576, which the file model writes with "MiB"; SizeText gives "2.50
    // MB", as the 1048576 → "1.00 MB" case below implies.
    MakeFile(dir.filePath("big.bin"), 2621440);
    TFileShellViewFrame view;
    view.show();
    view.ShowFolder(dir.path());
    QModelIndex size;
    // Waits until the model has read the size, since a sibling index can be valid before its size
    // is known.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        size = view.Model()->index(dir.filePath("big.bin")).siblingAtColumn(1);
        return size.isValid() && view.Model()->size(size) == 2621440;
    }));
    EXPECT_TRUE(size.data().toString().contains(QStringLiteral("MiB"))) << "the model's own text";
    // dynamic_cast yields null when the size column uses some other delegate, which the next
    // assertion catches.
    auto* shown = dynamic_cast<TShellSizeDelegate*>(view.ShellList()->itemDelegateForIndex(size));
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->Text(size), SizeText(2621440));
    EXPECT_EQ(shown->Text(view.Model()->index(dir.filePath("sub")).siblingAtColumn(1)), QString())
        << "a folder has no size";
}

TEST(SizeTextTest, UnitsAndSeparators) {
    // Saves the default locale so the US-English default, set for the digit grouping and decimal
    // point, can be put back at the end.
    const QLocale saved;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Sizes below 1024 are plain bytes with grouping. The unit is chosen before rounding, so
    // 1048575 stays in KB and reads "1,024.00 KB" rather than "1.00 MB". 5905580032 is 5.5 ×
    // 1073741824.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "0"},
        {1023, "1,023"},
        {1024, "1.00 KB"},
        {1048575, "1,024.00 KB"},
        {1048576, "1.00 MB"},
        {1073741823, "1,024.00 MB"},
        {1073741824, "1.00 GB"},
        {5905580032ULL, "5.50 GB"},
    };
    for (const auto& [size, text] : cases)
        EXPECT_EQ(SizeText(size).toStdString(), text) << size;
    QLocale::setDefault(saved);
}

class DataViewTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkdir(QStringLiteral("photos"));
        // b.txt is made and added before a.txt, so a sorted view shows that ShowFolder reorders
        // the entries. The sizes 1023 and 1024 sit on either side of the KB threshold.
        MakeFile(dir.filePath("b.txt"), 1023);
        MakeFile(dir.filePath("a.txt"), 1024);
        Add(dir.filePath("b.txt"));
        Add(dir.filePath("a.txt"));
        TScanCallbacks callbacks;
        const std::string photos = dir.filePath("photos").toStdString();
        ASSERT_TRUE(root.AddSourceDir(photos, *FindFile(photos), callbacks));
    }
    void Add(const QString& path) {
        ASSERT_TRUE(root.AddSourceFile(path.toStdString(), *FindFile(path.toStdString())));
    }

    // Reads one column's text from every row, top to bottom.
    QStringList Column(const TFileDataViewFrame& view, int column) const {
        QStringList texts;
        for (int row = 0; row < view.RowCount(); ++row)
            texts << view.RowText(row, column);
        return texts;
    }

    QTemporaryDir dir;
    TFolder root;
};

TEST_F(DataViewTest, RowsAreTheSortedEntriesWithSourceNamesAndSizes) {
    // The expected size texts "1.00 KB" and "1,023" rely on US-English grouping and decimals.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The entry is renamed, yet column 0 below still shows the source folder's name "photos".
    root.Rename("photos", "Holiday");
    TFileDataViewFrame view;
    view.ShowFolder(&root);
    EXPECT_EQ(Column(view, 0), (QStringList{"photos", "a.txt", "b.txt"}));
    // mid(1) skips the folder row, whose size text is not checked here.
    EXPECT_EQ(Column(view, 1).mid(1), (QStringList{"1.00 KB", "1,023"}));
    EXPECT_EQ(root.Item(0).Name, "Holiday") << "ShowFolder sorts the compilation itself";
    EXPECT_FALSE(Column(view, 2).front().isEmpty());
    // A null folder empties the list.
    view.ShowFolder(nullptr);
    EXPECT_EQ(view.RowCount(), 0);
}

TEST_F(DataViewTest, ARenamedFolderIsNamedAndRemovedByItsEntry) {
    root.Rename("photos", "Holiday");
    TFileDataViewFrame view;
    view.ShowFolder(&root);
    // Rows 0 and 2 are the renamed folder and b.txt; the selected names give the entry's name
    // "Holiday", not the source name in column 0.
    view.SelectRows({0, 2});
    QStringList names;
    view.GetSelectedNames(names);
    EXPECT_EQ(names, (QStringList{"Holiday", "b.txt"}));
    EXPECT_EQ(view.SelectedIndex(), 0);
    view.RemoveSelected(root);
    ASSERT_EQ(root.Count(), 1);
    EXPECT_EQ(root.Item(0).Name, "a.txt");
    EXPECT_EQ(Column(view, 0), QStringList{"a.txt"});
}

// Adding photos a second time makes two entries with the same name, so removal has to go by the
// row's entry, not by name.
TEST_F(DataViewTest, OfTwoEntriesWithOneNameRemoveTakesTheChosenOne) {
    const std::string photos = dir.filePath("photos").toStdString();
    TScanCallbacks callbacks;
    ASSERT_TRUE(root.AddSourceDir(photos, *FindFile(photos), callbacks));
    MakeFile(dir.filePath("photos/inside.txt"));
    TFileDataViewFrame view;
    view.ShowFolder(&root);
    ASSERT_EQ(Column(view, 0).mid(0, 2), (QStringList{"photos", "photos"}));
    // Row 1 is expected to hold Items[1], since ShowFolder sorted the compilation itself. The
    // pointer is kept to check that exactly this entry left: four entries become three.
    TFileRec* second = root.Items[1].get();
    view.SelectRows({1});
    view.RemoveSelected(root);
    ASSERT_EQ(root.Count(), 3);
    for (const auto& entry : root.Items)
        EXPECT_NE(entry.get(), second);
}

TEST_F(DataViewTest, TheFocusStaysOnItsRowAcrossARefresh) {
    TFileDataViewFrame view;
    view.ShowFolder(&root);
    // Puts the focus on row 2, b.txt, before the same folder is shown again.
    view.DataList()->setCurrentIndex(view.DataList()->model()->index(2, 0));
    view.ShowFolder(&root);
    EXPECT_EQ(view.DataList()->currentIndex().row(), 2);
    // Deletes the higher index first so index 1 still names the intended entry. Only one row is
    // left, so row 2 no longer exists.
    root.DeleteAt(2);
    root.DeleteAt(1);
    view.ShowFolder(&root);
    EXPECT_EQ(view.DataList()->currentIndex().row(), 0) << "falls back to the first row";
}

TEST_F(DataViewTest, TheHintIsSilverOnAnEmptyCompilationAndPaleAfterwards) {
    TFileDataViewFrame view;
    view.resize(500, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    int nodes = 1;
    // Replaces the node count the view asks for. As the expected colours show, 1 counts as an
    // empty compilation and 2 as a non-empty one.
    view.TreeNodeCount = [&] { return nodes; };
    // Scans the whole grabbed viewport for an exact colour match, with no tolerance.
    auto hasPixel = [&](QColor colour) {
        const QImage image = view.DataList()->viewport()->grab().toImage();
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    view.UpdateView();
    EXPECT_EQ(view.HintColor(), QColor(192, 192, 192));
    EXPECT_TRUE(hasPixel(QColor(192, 192, 192)));
    nodes = 2;
    view.UpdateView();
    EXPECT_EQ(view.HintColor(), QColor(230, 230, 230));
    EXPECT_TRUE(hasPixel(QColor(230, 230, 230)));
    EXPECT_FALSE(hasPixel(QColor(192, 192, 192)));
    // A list that shows files has no hint behind its rows: the middle of the list, below the
    // rows, is where the hint was.
    const auto middleHasPixel = [&](QColor colour) {
        const QImage image = view.DataList()->viewport()->grab().toImage();
        // Only the middle fifth of the viewport's height is scanned, the band that lies below the
        // three rows.
        for (int y = image.height() * 2 / 5; y < image.height() * 3 / 5; ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixelColor(x, y) == colour)
                    return true;
        return false;
    };
    ASSERT_TRUE(middleHasPixel(QColor(230, 230, 230)));
    // Three rows now fill the list, so the repainted viewport should lose the hint's colour in
    // that band.
    view.ShowFolder(&root);
    ASSERT_GT(view.RowCount(), 0);
    view.UpdateView();
    EXPECT_FALSE(middleHasPixel(QColor(230, 230, 230)));
}

TEST_F(DataViewTest, ColumnWidthsSurviveInTheSettings) {
    {
        TFileDataViewFrame data;
        TFileShellViewFrame shell;
        data.LoadState();
        shell.LoadState();
        data.DataList()->header()->resizeSection(0, 321);
        shell.ShellList()->header()->resizeSection(0, 234);
        data.SaveState();
        shell.SaveState();
    }
    TFileDataViewFrame data;
    TFileShellViewFrame shell;
    data.LoadState();
    shell.LoadState();
    EXPECT_EQ(data.DataList()->header()->sectionSize(0), 321);
    EXPECT_EQ(shell.ShellList()->header()->sectionSize(0), 234);
    TxRegistry registry;
    // The data list's name column width is also stored under the key "DataList.Name.Width".
    ASSERT_TRUE(registry.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
    EXPECT_EQ(registry.ReadInteger(QStringLiteral("DataList.Name.Width")), 321);
}

TEST_F(DataViewTest, DroppedFileUrlsReachTheFrame) {
    TFileDataViewFrame view;
    view.resize(400, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QSignalSpy dropped(&view, &TDataViewFrame::FilesDropped);
    QMimeData data;
    // One local file URL and one web URL: only the local path reaches FilesDropped.
    data.setUrls({QUrl::fromLocalFile(dir.filePath("a.txt")), QUrl(QStringLiteral("https://example.org/x"))});
    QWidget* target = view.DataList()->viewport();
    const QPoint at = target->rect().center();
    // The drag must be accepted on entry, otherwise the drop that follows is not handled.
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
    ASSERT_EQ(dropped.size(), 1);
    EXPECT_EQ(dropped.front().front().toStringList(), QStringList{dir.filePath("a.txt")});
}

} // namespace
} // namespace vemor
