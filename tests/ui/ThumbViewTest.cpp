// The Photo-mode thumbnail views on real widgets: what the source view lists, what the compilation
// view shows of an album and which entries its commands act on, drags and drops, the painted slots,
// and a folder of a thousand photos that loads while the event loop keeps running.

#include "AppTestSupport.h"
#include "ImageViewSupport.h"
#include "ui/views/ImageDataView.h"
#include "ui/views/ImageShellView.h"
#include "ui/widgets/ThumbGrid.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QMenu>
#include <QMimeData>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <memory>

namespace vemor {
namespace {

using test::AddFile;
using test::Near;
using test::PictureFolder;

// The generous wait covers a loaded machine. Some waits use a multiple of it: the thousand-photo
// folder waits ten times as long (600000 ms) for its last thumbnail.
constexpr int LoadTimeout = 60000; // ms; thumbnails come from worker threads on a shared machine

// Collects the slot names in row order, so a whole listing can be compared with one expected
// vector, order included.
std::vector<QString> Names(const TThumbModel& model) {
    std::vector<QString> names;
    for (int row = 0; row < model.rowCount(); ++row)
        names.push_back(model.Slot(row).Name);
    return names;
}

// Integer halves pick the middle pixel, e.g. (64, 42) for a 128x85 thumbnail. Colour checks read
// only this pixel, so the image's edges and any scaling fringe do not matter.
QColor Centre(const QImage& image) {
    return image.pixelColor(image.width() / 2, image.height() / 2);
}

// Replaces the selection with exactly `rows`. The current index moves to the last row with
// NoUpdate so that setting it does not add to or clear the selection just made. With an empty
// vector the selection ends up cleared and the current index is left where it was.
void Select(TThumbGrid& grid, const std::vector<int>& rows) {
    grid.selectionModel()->clear();
    for (int row : rows)
        grid.selectionModel()->select(grid.Model()->index(row), QItemSelectionModel::Select);
    if (!rows.empty())
        grid.selectionModel()->setCurrentIndex(grid.Model()->index(rows.back()),
                                               QItemSelectionModel::NoUpdate);
}

// The view is resized and shown before each test so that visualRect gives real on-screen geometry
// for the clicks the tests send.
class ShellViewTest : public testing::Test {
protected:
    void SetUp() override {
        view.resize(700, 500);
        view.show();
    }
    TThumbModel& Model() { return *view.ImageView()->Model(); }
    TImageShellViewFrame view;
    PictureFolder folder;
};

TEST_F(ShellViewTest, ListsThePicturesOfTheFolderOnly) {
    folder.Picture("b.png", Qt::green);
    folder.Picture("a.jpg", Qt::red);
    folder.Picture("C.JPG", Qt::blue, {1200, 900});
    folder.Corrupt("broken.jpg");
    folder.Text("notes.txt", "no picture");
    folder.Text("photo.jpg.txt", "no picture either");
    ASSERT_TRUE(QDir(folder.Path()).mkdir("inner.jpg")); // a folder with a picture's name
    folder.Picture("inner.jpg/hidden.jpg", Qt::yellow);

    view.ShowFolder(folder.Path());
    const std::vector<QString> expected = {"a.jpg", "b.png", "broken.jpg", "C.JPG"};
    EXPECT_EQ(Names(Model()), expected) << "name order, letter case ignored; no folders, no other files";
    EXPECT_EQ(view.ImageView()->SelectedRows(), std::vector<int>{0}) << "the first picture is selected";
    // Thumbnails are made off the event loop, so every size and colour check must wait until
    // nothing is pending.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Model().Pending() == 0; }, LoadTimeout));

    const struct {
        int row;
        QColor color;
        QSize size;
    } pictures[] = {{0, Qt::red, {128, 85}}, {1, Qt::green, {128, 85}}, {3, Qt::blue, {128, 96}}};
    for (const auto& p : pictures) {
        SCOPED_TRACE(Model().Slot(p.row).Name.toStdString());
        EXPECT_EQ(Model().State(p.row), TThumbState::Ready);
        EXPECT_EQ(Model().Thumbnail(p.row).size(), p.size);
        EXPECT_TRUE(Near(Centre(Model().Thumbnail(p.row)), p.color));
    }
    // Row 2 is broken.jpg, third in name order; it holds a slot but no image.
    EXPECT_EQ(Model().State(2), TThumbState::Unreadable) << "the corrupt picture keeps its slot, marked";
    EXPECT_TRUE(Model().Thumbnail(2).isNull());
    // At least one line break means the tooltip carries more than the bare name: the reason the
    // picture could not be read.
    EXPECT_GT(Model().data(Model().index(2), Qt::ToolTipRole).toString().count('\n'), 0) << "with its reason";
}

// With no pictures the model has no rows, no row is selected (-1) and GetPaths with false appends
// nothing.
TEST_F(ShellViewTest, FolderWithoutPicturesShowsAnEmptyGrid) {
    folder.Text("notes.txt", "no picture");
    view.ShowFolder(folder.Path());
    EXPECT_EQ(Model().rowCount(), 0);
    EXPECT_EQ(view.ImageView()->SelectedRow(), -1);
    QStringList paths;
    view.GetPaths(paths, false);
    EXPECT_TRUE(paths.isEmpty());
}

// GetPaths appends to the list it is given rather than replacing it, hence the leading entry. With
// true it adds only the selected rows (0 and 2); with false it adds every row, in row order.
TEST_F(ShellViewTest, PathsAreAppendedSelectedOrAll) {
    const QString a = folder.Picture("a.png", Qt::red);
    const QString b = folder.Picture("b.png", Qt::green);
    const QString c = folder.Picture("c.png", Qt::blue);
    view.ShowFolder(folder.Path());
    Select(*view.ImageView(), {0, 2});

    QStringList paths{"already there"};
    view.GetPaths(paths, true);
    EXPECT_EQ(paths, QStringList({"already there", a, c}));
    paths = QStringList{"already there"};
    view.GetPaths(paths, false);
    EXPECT_EQ(paths, QStringList({"already there", a, b, c}));

    // A drag carries the selection as file URLs.
    const QModelIndexList selected = view.ImageView()->selectionModel()->selectedIndexes();
    // mimeData hands over a new object, so the unique_ptr frees it at the end of the test.
    std::unique_ptr<QMimeData> mime(Model().mimeData(selected));
    EXPECT_EQ(mime->urls(), QList<QUrl>({QUrl::fromLocalFile(a), QUrl::fromLocalFile(c)}));
    EXPECT_TRUE(view.ImageView()->dragEnabled());
}

// The single click first mirrors what the window system sends before a double-click. The second
// double-click lands in the viewport's bottom-right corner, beyond the two slots, where no picture
// is hit.
TEST_F(ShellViewTest, DoubleClickOnAPictureAsksToAddIt) {
    folder.Picture("a.png", Qt::red);
    folder.Picture("b.png", Qt::green);
    view.ShowFolder(folder.Path());
    QSignalSpy add(&view, &TShellViewFrame::AddRequested);
    TThumbGrid& grid = *view.ImageView();
    const QPoint second = grid.visualRect(Model().index(1)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, second);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, second);
    EXPECT_EQ(add.count(), 1);
    EXPECT_EQ(grid.SelectedRows(), std::vector<int>{1});
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {},
                       QPoint(grid.viewport()->width() - 2, grid.viewport()->height() - 2));
    EXPECT_EQ(add.count(), 1) << "a double-click beside the pictures adds nothing";
}

