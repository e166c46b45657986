// The preview window: moving through an album's pictures with Previous and Next, an index past the
// end, one window at most, its placement in the settings, an album freed while it is open; and the
// scaled reading of pictures for the screen.

#include "AppTestSupport.h"
#include "ImageViewSupport.h"
#include "photo/PictureReader.h"
#include "ui/base/Registry.h"
#include "ui/views/ImageDataView.h"
#include "ui/views/ImageView.h"
#include "ui/widgets/ThumbGrid.h"

#include <QFile>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <memory>

namespace vemor {
namespace {

using test::AddFile;
using test::Near;
using test::PictureFolder;

// Upper bound in milliseconds for every wait in this file, both for a picture to be loaded and
// shown and for a closed preview to be gone.
constexpr int LoadTimeout = 30000; // ms

// Reads the pixel at the middle of the picture the image widget holds; the tests compare it
// through Near with the colour the entry was made with.
QColor ShownColour(const TImageViewForm& form) {
    const QImage& picture = form.Image->Picture();
    return picture.pixelColor(picture.width() / 2, picture.height() / 2);
}

// Waits until the preview shows the picture of its current entry.
bool Shows(const TImageViewForm& form, const TFolder& album) {
    // Polls until the form's current index is valid and the path it shows is the SourcePath of
    // that entry, so a check right after a click waits for the load to finish. It returns false
    // once LoadTimeout passes. It reads the album on every poll, so it must not be used once the
    // album is freed.
    return QTest::qWaitFor(
        [&] {
            // Index() is tested first because the form reports -1 when it has no entry, and
            // album.Item(-1) must not be reached.
            return form.Index() >= 0 && form.ShownPath().toStdString() == album.Item(form.Index()).SourcePath;
        },
        LoadTimeout);
}

// Each test starts with no settings file, four album entries in a fresh picture folder and a main
// window at a known place, and ends with no preview instance left over.
class PreviewTest : public testing::Test {
protected:
    void SetUp() override {
        // Without this, a placement saved by an earlier test would move the preview, and the
        // default placement checked by the one-window test would not hold.
        QFile::remove(TxRegistry::FileName());
        // Entries in album order: a (red), b.txt, c (green), d (blue).
        AddFile(album, folder.Picture("a.png", Qt::red));
        AddFile(album, folder.Text("b.txt", "no picture"));
        // Larger than any window in these tests, so the preview has to read it reduced; the
        // Previous/Next test checks that its width stays under 2400.
        AddFile(album, folder.Picture("c.jpg", Qt::green, {2400, 1800}));
        AddFile(album, folder.Picture("d.png", Qt::blue));
        // The preview's default place is this rectangle inset by 100 on each side: 100+100 and
        // 120+100 for the corner, 900-200 by 700-200 for the size, giving 200, 220, 700, 500.
        mainWindow.setGeometry(100, 120, 900, 700);
    }
    // The preview is a single instance that outlives each test's objects; deleting it here keeps
    // the next test from reusing it, and deleting null when none is open does nothing.
    void TearDown() override { delete TImageViewForm::Instance(); }
    PictureFolder folder;
    TFolder album;
    QWidget mainWindow;
};

TEST_F(PreviewTest, IndexPastTheEndShowsTheLastPictureWithNextDisabled) {
    TImageViewForm* form = ShowPreview(&album, 10, &mainWindow);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), "Preview");
    // Index 10 is past the four entries, so the form clamps it to the last entry, 3, which is
    // d.png.
    EXPECT_EQ(form->Index(), 3);
    ASSERT_TRUE(Shows(*form, album));
    EXPECT_TRUE(Near(ShownColour(*form), Qt::blue));
    EXPECT_FALSE(form->bnNext->isEnabled());
    EXPECT_TRUE(form->bnPrev->isEnabled());
    EXPECT_EQ(form->bnPrev->text(), "<<  Previous");
    EXPECT_EQ(form->bnNext->text(), "Next  >>");
    EXPECT_EQ(form->bnOK->text(), "OK");
    // Each caption must fit its button; a width below the size hint would cut the text.
    for (QPushButton* button : {form->bnOK, form->bnPrev, form->bnNext})
        EXPECT_GE(button->width(), button->sizeHint().width()) << "room for the caption";
    EXPECT_GE(form->bnPrev->parentWidget()->width(), 84);
}

