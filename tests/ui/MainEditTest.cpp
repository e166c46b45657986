// The compilation commands of the main window, driven through its actions, keys and drops: adds
// from the shell views, folders and albums, renames, removal with the album picture, the
// clipboard, drags inside the compilation tree, and long adds that can be cancelled.

#include "MainWindowFixture.h"
#include "ui/views/AudioDataView.h"
#include "ui/views/Clipboard.h"
#include "ui/views/DataView.h"
#include "ui/views/FileDataView.h"
#include "ui/views/FileShellView.h"
#include "ui/views/ImageDataView.h"
#include "ui/views/MediaPlayer.h"
#include "ui/views/MusicPlayer.h"
#include "ui/views/ShellView.h"
#include "ui/widgets/DropTargets.h"
#include "ui/widgets/ThumbGrid.h"

#include <QAction>
#include <QDropEvent>
#include <QImage>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QTreeView>
#include <QTreeWidget>
#include <QUrl>

using namespace vemor;
using namespace vemor::test;

namespace {

// Upper bound in milliseconds for the polling waits on disc reading, shell listings and the tree
// editor: 20000 ms, so a slow machine gets up to 20 s before a wait fails.
constexpr int WaitMs = 20000;

// Creates any missing parent folders first, then writes `text`. The temporary ofstream is
// destroyed at the end of the statement, so the file is closed and complete before the caller goes
// on.
void Touch(const QString& path, const char* text = "x") {
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream(path.toStdString()) << text;
}

// Writes a solid 64x48 picture in the format given by the file suffix. Checks elsewhere sample
// pixel (24, 24), which lies inside it. A failed save fails the test but only returns from this
// helper.
void Picture(const QString& path, QColor colour) {
    QDir().mkpath(QFileInfo(path).path());
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(colour);
    ASSERT_TRUE(image.save(path));
}

// 0.1 s of silence, 44.1 kHz stereo 16-bit.
void SilentWave(const QString& path) {
    // 4410 frames of 2 channels × 2 bytes each: 4410 × 4 = 17640 bytes, which is 0.1 s at 44100
    // frames per second.
    const quint32 data = 4410 * 4;
    QByteArray bytes("RIFF");
    // Appends the lowest byte first (little-endian), as RIFF requires. For example, 44100 =
    // 0x0000AC44 goes out as 44 AC 00 00.
    const auto le32 = [&bytes](quint32 v) {
        for (int i = 0; i < 4; ++i)
            bytes.append(char((v >> (8 * i)) & 0xff));
    };
    const auto le16 = [&bytes](quint16 v) { bytes.append(char(v & 0xff)).append(char(v >> 8)); };
    // The RIFF size counts everything after this field: "WAVE" (4) + the fmt header (8) + the fmt
    // body (16) + the data header (8) = 36, plus the samples.
    le32(36 + data);
    bytes.append("WAVEfmt ");
    // PCM fmt body: size 16, format 1, 2 channels, 44100 Hz, byte rate 44100 × 4 = 176400, block
    // align 4, 16 bits per sample. The comma operator keeps this left-to-right order.
    le32(16), le16(1), le16(2), le32(44100), le32(44100 * 4), le16(4), le16(16);
    bytes.append("data");
    le32(data);
    // All-zero samples are silence for signed 16-bit PCM.
    bytes.append(QByteArray(int(data), '\0'));
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    // An ASSERT in a void helper only leaves the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop the test. The QFile closes when it goes out of scope.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Names of a folder's direct entries in compilation order, for comparing with expected lists.
QStringList EntryNames(const TFolder& folder) {
    QStringList names;
    for (const auto& entry : folder.Items)
        names << QString::fromStdString(entry->Name);
    return names;
}

// Source paths of a folder's direct entries in compilation order; renamed entries keep the path
// they came from.
QStringList SourcePaths(const TFolder& folder) {
    QStringList paths;
    for (const auto& entry : folder.Items)
        paths << QString::fromStdString(entry->SourcePath);
    return paths;
}

// The caller owns the returned object and must delete it after the drop. With a `mark`, an extra
// format of that name (carrying the process id) is added; the tests pass ShellTreeFormat here to
// make a drop arrive as one from the shell tree.
QMimeData* UrlData(const QStringList& paths, const char* mark = nullptr) {
    auto* data = new QMimeData;
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    data->setUrls(urls);
    if (mark)
        data->setData(QString::fromLatin1(mark), QByteArray::number(QCoreApplication::applicationPid()));
    return data;
}

class MainEditFixture : public MainWindowFixture {
protected:
    // TopNode is the disc node at row 0; the compilation's folders hang below it.
    QTreeWidget* Tree() const { return form->DataTree(); }
    QTreeWidgetItem* TopNode() const { return Tree()->topLevelItem(0); }
    // Looks only at direct children and returns the first whose column 0 matches; nullptr when
    // none does, which several checks rely on.
    QTreeWidgetItem* Node(QTreeWidgetItem* parent, const QString& text) const {
        for (int i = 0; i < parent->childCount(); ++i)
            if (parent->child(i)->text(0) == text)
                return parent->child(i);
        return nullptr;
    }
    // Puts a disc of type "cd-r" in the drive, opens the window, and waits until it has finished
    // reading the disc, so each test starts from a settled, empty compilation.
    void Open() {
        Insert("cd-r");
        OpenWindow();
        QTRY_VERIFY_WITH_TIMEOUT(!form->ReadingDisc(), WaitMs);
    }
    // Sends a drag-enter and a drop of `data` onto `node` (nullptr: the tree's empty space).
    void DropOnTree(QTreeWidgetItem* node, QMimeData* data) {
        QWidget* viewport = Tree()->viewport();
        // Without a node, the point is 5 px from the left and 2 px above the viewport bottom,
        // meant to miss every row of a short tree.
        const QPoint at = node ? Tree()->visualItemRect(node).center() : QPoint(5, viewport->height() - 2);
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        // The drop is sent only after the drag-enter; the check makes sure the tree took the data
        // at the enter stage.
        EXPECT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        // The events do not own the mime data, so it is freed here after both have been handled.
        delete data;
    }
    // Shows a source folder in the shell list and waits until its items are listed.
    void ShowShellFolder(const QString& path, int items) {
        form->SelectShellFolder(path);
        // The listing can fill in after this call, so the count is polled until it reaches `items`
        // or WaitMs runs out.
        form->RefreshShellView(true);
        const auto listed = [this] {
            QStringList paths; // some views append to the list they are given
            form->ShellView()->GetPaths(paths, false);
            return static_cast<int>(paths.size());
        };
        QTRY_COMPARE_WITH_TIMEOUT(listed(), items, WaitMs);
    }
    // Confirms (or, with Escape, cancels) the in-place editor of the compilation tree.
    void EndEdit(const QString& text, Qt::Key key = Qt::Key_Return) {
        // A QPointer becomes null once the editor object is deleted; the last wait relies on that.
        QPointer<QLineEdit> editor;
        QTRY_VERIFY((editor = Tree()->findChild<QLineEdit*>()) != nullptr && editor->isVisible());
        editor->setText(text);
        // Return commits the text; Escape closes the editor without committing.
        QTest::keyClick(editor, key);
        QTRY_VERIFY(editor.isNull()); // the editor commits, closes and goes
    }
};

} // namespace

// Photo mode with nothing selected: Add All makes "Album #1", fills it with the listed pictures,
// and uses the first one (a.png) as the album picture at image index 0.
TEST_F(MainEditFixture, AddAllIntoAnEmptyPhotoCompilationMakesAlbumOne) {
    Picture(dir.path() + "/pics/a.png", Qt::red);
    Picture(dir.path() + "/pics/b.png", Qt::blue);
    Open();
    form->miPhotoCD->trigger();
    ShowShellFolder(dir.path() + "/pics", 2);
    form->bnAddAll->trigger();
    ASSERT_EQ(EntryNames(form->RootFolder()), QStringList{"Album #1"});
    TFolder& album = *form->RootFolder().Item(0).Folder;
    EXPECT_EQ(EntryNames(album), (QStringList{"a.png", "b.png"}));
    EXPECT_EQ(album.PicturePath, (dir.path() + "/pics/a.png").toStdString());
    EXPECT_EQ(album.ImageIndex, 0);
    EXPECT_EQ(form->AlbumImages().size(), 1);
    ASSERT_EQ(Tree()->topLevelItemCount(), 1);
    EXPECT_EQ(Tree()->topLevelItem(0)->text(0), "Album #1");

    // A second Add All goes into the selected album; the same files are not taken twice.
    form->bnAddAll->trigger();
    // Root count 1 means no second album was made; album count 2 means the duplicates were
    // skipped.
    EXPECT_EQ(form->RootFolder().Count(), 1);
    EXPECT_EQ(album.Count(), 2);
}

// A shell-tree drop onto a folder that already holds a folder of the same name leaves it alone.
// Add from the shell list still adds a second Sub, which holds one.txt.
TEST_F(MainEditFixture, ShellTreeDropSkipsAPresentFolderWhileAddTakesItAgain) {
    Touch(dir.path() + "/src/Sub/one.txt");
    Open();
    const QString sub = dir.path() + "/src/Sub";
    DropOnTree(TopNode(), UrlData({sub}, ShellTreeFormat));
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"Sub"});
    DropOnTree(TopNode(), UrlData({sub}, ShellTreeFormat));
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"Sub"}) << "the top node has a Sub already";

    ShowShellFolder(dir.path() + "/src", 1);
    auto* shell = qobject_cast<TFileShellViewFrame*>(form->ShellView());
    ASSERT_NE(shell, nullptr);
    // Selects Sub in the shell list and makes the disc node current, so Add puts it at the root.
    shell->ShellList()->selectAll();
    Tree()->setCurrentItem(TopNode());
    form->bnAdd->trigger();
    EXPECT_EQ(EntryNames(form->RootFolder()), (QStringList{"Sub", "Sub"}));
    EXPECT_EQ(form->RootFolder().Item(1).Folder->Count(), 1);
}