// The main window's menu is lent to the view through PopupMenu, and LoadState is called before the
// folder is shown. The context-menu event goes straight to the viewport; the menu is then polled
// for because it may open after the event returns, and closed so it is not left open.
TEST_F(ShellViewTest, RightClickOpensTheMainWindowsMenu) {
    folder.Picture("a.png", Qt::red);
    QMenu menu;
    menu.addAction("Add");
    view.PopupMenu = &menu;
    view.LoadState();
    view.ShowFolder(folder.Path());
    TThumbGrid& grid = *view.ImageView();
    const QPoint at = grid.visualRect(Model().index(0)).center();
    QContextMenuEvent click(QContextMenuEvent::Mouse, at, grid.viewport()->mapToGlobal(at));
    QApplication::sendEvent(grid.viewport(), &click);
    EXPECT_TRUE(QTest::qWaitFor([&] { return menu.isVisible(); }, LoadTimeout));
    menu.close();
}

// The shell's way to the same thumbnails: vemor-cli thumbnails lists them in the view's order and
// writes them out; vemor-thumbview shows the view on the folder and times it.
TEST(ThumbnailsFromTheShellTest, CliAndViewerProgramListWhatTheSourceViewShows) {
    // Same folder shape as the view tests: two pictures, one corrupt file and one non-picture, so
    // three lines are expected. The 1200x900 JPEG again gives 128x96. Only readable pictures get a
    // `<name>.png` in the output folder.
    PictureFolder folder;
    folder.Picture("b.jpg", Qt::green, {1200, 900});
    folder.Picture("a.png", Qt::red);
    folder.Corrupt("broken.jpg");
    folder.Text("notes.txt", "no picture");
    const QString bin = qEnvironmentVariable("VEMOR_BIN_DIR");
    QProcess cli;
    cli.start(bin + "/vemor-cli", {"thumbnails", folder.Path(), "-o", folder.File("out")});
    ASSERT_TRUE(cli.waitForFinished(LoadTimeout));
    EXPECT_EQ(cli.exitCode(), 0);
    const QStringList lines = QString::fromUtf8(cli.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3) << lines.join('|').toStdString();
    EXPECT_EQ(lines[0], "a.png 128x85");
    EXPECT_EQ(lines[1], "b.jpg 128x96");
    EXPECT_TRUE(lines[2].startsWith("broken.jpg unreadable: ")) << lines[2].toStdString();
    const QImage written(folder.File("out/b.jpg.png"));
    EXPECT_EQ(written.size(), QSize(128, 96));
    EXPECT_TRUE(Near(Centre(written), Qt::green));
    EXPECT_FALSE(QFile::exists(folder.File("out/broken.jpg.png")));

    // vemor-thumbview prints its counts first and a stall measure somewhere after. Only the
    // presence of the stall line is checked, not its value.
    QProcess viewer;
    viewer.start(bin + "/vemor-thumbview", {folder.Path()});
    ASSERT_TRUE(viewer.waitForFinished(LoadTimeout));
    EXPECT_EQ(viewer.exitCode(), 0);
    const QString report = QString::fromUtf8(viewer.readAllStandardOutput());
    EXPECT_TRUE(report.startsWith("pictures: 3 (unreadable 1)\n")) << report.toStdString();
    EXPECT_TRUE(report.contains("longest event-loop stall: ")) << report.toStdString();
}