TEST_F(PreviewTest, PreviousAndNextStepOverEntriesThatAreNoPictures) {
    TImageViewForm* form = ShowPreview(&album, 3, &mainWindow);
    // From entry 3: Previous goes to 2, and Previous again skips b.txt at 1 to reach 0, where
    // Previous turns off. Then Next skips b.txt back to 2, and Next again goes on to 3, where Next
    // turns off.
    const struct {
        QPushButton* button;
        int index;
        QColor colour;
        bool prev, next;
    } steps[] = {
        {form->bnPrev, 2, Qt::green, true, true},
        {form->bnPrev, 0, Qt::red, false, true}, // b.txt has no picture to show
        {form->bnNext, 2, Qt::green, true, true},
        {form->bnNext, 3, Qt::blue, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.index);
        QTest::mouseClick(step.button, Qt::LeftButton);
        // Index() changes as soon as the click returns, so it is checked before waiting for the
        // picture itself.
        EXPECT_EQ(form->Index(), step.index);
        ASSERT_TRUE(Shows(*form, album));
        EXPECT_TRUE(Near(ShownColour(*form), step.colour));
        EXPECT_EQ(form->bnPrev->isEnabled(), step.prev);
        EXPECT_EQ(form->bnNext->isEnabled(), step.next);
    }
    // The large JPEG was read at a reduced size, not whole.
    QTest::mouseClick(form->bnPrev, Qt::LeftButton);
    // Previous from entry 3 lands on c.jpg, the 2400 by 1800 JPEG.
    ASSERT_TRUE(Shows(*form, album));
    EXPECT_LT(form->Image->Picture().width(), 2400);
    EXPECT_FALSE(form->Image->PictureRect().isEmpty());
    // The drawn rectangle lies wholly inside the widget, so a picture larger than the window is
    // scaled down to fit it.
    EXPECT_TRUE(form->Image->rect().contains(form->Image->PictureRect())) << "fitted into the window";

    // An index on the entry without a picture shows the next picture.
    ShowPreview(&album, 1, &mainWindow);
    // ShowPreview hands back the window already open, so form is the same object; index 1 is
    // b.txt, which moves on to the next picture, 2.
    EXPECT_EQ(form->Index(), 2);
}

TEST_F(PreviewTest, ViewShowsThePictureChosenInTheGrid) {
    TImageDataViewFrame view;
    view.resize(700, 400);
    view.show();
    view.ShowFolder(&album);
    TThumbGrid& grid = *view.ImageView();
    // The grid gives slots only to pictures, so its rows are a, c and d, while the album's entries
    // are a, b.txt, c and d.
    ASSERT_EQ(grid.Model()->rowCount(), 3) << "b.txt has no slot";
    // Row 2 is d.png; SelectedIndex must turn that slot into album index 3 rather than pass 2 on.
    grid.selectionModel()->setCurrentIndex(grid.Model()->index(2), QItemSelectionModel::ClearAndSelect);
    // The View command: the preview on the album at the view's selected index.
    TImageViewForm* form = ShowPreview(&album, view.SelectedIndex(), &mainWindow);
    EXPECT_EQ(form->Index(), 3);
    ASSERT_TRUE(Shows(*form, album));
    EXPECT_TRUE(Near(ShownColour(*form), Qt::blue)) << "d.png, the third slot, not the third entry";
}