// The compilation list takes the shell tree's folders as the tree does: a folder of that name
// already in the selected folder stays as it is. Folders from elsewhere (a file manager) are
// added again, as Add does.
TEST_F(MainEditFixture, ShellTreeFoldersDroppedOnTheListKeepTheAlreadyThereRule) {
    Touch(dir.path() + "/src/Sub/one.txt");
    Open();
    // With the disc node current, the file list shows the root folder, so list drops land there.
    Tree()->setCurrentItem(TopNode());
    auto* list = qobject_cast<TFileDataViewFrame*>(form->DataView());
    ASSERT_NE(list, nullptr);
    const QString sub = dir.path() + "/src/Sub";
    // Unlike DropOnTree, this does not check acceptance of the drag-enter; the entry names
    // afterwards are the check.
    const auto dropOnList = [&](QMimeData* data) {
        QWidget* target = list->DataList()->viewport();
        const QPoint at = target->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        delete data;
    };
    dropOnList(UrlData({sub}, ShellTreeFormat));
    dropOnList(UrlData({sub}, ShellTreeFormat));
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"Sub"}) << "the disc has a Sub already";
    dropOnList(UrlData({sub}));
    EXPECT_EQ(EntryNames(form->RootFolder()), (QStringList{"Sub", "Sub"}));
}