// Slots as painted: the selected one framed in red 3 pixels wide, the names on cream, the
// position above each thumbnail in the compilation view.
TEST(ThumbPaintTest, SelectedSlotFramedInRedNamesOnCream) {
    // Both pictures are blue, so any red in the grab can only come from the selection frame. The
    // wait for no pending thumbnails makes the painted slots final before the viewport is grabbed.
    PictureFolder folder;
    TFolder album;
    AddFile(album, folder.Picture("a.png", Qt::blue));
    AddFile(album, folder.Picture("b.png", Qt::blue));
    TImageDataViewFrame view;
    view.resize(700, 400);
    view.show();
    view.ShowFolder(&album);
    TThumbGrid& grid = *view.ImageView();
    ASSERT_TRUE(QTest::qWaitFor([&] { return grid.Model()->Pending() == 0; }, LoadTimeout));
    const QImage shot = grid.viewport()->grab().toImage();
    const QRect first = grid.visualRect(grid.Model()->index(0));
    const QRect second = grid.visualRect(grid.Model()->index(1));
    ASSERT_FALSE(first.intersects(second));

    const QColor red(255, 0, 0);
    // For each inset 0 to 2 pixels, four points on that ring of the first slot (two corners and
    // two edge midpoints) must be pure red. The same inset corner of the unselected second slot
    // must not be red.
    for (int inset = 0; inset < 3; ++inset) {
        const QRect ring = first.adjusted(inset, inset, -inset, -inset);
        for (QPoint p : {ring.topLeft(), ring.bottomRight(), QPoint(ring.center().x(), ring.top()),
                         QPoint(ring.left(), ring.center().y())})
            EXPECT_EQ(shot.pixelColor(p), red) << "frame ring " << inset;
        EXPECT_NE(shot.pixelColor(second.adjusted(inset, inset, 0, 0).topLeft()), red) << "unselected slot";
    }
    // At inset 3 the first slot is no longer red, so the frame stops at exactly 3 pixels.
    EXPECT_NE(shot.pixelColor(first.adjusted(3, 3, 0, 0).topLeft()), red) << "the frame is 3 pixels wide";

    // The name band: cream at its left end, beside the centred text.
    const QColor cream(255, 251, 240);
    // Six pixels in from the left and eight up from the bottom of the second slot lies in the name
    // band, to the left of the centred text.
    EXPECT_EQ(shot.pixelColor(second.left() + 6, second.bottom() - 8), cream);
    EXPECT_TRUE(Near(shot.pixelColor(second.center()), Qt::blue)) << "the thumbnail in the middle";
    // The position is drawn above the thumbnail: dark pixels in the top band of the slot.
    int dark = 0;
    // Scans one font height of rows, starting 5 pixels below the slot's top across its full width.
    // Any pixel darker than lightness 128 there counts as the drawn position number.
    for (int y = second.top() + 5; y < second.top() + 5 + grid.fontMetrics().height(); ++y)
        for (int x = second.left(); x <= second.right(); ++x)
            dark += shot.pixelColor(x, y).lightness() < 128 ? 1 : 0;
    EXPECT_GT(dark, 0);
}