TEST_F(PreviewTest, OneWindowAtMostFreedWhenClosedPlacementKept) {
    TImageViewForm* form = ShowPreview(&album, 0, &mainWindow);
    EXPECT_EQ(form->geometry(), QRect(200, 220, 700, 500)) << "the main window inset by 100";
    EXPECT_EQ(ShowPreview(&album, 3, &mainWindow), form) << "the open window is reused";
    EXPECT_EQ(form->Index(), 3);

    // Moved and resized, then closed with OK; the close must store this rectangle in the settings.
    form->setGeometry(150, 160, 640, 480);
    QTest::mouseClick(form->bnOK, Qt::LeftButton);
    // The instance becomes null only when the closed window is gone, which need not happen inside
    // the click, hence the wait.
    ASSERT_TRUE(QTest::qWaitFor([] { return TImageViewForm::Instance() == nullptr; }, LoadTimeout));
    // Read straight from the INI file to see that closing wrote the VemorImageViewForm group.
    QSettings ini(TxRegistry::FileName(), QSettings::IniFormat);
    EXPECT_TRUE(ini.childGroups().contains("VemorImageViewForm"))
        << ini.childGroups().join(',').toStdString();

    // The old window was freed, so this is a new one, placed from the stored rectangle rather than
    // from the inset default.
    form = ShowPreview(&album, 0, &mainWindow);
    EXPECT_EQ(form->geometry(), QRect(150, 160, 640, 480)) << "placed where it was closed";
    QTest::keyClick(form, Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([] { return TImageViewForm::Instance() == nullptr; }, LoadTimeout))
        << "Escape closes it like OK";
}

TEST_F(PreviewTest, AlbumFreedWhileOpenLeavesTheWindowWorking) {
    auto gone = std::make_unique<TFolder>();
    AddFile(*gone, folder.File("a.png"));
    AddFile(*gone, folder.File("d.png"));
    // Opened on a two-entry album that is then destroyed; the form must go on working without
    // reading the freed TFolder.
    TImageViewForm* form = ShowPreview(gone.get(), 0, &mainWindow);
    gone.reset(); // the album deleted from the compilation while the preview is open
    QTest::mouseClick(form->bnNext, Qt::LeftButton);
    EXPECT_EQ(form->Index(), 1);
    // Compared with the folder's path rather than through Shows, which would read the freed album.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->ShownPath() == folder.File("d.png"); }, LoadTimeout));
    EXPECT_TRUE(Near(ShownColour(*form), Qt::blue));

    // An empty album shown in the open window: no entry, so index -1, both buttons off and no
    // picture.
    TFolder empty;
    ShowPreview(&empty, 0, &mainWindow);
    EXPECT_EQ(form->Index(), -1);
    EXPECT_FALSE(form->bnPrev->isEnabled());
    EXPECT_FALSE(form->bnNext->isEnabled());
    EXPECT_TRUE(form->Image->Picture().isNull());
}

// ---- reading pictures for the screen ---------------------------------------------------------

TEST(PictureReaderTest, LargePicturesAreReadReducedTurnedOnesWhole) {
    PictureFolder folder;
    const QString large = folder.Picture("large.jpg", Qt::gray, {2000, 1000});
    const QString small = folder.Picture("small.png", Qt::gray, {300, 200});
    const QString broken = folder.Corrupt("broken.jpg");

    // The box is 400 by 400 and the picture is 2:1, so fitting needs 400 by 200. The reader may
    // decode larger than that but not at the full 2000 width, and stored keeps the size in the
    // file.
    const TShownPicture reduced = ReadPictureToShow(large.toStdString(), {400, 400});
    EXPECT_EQ(reduced.stored, QSize(2000, 1000));
    EXPECT_GE(reduced.image.width(), 400) << "never smaller than the box needs";
    EXPECT_GE(reduced.image.height(), 200);
    EXPECT_LT(reduced.image.width(), 2000) << "decoded at a reduced size";

    const TShownPicture whole = ReadPictureToShow(small.toStdString(), {400, 400});
    EXPECT_EQ(whole.image.size(), QSize(300, 200)) << "a small picture is never enlarged";

    // A file that does not decode gives a null image together with a non-empty error text.
    const TShownPicture none = ReadPictureToShow(broken.toStdString(), {400, 400});
    EXPECT_TRUE(none.image.isNull());
    EXPECT_FALSE(none.error.empty());

    // A picture whose EXIF orientation turns it a quarter: shown upright, read whole.
    const QString phone = folder.TurnedJpeg("turned.jpg", Qt::gray, {2000, 1000});
    // Stored as 2000 by 1000 but turned a quarter by its orientation, so the image is 1000 by
    // 2000, at full size even though the 400 box would allow a reduced read.
    const TShownPicture turned = ReadPictureToShow(phone.toStdString(), {400, 400});
    EXPECT_EQ(turned.stored, QSize(2000, 1000));
    EXPECT_EQ(turned.image.size(), QSize(1000, 2000));
}

} // namespace
} // namespace vemor