TEST_F(MainEditFixture, NewFolderNamesAndTheirConfirmation) {
    Open();
    struct Case {
        Qt::Key key;
        QString node;
        QStringList entries; // of the root folder afterwards
    };
    // New proposes "New", then "New1", "New2". An Escape leaves a node with no folder behind it,
    // so its name is still free and the next New proposes "New2" again.
    const Case cases[] = {
        {Qt::Key_Return, "New", {"New"}},
        {Qt::Key_Return, "New1", {"New", "New1"}},
        {Qt::Key_Escape, "New2", {"New", "New1"}}, // cancelled: no folder behind the node
        {Qt::Key_Return, "New2", {"New", "New1", "New2"}},
    };
    for (const Case& c : cases) {
        Tree()->setCurrentItem(TopNode());
        // The new node is made current with its proposed name both shown and held in OldName, and
        // its editor is opened.
        form->bnNewFolder->trigger();
        ASSERT_NE(Tree()->currentItem(), nullptr);
        EXPECT_EQ(Tree()->currentItem()->text(0), c.node);
        EXPECT_EQ(form->OldName, c.node);
        EndEdit(c.node, c.key);
        EXPECT_EQ(EntryNames(form->RootFolder()), c.entries) << c.node.toStdString();
        // Rebuilding from the compilation drops any node without a folder, so the child count
        // equals the entries.
        form->RebuildDataTree();
        EXPECT_EQ(TopNode()->childCount(), c.entries.size()) << "a cancelled node goes at the rebuild";
    }
    // A new node renamed before it is confirmed becomes a folder of the typed name.
    Tree()->setCurrentItem(TopNode());
    form->bnNewFolder->trigger();
    EndEdit("Holiday");
    EXPECT_EQ(EntryNames(form->RootFolder()), (QStringList{"New", "New1", "New2", "Holiday"}));
}