// ---- the compilation view ------------------------------------------------------------------

struct AlbumCase {
    // Each case adds files to an album that already holds a folder at entry 0. Slot numbers and
    // entry numbers therefore differ: for example, slot 2 (c.png) is entry 3 in the first case.
    const char* what;
    std::vector<QString> files;      // added in this order; sorted by the view
    std::vector<QString> thumbSlots; // names shown
    // Slot selected to check SelectedIndex; selectedEntry is the album index it must return.
    int selectSlot;                  // the entry SelectedIndex answers for it
    int selectedEntry;
    std::vector<int> removeSlots;
    std::vector<QString> left; // the album's entries afterwards
};

TEST(DataViewTest, SlotsMapToTheAlbumEntriesTheyShow) {
    const std::vector<AlbumCase> cases = {
        {"three pictures", {"c.png", "a.png", "b.png"}, {"a.png", "b.png", "c.png"}, 2, 3, {1, 2}, {"a.png"}},
        {"pictures between entries that are none",
         {"a.png", "b.txt", "c.png", "d.png", "broken.png"},
         {"a.png", "broken.png", "c.png", "d.png"},
         2,
         4,
         {2, 3},
         {"a.png", "b.txt", "broken.png"}},
    };
    for (const AlbumCase& c : cases) {
        SCOPED_TRACE(c.what);
        PictureFolder folder;
        TFolder album;
        album.AddFolder("Trip"); // a folder inside an album gets no slot either
        for (const QString& name : c.files)
            AddFile(album, name.endsWith(".txt")       ? folder.Text(name, "text")
                           : name.startsWith("broken") ? folder.Corrupt(name)
                                                       : folder.Picture(name, Qt::gray));
        TImageDataViewFrame view;
        view.resize(700, 400);
        view.show();
        view.ShowFolder(&album);
        TThumbModel& model = *view.ImageView()->Model();
        EXPECT_EQ(Names(model), c.thumbSlots);
        for (int row = 0; row < model.rowCount(); ++row)
            EXPECT_EQ(model.Slot(row).TopText, QString::number(row)) << "the position above";
        // The first slot's album index shows that the initial selection maps to the real entry,
        // not to the row number.
        EXPECT_EQ(view.SelectedIndex(), album.IndexOf(c.thumbSlots.front().toStdString()))
            << "the first is selected";

        Select(*view.ImageView(), {c.selectSlot});
        EXPECT_EQ(view.SelectedIndex(), c.selectedEntry);
        // The entry SelectedIndex names must carry the same name as the slot that is selected.
        EXPECT_EQ(album.Item(view.SelectedIndex()).Name, c.thumbSlots[size_t(c.selectSlot)].toStdString());

        Select(*view.ImageView(), c.removeSlots);
        QStringList names;
        view.GetSelectedNames(names);
        // One name per selected slot, in slot order, so the first name is the first slot to be
        // removed.
        ASSERT_EQ(names.size(), qsizetype(c.removeSlots.size()));
        EXPECT_EQ(names.front(), c.thumbSlots[size_t(c.removeSlots.front())]);
        view.RemoveSelected(album);
        std::vector<QString> left;
        // Starts at 1 to skip the folder at entry 0.
        for (int i = 1; i < album.Count(); ++i)
            left.push_back(QString::fromStdString(album.Item(i).Name));
        EXPECT_EQ(left, c.left);
        EXPECT_TRUE(album.Item(0).IsFolder());
        EXPECT_EQ(model.rowCount(), int(c.thumbSlots.size() - c.removeSlots.size())) << "shown again";
        // After the removal, a.png is first both in the album (entry 1, after the folder) and in
        // the grid, and it is selected again.
        EXPECT_EQ(view.SelectedIndex(), 1) << "the first picture again";
    }
}