// Renaming the disc node sets the volume id; renaming a folder changes its name but keeps
// SourcePath and leaves the volume id alone.
TEST_F(MainEditFixture, RenamesOfTheDiscNodeAndOfAFolder) {
    Touch(dir.path() + "/src/Docs/a.txt");
    Open();
    DropOnTree(TopNode(), UrlData({dir.path() + "/src/Docs"}));
    Tree()->setCurrentItem(TopNode());
    form->miRename->trigger();
    EndEdit("MYDISC");
    EXPECT_EQ(form->Burner().IdVolume, "MYDISC");
    form->RebuildDataTree();
    EXPECT_EQ(TopNode()->text(0), "MYDISC");

    // A slow click on the selected disc node opens its editor, as it does on a folder.
    Tree()->setCurrentItem(TopNode());
    // The node is already current, so a single click on it is the slow second click that opens the
    // editor.
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, Tree()->visualItemRect(TopNode()).center());
    EndEdit("SLOWDISC");
    EXPECT_EQ(form->Burner().IdVolume, "SLOWDISC");

    Tree()->setCurrentItem(Node(TopNode(), "Docs"));
    QTest::keyClick(Tree(), Qt::Key_F2);
    EndEdit("Papers");
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"Papers"});
    EXPECT_EQ(form->RootFolder().Item(0).SourcePath, (dir.path() + "/src/Docs").toStdString());
    EXPECT_EQ(form->Burner().IdVolume, "SLOWDISC");
}

// Copy on the disc node puts the source paths of the root's entries on the clipboard in
// compilation order. Paste in a new window rebuilds them, including the folder's content.
TEST_F(MainEditFixture, CopyOfTheDiscNodeAndPasteInAFreshWindow) {
    Touch(dir.path() + "/src/a.txt");
    Touch(dir.path() + "/src/b.txt");
    Touch(dir.path() + "/src/Folder/c.txt");
    Open();
    const QStringList sources = {dir.path() + "/src/Folder", dir.path() + "/src/a.txt",
                                 dir.path() + "/src/b.txt"};
    DropOnTree(TopNode(), UrlData(sources));
    ASSERT_EQ(SourcePaths(form->RootFolder()), sources);
    // The copy command is given while the tree has focus, and the test waits until focus has
    // actually arrived.
    Tree()->setFocus();
    QTRY_VERIFY(Tree()->hasFocus());
    Tree()->setCurrentItem(TopNode());
    form->miDataCopy->trigger();
    EXPECT_EQ(FilesOnClipboard(), sources);

    CloseWindow();
    Open();
    Tree()->setFocus();
    form->miDataPaste->trigger();
    EXPECT_EQ(SourcePaths(form->RootFolder()), sources);
    EXPECT_EQ(form->RootFolder().Item(0).Folder->Count(), 1);

    // Pasted again after a file went away: what is left is skipped, the missing file is named.
    form->miNewClick();
    QFile::remove(dir.path() + "/src/b.txt");
    form->miDataPaste->trigger();
    // mid(0, 2) keeps Folder and a.txt; b.txt no longer exists and is left out.
    EXPECT_EQ(SourcePaths(form->RootFolder()), sources.mid(0, 2));
    EXPECT_TRUE(StatusText().contains(dir.path() + "/src/b.txt")) << StatusText().toStdString();
}

TEST_F(MainEditFixture, DropsOfMissingFilesAreNamed) {
    Touch(dir.path() + "/here.txt");
    Open();
    const QString gone = dir.path() + "/gone.txt";
    // The missing file comes first, so a failure to find it must not stop here.txt from being
    // added.
    DropOnTree(TopNode(), UrlData({gone, dir.path() + "/here.txt"}));
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"here.txt"});
    EXPECT_TRUE(StatusText().contains(gone)) << StatusText().toStdString();
}

// Removing the picture that is the album picture moves that role to the first remaining one
// (b.png), reloads the image and resets the index to 0.
TEST_F(MainEditFixture, RemovingTheAlbumPictureFileTakesTheFirstRemaining) {
    Picture(dir.path() + "/pics/a.png", Qt::red);
    Picture(dir.path() + "/pics/b.png", Qt::green);
    Picture(dir.path() + "/pics/c.png", Qt::blue);
    Open();
    form->miPhotoCD->trigger();
    ShowShellFolder(dir.path() + "/pics", 3);
    form->bnAddAll->trigger();
    TFolder& album = *form->RootFolder().Item(0).Folder;
    ASSERT_EQ(album.PicturePath, (dir.path() + "/pics/a.png").toStdString());
    // Remove acts on the selected entry, so this makes sure it is a.png.
    ASSERT_EQ(form->DataView()->SelectedIndex(), 0) << "the album view selects its first picture";
    form->bnRemove->trigger();
    EXPECT_EQ(EntryNames(album), (QStringList{"b.png", "c.png"}));
    EXPECT_EQ(album.PicturePath, (dir.path() + "/pics/b.png").toStdString());
    ASSERT_NE(album.Picture, nullptr);
    EXPECT_EQ(album.Picture->pixelColor(24, 24), QColor(Qt::green));
    EXPECT_EQ(album.ImageIndex, 0);
}

// CompilationNodeMimeData takes a backslash path from the disc node, which is labelled "New" by
// default. Dragging the disc node onto A, and A onto itself, leaves the compilation unchanged.
// Dragging A onto B moves A into B.
TEST_F(MainEditFixture, TreeDragMovesTheFolderInTheCompilation) {
    Touch(dir.path() + "/src/A/a.txt");
    Touch(dir.path() + "/src/B/b.txt");
    Open();
    DropOnTree(TopNode(), UrlData({dir.path() + "/src/A", dir.path() + "/src/B"}));
    ASSERT_EQ(EntryNames(form->RootFolder()), (QStringList{"A", "B"}));

    // Onto itself and onto its own descendant: nothing moves.
    Tree()->setCurrentItem(TopNode());
    DropOnTree(Node(TopNode(), "A"), CompilationNodeMimeData("New"));
    Tree()->setCurrentItem(Node(TopNode(), "A"));
    DropOnTree(Node(TopNode(), "A"), CompilationNodeMimeData("New\\A"));
    EXPECT_EQ(EntryNames(form->RootFolder()), (QStringList{"A", "B"}));

    Tree()->setCurrentItem(Node(TopNode(), "A"));
    DropOnTree(Node(TopNode(), "B"), CompilationNodeMimeData("New\\A"));
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"B"});
    TFolder* b = FolderByPath(form->RootFolder(), "B");
    ASSERT_NE(b, nullptr);
    // The moved folder goes into B ahead of b.txt, and the tree shows it under the expanded B.
    EXPECT_EQ(EntryNames(*b), (QStringList{"A", "b.txt"}));
    ASSERT_NE(Node(TopNode(), "B"), nullptr);
    EXPECT_NE(Node(Node(TopNode(), "B"), "A"), nullptr) << "the tree shows the compilation";
    EXPECT_TRUE(Node(TopNode(), "B")->isExpanded());
}