// Waiting for the window to be exposed makes the viewport receive the mouse events at the given
// points.
TEST(DataViewTest, DraggingTheMouseSelectsARegion) {
    PictureFolder folder;
    TFolder album;
    for (const char* name : {"a.png", "b.png", "c.png"})
        AddFile(album, folder.Picture(name, Qt::gray));
    TImageDataViewFrame view;
    view.resize(700, 400);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.ShowFolder(&album);
    TThumbGrid& grid = *view.ImageView();
    const QRect second = grid.visualRect(grid.Model()->index(1));
    const QRect third = grid.visualRect(grid.Model()->index(2));
    ASSERT_EQ(second.top(), third.top()) << "one line of slots";
    // From beside the last slot to the middle of the second: the region covers both.
    const QPoint from(third.right() + 40, third.center().y() + 10);
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, from);
    QTest::mouseMove(grid.viewport(), (from + second.center()) / 2);
    QTest::mouseMove(grid.viewport(), second.center());
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, second.center());
    EXPECT_EQ(grid.SelectedRows(), std::vector<int>({1, 2}));
}

// The view is never shown; only the mapping from slots to entries is exercised. `other` holds the
// same file as b.png, yet removing the selection there changes neither album.
TEST(DataViewTest, RemoveActsOnlyOnTheAlbumShownAndFindsMovedEntries) {
    PictureFolder folder;
    TFolder album, other;
    AddFile(album, folder.Picture("b.png", Qt::gray));
    AddFile(album, folder.Picture("c.png", Qt::gray));
    AddFile(other, folder.File("b.png"));
    TImageDataViewFrame view;
    view.ShowFolder(&album);
    Select(*view.ImageView(), {0}); // b.png, entry 0
    view.RemoveSelected(other);
    EXPECT_EQ(other.Count(), 1) << "another album's entries are not the selection";
    EXPECT_EQ(album.Count(), 2);

    // An entry added in front since the album was shown: the slot still names b.png.
    AddFile(album, folder.Picture("a.png", Qt::gray));
    album.Sort();
    view.RemoveSelected(album);
    ASSERT_EQ(album.Count(), 2);
    EXPECT_EQ(album.Item(0).Name, "a.png");
    EXPECT_EQ(album.Item(1).Name, "c.png");
}