TEST_F(MainEditFixture, LongAddShowsEachFolderAndCanBeCancelled) {
    const int folders = 400;
    for (int i = 0; i < folders; ++i)
        QDir().mkpath(dir.path() + QString("/big/Many/d%1").arg(i, 3, 10, QChar('0')));
    Open();
    ShowShellFolder(dir.path() + "/big", 1);
    QWidget* cancelPanel = Child<QWidget>("pnCancel");
    QLabel* cancel = Child<QLabel>("bnCancel");
    // modeSwitchOff starts true and is ANDed on every busy tick, so one tick with either action
    // enabled makes it false for good.
    bool backdated = false, cancelShown = false, modeSwitchOff = true;
    QStringList statuses;
    QTimer watch;
    // A 0 ms timer runs whenever the event loop does, which during Add All means while the scan
    // processes events; ticks outside the busy period are ignored.
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (!form->Busy)
            return;
        statuses << StatusText();
        modeSwitchOff = modeSwitchOff && !form->miPhotoCD->isEnabled() && !form->miNew->isEnabled();
        if (!backdated) {
            form->BusyStart = QDateTime::currentDateTime().addSecs(-3); // as if 3 s had passed
            backdated = true;
        } else if (!cancelShown && !cancelPanel->isHidden()) {
            cancelShown = true;
            emit cancel->linkActivated("cancel");
        }
    });
    watch.start(0);
    Tree()->setCurrentItem(TopNode());
    // trigger returns only when the scan is over, whether it was cancelled or finished.
    form->bnAddAll->trigger();
    watch.stop();
    EXPECT_TRUE(cancelShown);
    ASSERT_EQ(EntryNames(form->RootFolder()), QStringList{"Many"});
    const int added = form->RootFolder().Item(0).Folder->Count();
    EXPECT_LT(added, folders) << "the scan stopped at Cancel";
    // At least one status shown while busy named a folder under big/Many as it was scanned.
    EXPECT_TRUE(statuses.filter(dir.path() + "/big/Many/d").size() > 0) << "scanned folders shown";
    EXPECT_FALSE(form->Busy);
    EXPECT_TRUE(cancelPanel->isHidden());
    // A mode switch or New Project would empty the compilation under the scan.
    EXPECT_TRUE(modeSwitchOff);
    // The actions disabled during the scan are enabled again afterwards.
    EXPECT_TRUE(form->miPhotoCD->isEnabled());
    EXPECT_TRUE(form->miNew->isEnabled());
}

// Drops on the track list of an audio disc keep only the audio files: the disc is one flat list.
TEST_F(MainEditFixture, DropsOnTheAudioListKeepOnlyTracks) {
    const QString wav = dir.path() + "/src/tone.wav";
    QDir().mkpath(dir.path() + "/src/Folder");
    Touch(dir.path() + "/src/Folder/inner.wav");
    Touch(dir.path() + "/src/notes.txt");
    ASSERT_NO_FATAL_FAILURE(SilentWave(wav));
    Open();
    form->miAudioCD->trigger();
    QStringList others;
    // Copies of the WAV under other extensions, including the upper-case "b.OGG".
    for (const char* name : {"a.flac", "b.OGG", "c.oga", "d.opus", "e.aif", "f.aiff"}) {
        others << dir.path() + "/src/" + name;
        QFile::copy(wav, others.back());
    }
    // Emits the view's drop signal directly, skipping the drag events.
    emit form->DataView()->FilesDropped(
        QStringList{dir.path() + "/src/Folder", wav, dir.path() + "/src/notes.txt"} + others, false);
    // Folder, inner.wav inside it and notes.txt are left out. The rest come sorted by name: a.flac
    // … f.aiff, then tone.wav.
    EXPECT_EQ(SourcePaths(form->RootFolder()), others + QStringList{wav}) << "in name order";
    // The pause before the tracks belongs to this compilation: New goes back to 2 seconds.
    module->AudioGapFrames = 0;
    form->miNewClick();
    // 150 frames is 2 s at the CD rate of 75 frames per second.
    EXPECT_EQ(module->AudioGapFrames, 150);
    EXPECT_EQ(form->RootFolder().Count(), 0);
}