TEST(DataViewTest, DropsOfFilesAreHandedOnAndDoubleClickAsksToView) {
    PictureFolder folder;
    TFolder album;
    AddFile(album, folder.Picture("a.png", Qt::gray));
    TImageDataViewFrame view;
    view.resize(500, 400);
    view.show();
    view.ShowFolder(&album);
    TThumbGrid& grid = *view.ImageView();
    QSignalSpy dropped(&view, &TDataViewFrame::FilesDropped);
    QSignalSpy viewRequested(&view, &TImageDataViewFrame::ViewRequested);
    EXPECT_FALSE(grid.dragEnabled()) << "dragging selects a region";

    // Each drop is sent as the full enter, move and drop sequence to the viewport's centre. Enter
    // and move must both be accepted, even for text, for the drop to be delivered.
    const auto drop = [&](const QMimeData& mime) {
        const QPoint at = grid.viewport()->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &enter);
        EXPECT_TRUE(enter.isAccepted()) << "every drag over the grid is accepted";
        QDragMoveEvent move(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &move);
        EXPECT_TRUE(move.isAccepted());
        QDropEvent dropEvent(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(grid.viewport(), &dropEvent);
    };
    QMimeData files;
    const QString b = folder.Picture("b.png", Qt::gray);
    // Of the three URLs, only the local file and the local folder appear in the signal, in their
    // order. The remote https URL is dropped.
    files.setUrls(
        {QUrl::fromLocalFile(b), QUrl("https://example.org/c.png"), QUrl::fromLocalFile(folder.Path())});
    drop(files);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toStringList(), QStringList({b, folder.Path()}))
        << "local files and folders";
    QMimeData text;
    text.setText("just text");
    drop(text);
    EXPECT_EQ(dropped.count(), 1) << "a drop without files adds nothing";
    EXPECT_EQ(album.Count(), 1) << "the main window adds dropped files, not the view";

    // A double-click as the window system sends it: a click, then the second press.
    const QPoint picture = grid.visualRect(grid.Model()->index(0)).center();
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, picture);
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, picture);
    EXPECT_EQ(viewRequested.count(), 1);
}

// ---- large folders ---------------------------------------------------------------------------