// Photo mode asks for album names in a box; a cancelled box changes nothing.
TEST_F(MainEditFixture, AlbumsAreMadeAndRenamedThroughTheNameBox) {
    Open();
    form->miPhotoCD->trigger();
    struct Answer {
        bool ok;
        QString text;
    };
    QList<Answer> answers;
    QStringList asked;
    // Replaces the name box: it records "title|prompt|prefilled text", then hands back the next
    // queued answer and whether it was confirmed.
    form->InputQuery = [&](const QString& title, const QString& prompt, QString& text) {
        asked << title + "|" + prompt + "|" + text;
        const Answer answer = answers.takeFirst();
        text = answer.text;
        return answer.ok;
    };
    // In order: New confirmed, New cancelled, Rename confirmed, Rename cancelled. Four calls use
    // up exactly four answers.
    answers = {{true, "Trip"}, {false, "Ignored"}, {true, "Trip 2"}, {false, "Nope"}};
    form->bnNewFolder->trigger();
    form->bnNewFolder->trigger();
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"Trip"});
    ASSERT_NE(Tree()->currentItem(), nullptr);
    EXPECT_EQ(Tree()->currentItem()->text(0), "Trip");
    form->miRename->trigger();
    form->miRename->trigger();
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"Trip 2"});
    EXPECT_EQ(Tree()->currentItem()->text(0), "Trip 2");
    // New prompts with empty text; Rename prefills the current name and uses a prompt with a
    // trailing space.
    EXPECT_EQ(asked, (QStringList{"New Album|Album Name:|", "New Album|Album Name:|",
                                  "Rename Album|Album Name: |Trip", "Rename Album|Album Name: |Trip 2"}));
}

// Return does what the entry in focus is for: a track plays, a picture of the compilation opens in
// the preview, a folder of the source list opens; other entries have nothing to show and no empty
// preview opens for them.
TEST_F(MainEditFixture, ReturnOpensWhatTheEntryIsFor) {
    SilentWave(dir.path() + "/tracks/one.wav");
    SilentWave(dir.path() + "/tracks/two.wav");
    Touch(dir.path() + "/files/notes.txt", "words\n");
    Picture(dir.path() + "/files/picture.png", Qt::blue);
    QDir().mkpath(dir.path() + "/files/inner");
    Open();
    // A preview counts as shown only while a top-level ImageViewForm is visible.
    const auto previewShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("ImageViewForm") && w->isVisible())
                return true;
        return false;
    };
    const auto pressReturn = [](QWidget* target) {
        // The window a closed preview leaves is active again, as a user's click makes it.
        target->window()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(target->window()));
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Return);
        QApplication::processEvents();
    };
    const struct {
        const char* name;
        TDiscMode mode;
        const char* folder; // shown in the source list, added whole to the compilation
        const char* entry;  // the entry in focus; in the source list when `inSource`
        bool inSource, preview;
    } cases[] = {
        {"text file of the compilation", dmData, "files", "notes.txt", false, false},
        {"picture of the compilation", dmData, "files", "picture.png", false, true},
        {"track", dmAudio, "tracks", "two.wav", false, false},
        {"folder of the source list", dmData, "files", "inner", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (c.mode == dmAudio ? form->miAudioCD : form->miDataCD)->trigger();
        form->miNewClick();
        const QString folder = dir.path() + "/" + c.folder;
        // files holds notes.txt, picture.png and inner (3 entries); tracks holds the two WAVs.
        ShowShellFolder(folder, c.mode == dmAudio ? 2 : 3);
        const QString entryPath = folder + "/" + c.entry;
        if (c.inSource) {
            auto* shell = qobject_cast<TFileShellViewFrame*>(form->ShellView());
            ASSERT_NE(shell, nullptr);
            shell->ShellList()->setCurrentIndex(shell->Model()->index(entryPath));
            pressReturn(shell->ShellList());
            EXPECT_EQ(form->SelectedShellFolder(), entryPath) << "the folder opens";
            EXPECT_FALSE(previewShown());
            continue;
        }
        form->bnAddAll->trigger();
        const TFolder& root = form->RootFolder();
        // Takes the last root entry whose name matches, or −1 when none does, which the assert
        // then reports with all names.
        int index = -1;
        for (int i = 0; i < root.Count(); ++i)
            if (root.Item(i).Name == c.entry)
                index = i;
        ASSERT_GE(index, 0) << EntryNames(root).join(", ").toStdString();
        if (auto* tracks = qobject_cast<TAudioDataViewFrame*>(form->DataView())) {
            tracks->DataView->setCurrentItem(tracks->DataView->topLevelItem(index));
            ASSERT_EQ(tracks->SelectedIndex(), index);
            pressReturn(tracks->DataView);
            auto* player = form->findChild<TMusicPlayerFrame*>();
            ASSERT_NE(player, nullptr);
            EXPECT_EQ(player->Media->FileName, entryPath) << "the track is the player's";
        } else {
            auto* files = qobject_cast<TFileDataViewFrame*>(form->DataView());
            ASSERT_NE(files, nullptr);
            QTreeView* list = files->DataList();
            // Finds the entry's row in the file list by its displayed name and makes it current.
            for (int row = 0; row < list->model()->rowCount(list->rootIndex()); ++row) {
                const QModelIndex at = list->model()->index(row, 0, list->rootIndex());
                if (at.data().toString() == QLatin1String(c.entry))
                    list->setCurrentIndex(at);
            }
            // The list's selected index must match the entry's compilation index, or Return would
            // act on another entry.
            ASSERT_EQ(files->SelectedIndex(), index);
            pressReturn(list);
        }
        EXPECT_EQ(previewShown(), c.preview);
        // Closes every preview and waits until none is visible, so the next case starts without
        // one.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->objectName() == QLatin1String("ImageViewForm"))
                w->close();
        QTRY_VERIFY(!previewShown());
    }
}

// New Project starts a disc of its own: the label given to the last one does not carry over.
TEST_F(MainEditFixture, NewProjectForgetsTheLastLabel) {
    // Renames the disc node to HOLIDAY, then checks that New Project restores the default label
    // "New" and an empty volume id.
    Open();
    Tree()->setCurrentItem(TopNode());
    form->miRename->trigger();
    EndEdit(QStringLiteral("HOLIDAY"));
    ASSERT_EQ(TopNode()->text(0), QStringLiteral("HOLIDAY"));
    ASSERT_EQ(form->Burner().IdVolume, "HOLIDAY");
    form->miNew->trigger();
    EXPECT_EQ(TopNode()->text(0), QStringLiteral("New"));
    EXPECT_EQ(form->Burner().IdVolume, "");
}

// Folder Up moves the selected shell folder from src/inner to src.
TEST_F(MainEditFixture, FolderUpGoesToTheParentInTheShellTree) {
    QDir().mkpath(dir.path() + "/src/inner");
    Open();
    form->SelectShellFolder(dir.path() + "/src/inner");
    ASSERT_EQ(form->SelectedShellFolder(), dir.path() + "/src/inner");
    form->miFolderUp->trigger();
    EXPECT_EQ(form->SelectedShellFolder(), dir.path() + "/src");
}

// The picture selected in the grid (row 1, b.png) becomes the album picture. ImageIndex must then
// point to a green image in AlbumImages.
TEST_F(MainEditFixture, SetImageAsAlbumPictureTakesTheChosenPicture) {
    Picture(dir.path() + "/pics/a.png", Qt::red);
    Picture(dir.path() + "/pics/b.png", Qt::green);
    Open();
    form->miPhotoCD->trigger();
    ShowShellFolder(dir.path() + "/pics", 2);
    form->bnAddAll->trigger();
    TFolder& album = *form->RootFolder().Item(0).Folder;
    auto* view = qobject_cast<TImageDataViewFrame*>(form->DataView());
    ASSERT_NE(view, nullptr);
    QListView* grid = view->ImageView();
    // Row 1 of the grid model is b.png, the second picture added.
    grid->setCurrentIndex(grid->model()->index(1, 0));
    ASSERT_EQ(view->SelectedIndex(), 1);
    form->miSetImageAsAlbumPicture->trigger();
    EXPECT_EQ(album.PicturePath, (dir.path() + "/pics/b.png").toStdString());
    ASSERT_NE(album.Picture, nullptr);
    EXPECT_EQ(album.Picture->pixelColor(24, 24), QColor(Qt::green));
    ASSERT_GE(album.ImageIndex, 0);
    ASSERT_LT(album.ImageIndex, form->AlbumImages().size());
    EXPECT_EQ(form->AlbumImages()[album.ImageIndex].pixelColor(24, 24), QColor(Qt::green));
}