// A thousand links to one textured photo: making their thumbnails takes far longer than one turn
// of the event loop. Two such folders, so that no test finds the other's thumbnails made.
class LargeFolderTest : public testing::Test {
protected:
    // The 800x600 pattern of products, XORs and sums gives the JPEG real detail, so each thumbnail
    // takes noticeable work. The three 1000-link folders are named photo0000 to photo0999 through
    // zero-padded arg(i, 4, 10, '0'). Each large-folder test reads its own folder, so none finds
    // another's thumbnails already made.
    static void SetUpTestSuite() {
        folder = new PictureFolder;
        QImage image(800, 600, QImage::Format_RGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                image.setPixel(x, y, qRgb((x * y) & 0xFF, (x ^ y) & 0xFF, (x + 3 * y) & 0xFF));
        const QString photo = folder->File("photo.jpg");
        ASSERT_TRUE(image.save(photo, nullptr, 90));
        for (const char* many : {"many", "many2", "many3"}) {
            ASSERT_TRUE(QDir(folder->Path()).mkpath(many));
            for (int i = 0; i < 1000; ++i)
                ASSERT_TRUE(QFile::link(
                    photo, folder->File(QString("%1/photo%2.jpg").arg(many).arg(i, 4, 10, QChar('0')))));
        }
        ASSERT_TRUE(QDir(folder->Path()).mkpath("few"));
        folder->Picture("few/a.png", Qt::red);
        folder->Picture("few/b.png", Qt::green);
    }
    // Runs once after the last test of the suite and frees the folder object shared by all of
    // them.
    static void TearDownTestSuite() {
        delete folder;
        folder = nullptr;
    }
    // One PictureFolder is shared by every test in the suite, because building 3000 links per test
    // would be slow.
    static inline PictureFolder* folder = nullptr;
};

TEST_F(LargeFolderTest, EventLoopRunsWhileThumbnailsLoad) {
    TImageShellViewFrame view;
    view.resize(800, 600);
    view.show();
    TThumbModel& model = *view.ImageView()->Model();
    QSignalSpy ready(&model, &TThumbModel::ThumbnailReady);
    view.ShowFolder(folder->File("many"));
    EXPECT_EQ(model.rowCount(), 1000) << "every slot is there at once";

    // A call queued now is served by the event loop long before the last thumbnail is made.
    int pendingWhenServed = -1;
    // The queued lambda runs only when the event loop next turns. A pending count above zero at
    // that moment proves the loop was served while thumbnails were still being made.
    QMetaObject::invokeMethod(
        &view, [&] { pendingWhenServed = model.Pending(); }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return pendingWhenServed >= 0; }, LoadTimeout));
    EXPECT_GT(pendingWhenServed, 0);
    // Thumbnails show one by one, while the user can still act on the grid.
    ASSERT_TRUE(QTest::qWaitFor([&] { return ready.count() > 0; }, LoadTimeout));
    // End moves the selection to row 999 while loading goes on; that work is still pending shows
    // the key was handled mid-load.
    QTest::keyClick(view.ImageView(), Qt::Key_End);
    EXPECT_EQ(view.ImageView()->SelectedRow(), 999);
    EXPECT_GT(model.Pending(), 0) << "the key was served before all thumbnails were made";

    ASSERT_TRUE(QTest::qWaitFor([&] { return model.Pending() == 0; }, 10 * LoadTimeout));
    EXPECT_EQ(ready.count(), 1000);
    EXPECT_EQ(model.State(999), TThumbState::Ready);
    // The 800x600 photo scales to 128 wide and 96 high (600 / 6.25).
    EXPECT_EQ(model.Thumbnail(999).size(), QSize(128, 96));
}

// After End, the last rows are on screen. Row 999 must finish while row 500, off screen, is still
// loading and more than half the slots still wait.
TEST_F(LargeFolderTest, ThumbnailsOnScreenAreMadeFirst) {
    TImageShellViewFrame view;
    view.resize(800, 600);
    view.show();
    TThumbModel& model = *view.ImageView()->Model();
    view.ShowFolder(folder->File("many3"));
    QTest::keyClick(view.ImageView(), Qt::Key_End); // scrolled to the last pictures
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.State(999) != TThumbState::Loading; }, LoadTimeout));
    EXPECT_EQ(model.State(999), TThumbState::Ready);
    EXPECT_EQ(model.State(500), TThumbState::Loading) << "slots off screen wait";
    EXPECT_GT(model.Pending(), 500);
}

// Switching to "few" straight after "many2" must leave only two rows. The centre colours, red then
// green, show that no result from the thousand-photo folder reached those rows.
TEST_F(LargeFolderTest, AnotherFolderOrClosingDropsTheWorkQueued) {
    auto view = std::make_unique<TImageShellViewFrame>();
    view->show();
    TThumbModel& model = *view->ImageView()->Model();
    view->ShowFolder(folder->File("many2"));
    view->ShowFolder(folder->File("few"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.Pending() == 0; }, LoadTimeout));
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_TRUE(Near(Centre(model.Thumbnail(0)), Qt::red)) << "no thumbnail of the first folder lands here";
    EXPECT_TRUE(Near(Centre(model.Thumbnail(1)), Qt::green));

    view->ShowFolder(folder->File("many2"));
    // Destroying the view while many2 loads leaves work queued for objects that are gone.
    // processEvents and sending the posted deferred deletes deliver those events, and the test
    // passes when they are all delivered without failure.
    view.reset(); // gone while its thumbnails are being made
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace
} // namespace vemor
