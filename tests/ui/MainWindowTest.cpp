// The main window on the virtual recorder: the disc status, disc changes while it runs, the three
// modes and what they do to the compilation, the settings across runs, the command line.

#include "MainWindowFixture.h"
#include "photo/AlbumDatabase.h"
#include "tests/Tools.h"
#include "tests/drive/FakePassThrough.h"
#include "ui/main/CommandLine.h"
#include "ui/main/Places.h"
#include "ui/views/AlbumRows.h"
#include "ui/views/AudioDataView.h"
#include "ui/views/FileShellView.h"

#include <QAction>
#include <QComboBox>
#include <QMenuBar>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QSplitter>
#include <QToolBar>
#include <QTreeWidget>
#include <filesystem>

using namespace vemor;
using namespace vemor::test;

namespace {

constexpr int DriveWaitMs = 20000;

void Touch(const QString& path, const char* text = "x") {
    QDir().mkpath(QFileInfo(path).path());
    std::ofstream(path.toStdString()) << text;
}

void AddPath(TFolder& root, const QString& path) {
    TScanCallbacks quiet;
    const std::optional<TFileInfo> rec = FindFile(path.toStdString());
    ASSERT_TRUE(rec.has_value()) << path.toStdString();
    if (rec->IsDirectory)
        root.AddSourceDir(path.toStdString(), *rec, quiet);
    else
        root.AddSourceFile(path.toStdString(), *rec);
}

QStringList TopLevelTexts(QTreeWidget* tree) {
    QStringList texts;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        texts << tree->topLevelItem(i)->text(0);
    return texts;
}

QStringList EntryNames(const TFolder& folder) {
    QStringList names;
    for (const auto& entry : folder.Items)
        names << QString::fromStdString(entry->Name);
    return names;
}

} // namespace

namespace {

// The free blocks of the disc in the recorder, as vemor-cli reads them from the drive itself.
std::uint32_t FreeBlocksOnDisc(const QString& bin) {
    QProcess cli;
    cli.start(bin + "/vemor-cli", {"disc-info"});
    EXPECT_TRUE(cli.waitForFinished(60000));
    const QString out = QString::fromLocal8Bit(cli.readAllStandardOutput());
    const QRegularExpressionMatch m = QRegularExpression("free blocks: (\\d+)").match(out);
    EXPECT_TRUE(m.hasMatch()) << out.toStdString();
    return m.captured(1).toUInt();
}

} // namespace

// Every row of the disc-status table, each with a disc the recorder really holds. A disc that
// takes another session says what it is and what is left on it (in minutes in Audio mode) instead
// of asking for a blank disc; a closed one still asks for one.
TEST_F(MainWindowFixture, DiscStatusTextForEachKindOfDisc) {
    const QString red = "<Font Color=Red>Please insert a blank disc<Font>";
    // "%1" is the room the drive reports as free, in MB; "%2" the same in minutes.
    const QString appendable = "<Font Color=Green>CD-R with 1 session, %1 MB free<Font>";
    struct Case {
        const char* disc; // empty: no disc
        const char* burn; // the switches of a burn first; nullptr: none
        bool audio;
        QString text;
    } cases[] = {
        {"", nullptr, false, red},
        {"cd-r", nullptr, false, "<Font Color=Green>Blank Recordable Disc<Font>"},
        {"cd-r", "", false, appendable},
        {"cd-r", "", true, "<Font Color=Green>CD-R with 1 session, %2 free<Font>"},
        {"cd-r", "--finalize", false, red},
        {"cd-rw", nullptr, false, "<Font Color=Green>Blank Rewritable Disc<Font>"},
        {"cd-rw", "", false,
         "<Font Color=Green>Not Blank a Rewritable disc: CD-RW with 1 session, %1 MB free<Font>"},
        {"cd-rw", "--finalize", false, "<Font Color=Green>Not Blank a Rewritable disc<Font>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.disc) + (c.burn ? std::string(" written ") + c.burn : "") +
                     (c.audio ? " audio" : ""));
        Run("vemor-vdisc", "eject vdrive0");
        if (*c.disc)
            Insert(c.disc);
        QString text = c.text;
        if (c.burn) {
            const QString file = dir.path() + "/burned.txt";
            std::ofstream(file.toStdString()) << "on the disc\n";
            ASSERT_EQ(Run("vemor-cli", QString("burn %1 '%2'").arg(c.burn, file)), 0);
            const std::uint32_t free = FreeBlocksOnDisc(bin);
            const std::uint32_t seconds = free / 75;
            if (text.contains("%1"))
                text = text.arg(QString::number(free * 2048.0 / 1048576, 'f', 1));
            else if (text.contains("%2"))
                text = text.arg(QString("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar('0')));
            if (text.contains("free")) {
                EXPECT_GT(free, 300000u) << "a small session leaves most of the disc";
            }
        }
        OpenWindow();
        if (c.audio)
            form->EnterAudioMode();
        QTRY_COMPARE_WITH_TIMEOUT(StatusText(), text, DriveWaitMs);
        CloseWindow();
    }
}

// The gauge in the window: a bar a user can read, the compilation against the room on the disc
// in words, a compilation too large for the disc told apart, the audio scale from the disc.
TEST_F(MainWindowFixture, GaugeShowsTheCompilationAgainstTheDisc) {
    ASSERT_EQ(Run("vemor-vdisc", "insert vdrive0 cd-r --capacity 359849"), 0); // 80 minutes, 702.8 MB
    const QString big = dir.path() + "/src/big.bin";
    Touch(big);
    std::filesystem::resize_file(big.toStdString(), 750ull << 20); // sparse: no disc space taken
    OpenWindow();
    QTRY_COMPARE_WITH_TIMEOUT(GaugeBounds(), std::vector<std::int64_t>{700}, DriveWaitMs);
    TCDGauge* gauge = form->Gauge();
    EXPECT_GE(gauge->FillArea().height(), 16) << "the bar at the window's own size";
    EXPECT_EQ(gauge->FiguresText(), "0.0 MB of 702.8 MB");
    EXPECT_TRUE(form->CompilationFits());

    AddPath(form->RootFolder(), big);
    form->UpdateWriteState();
    EXPECT_EQ(gauge->FiguresText(), "750.0 MB of 702.8 MB");
    EXPECT_FALSE(form->CompilationFits());
    EXPECT_NEAR(form->CompilationOverflow(), 750 - 359849 * 2048.0 / 1048576, 1e-6);
    ASSERT_FALSE(gauge->Bands().empty());
    EXPECT_EQ(gauge->Bands().back().Color, TCDGauge::OverflowColor());
    EXPECT_EQ(gauge->Bands().front().Color, TCDGauge::PaletteColor(0));

    form->EnterAudioMode(); // the file is no track and leaves the compilation
    EXPECT_EQ(GaugeBounds(), std::vector<std::int64_t>{80}) << "an 80-minute disc, not 70";
    EXPECT_EQ(gauge->FiguresText(), "0:00 of 79:57");
    EXPECT_TRUE(form->CompilationFits());

    Run("vemor-vdisc", "eject vdrive0");
    QTRY_COMPARE_WITH_TIMEOUT(gauge->FiguresText(), QString("0:00"), DriveWaitMs);
    EXPECT_EQ(GaugeBounds(), (std::vector<std::int64_t>{72, 80, 90, 120}))
        << "without a disc, CDs in minutes";
    form->EnterDataMode();
    EXPECT_EQ(GaugeBounds(), (std::vector<std::int64_t>{650, 700, 800, 1200})) << "and in megabytes";
}

// "--help" answers in the shell, as Linux programs do, and opens no window; "-?" keeps its box.
// The source tree opens at the folder the location box names first, the user's home.
TEST_F(MainWindowFixture, HelpSwitchPrintsTheUsageAndTheTreeStartsAtHome) {
    for (const QString& ask : {QString("--help"), QString("-h")}) {
        SCOPED_TRACE(ask.toStdString());
        QProcess vemor;
        vemor.start(bin + "/vemor", {"-vLABEL", ask, dir.path()});
        ASSERT_TRUE(vemor.waitForFinished(60000)) << "a window opened";
        EXPECT_EQ(vemor.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(vemor.exitCode(), 0);
        EXPECT_EQ(QString::fromLocal8Bit(vemor.readAllStandardOutput()), UsageLines().join('\n') + "\n");
        EXPECT_EQ(QString::fromLocal8Bit(vemor.readAllStandardError()), "");
    }
    OpenWindow();
    EXPECT_EQ(Child<QComboBox>("cbShell")->currentText(), "Home");
    EXPECT_EQ(form->SelectedShellFolder(), QDir::homePath());
    EXPECT_EQ(QDir::homePath(), QString::fromLocal8Bit(std::getenv("HOME")));
}

// The recorder's disc taken out and another put in while the window runs: the status text and
// the gauge follow without a restart.
TEST_F(MainWindowFixture, DiscChangeReachesStatusAndGauge) {
    Insert("cd-r");
    OpenWindow();
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(), QString("<Font Color=Green>Blank Recordable Disc<Font>"),
                              DriveWaitMs);
    EXPECT_EQ(GaugeBounds(), std::vector<std::int64_t>{700});

    Run("vemor-vdisc", "eject vdrive0");
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(), QString("<Font Color=Red>Please insert a blank disc<Font>"),
                              DriveWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(GaugeBounds(), (std::vector<std::int64_t>{650, 700, 800, 1200}), DriveWaitMs);

    // A 74-minute CD-RW: 650 MB, one red bound at 650.
    ASSERT_EQ(Run("vemor-vdisc", "insert vdrive0 cd-rw --capacity 332850"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(StatusText(), QString("<Font Color=Green>Blank Rewritable Disc<Font>"),
                              DriveWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(GaugeBounds(), std::vector<std::int64_t>{650}, DriveWaitMs);
    EXPECT_EQ(form->Gauge()->Bounds().front().Color, QColor(Qt::red));
}

TEST_F(MainWindowFixture, ModesChangeTheCompilationAndTheWindow) {
    Insert("cd-r");
    const QString src = dir.path() + "/src";
    // Real tracks: the audio list measures them and the player opens the first.
    ASSERT_TRUE(Installed("sox"));
    ASSERT_TRUE(Installed("lame"));
    QDir().mkpath(src + "/sub");
    const QString make = "sox -n -r 44100 -c 2 -b 16 '" + src + "/b.wav' synth 1 sine 440 && lame --quiet '" +
                         src + "/b.wav' '" + src + "/a.MP3' && cp '" + src + "/a.MP3' '" + src +
                         "/sub/d.mp3'";
    ASSERT_EQ(std::system(make.toLocal8Bit().constData()), 0);
    Touch(src + "/c.txt");
    for (const char* name : {"/e.flac", "/f.Opus"})
        QFile::copy(src + "/b.wav", src + name); // audio files by name; what they hold is not asked here
    OpenWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!form->ReadingDisc(), DriveWaitMs);
    EXPECT_EQ(form->Mode(), dmData);
    EXPECT_TRUE(form->miDataCD->isChecked());
    // An 80-minute CD-R holds 702 MB: cut to 700, one bound of 700 MB, or its 80 minutes for audio.
    EXPECT_EQ(GaugeBounds(), std::vector<std::int64_t>{700});
    for (const char* name : {"a.MP3", "b.wav", "e.flac", "c.txt", "f.Opus", "sub"})
        AddPath(form->RootFolder(), src + "/" + name);
    form->RebuildDataTree();
    EXPECT_EQ(TopLevelTexts(form->DataTree()), QStringList{"New"});
    EXPECT_EQ(form->DataTree()->topLevelItem(0)->child(0)->text(0), "sub");

    form->EnterAudioMode();
    EXPECT_EQ(module->Mode, dmAudio);
    EXPECT_EQ(EntryNames(form->RootFolder()), (QStringList{"a.MP3", "b.wav", "e.flac", "f.Opus"}));
    // The file list beside it shows every kind of audio file the disc takes, and nothing else.
    auto* shell = qobject_cast<TFileShellViewFrame*>(form->ShellView());
    ASSERT_NE(shell, nullptr);
    EXPECT_EQ(shell->Filter(), "mp3;wav;flac;ogg;oga;opus;aif;aiff");
    EXPECT_FALSE(Child<QWidget>("pnDataLeft")->isVisible());
    EXPECT_FALSE(form->miTestCD->isVisible());
    EXPECT_FALSE(form->bnViewPic->isVisible());
    EXPECT_TRUE(form->miAudioCD->isChecked());
    EXPECT_EQ(GaugeBounds(), std::vector<std::int64_t>{80});
    // The audio list shows the root's tracks with no tree to choose a folder in.
    auto* list = qobject_cast<TAudioDataViewFrame*>(form->DataView());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->DataView->topLevelItemCount(), 4);
    // The player's toolbar shares the dock with the list's own.
    EXPECT_GE(Child<QWidget>("RightDock")->findChildren<QToolBar*>().size(), 2);

    const QString database = QString::fromStdString(AlbumDatabasePath());
    Touch(database);
    form->EnterPhotoMode();
    EXPECT_EQ(module->Mode, dmPhoto);
    EXPECT_EQ(form->RootFolder().Count(), 0);
    EXPECT_FALSE(QFile::exists(database));
    EXPECT_TRUE(Child<QWidget>("pnDataLeft")->isVisible());
    EXPECT_TRUE(form->miTestCD->isVisible());
    EXPECT_TRUE(form->bnViewPic->isVisible());
    EXPECT_TRUE(form->miSetImageAsAlbumPicture->isVisible());
    EXPECT_TRUE(form->miPhotoCD->isChecked());
    EXPECT_EQ(form->bnNewFolder->text(), "New Albom");
    EXPECT_EQ(form->miNewFolder->text(), "New Albom");

    // An album made in Photo mode stays a folder in Data mode, below the disc's node.
    EXPECT_FALSE(form->miTestCD->isEnabled()) << "no album yet";
    form->RootFolder().AddFolder("Holiday");
    form->RebuildDataTree();
    EXPECT_TRUE(form->miTestCD->isEnabled());
    EXPECT_EQ(TopLevelTexts(form->DataTree()), QStringList{"Holiday"});
    form->EnterDataMode();
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"Holiday"});
    EXPECT_EQ(form->DataTree()->topLevelItem(0)->child(0)->text(0), "Holiday");
    EXPECT_EQ(form->bnNewFolder->text(), "New Folder");
    EXPECT_FALSE(form->miTestCD->isVisible());
    EXPECT_TRUE(form->miDataCD->isChecked());
    EXPECT_EQ(GaugeBounds(), std::vector<std::int64_t>{700});
}

// Album rows: card colours, the picture, the selected card, row height 54.
TEST_F(MainWindowFixture, AlbumRowsArePaintedAsCards) {
    OpenWindow();
    form->resize(900, 700);
    form->EnterPhotoMode();
    for (const char* name : {"First", "Second"}) {
        form->RootFolder().AddFolder(name);
        TFolder& album = *form->RootFolder().Item(form->RootFolder().Count() - 1).Folder;
        album.Picture = std::make_unique<QImage>(PictureSize, PictureSize, QImage::Format_RGB32);
        album.Picture->fill(QColor(0, 0, 255));
    }
    form->RebuildDataTree();
    QTreeWidget* tree = form->DataTree();
    ASSERT_EQ(tree->topLevelItemCount(), 2);
    tree->setCurrentItem(tree->topLevelItem(0));
    QApplication::processEvents();
    const QRect selected = tree->visualItemRect(tree->topLevelItem(0));
    const QRect other = tree->visualItemRect(tree->topLevelItem(1));
    EXPECT_EQ(selected.height(), AlbumRowHeight);
    EXPECT_EQ(other.height(), AlbumRowHeight);
    const QImage shot = tree->viewport()->grab().toImage();
    // Inside the card, right of the picture cell and above the frame's middle line.
    auto cardAt = [](const QRect& row) { return QPoint(row.left() + 26 + 2 + 60, row.top() + 6); };
    auto pictureAt = [](const QRect& row) { return QPoint(row.left() + 26 + 2 + 1 + 24, row.center().y()); };
    EXPECT_EQ(shot.pixelColor(cardAt(selected)), QColor(166, 200, 240));
    EXPECT_EQ(shot.pixelColor(cardAt(other)), QColor(255, 251, 240));
    EXPECT_EQ(shot.pixelColor(pictureAt(other)), QColor(0, 0, 255));
    EXPECT_EQ(shot.pixelColor(pictureAt(selected)), QColor(0, 0, 255));
}

// In a small window, as at the default size, the compilation list keeps room for rows and the
// folders' toolbar shows every button (none behind its overflow button).
TEST_F(MainWindowFixture, SmallWindowsKeepTheListAndEveryTreeButtonInSight) {
    OpenWindow();
    auto* toolbar = form->findChild<QToolBar*>(QStringLiteral("TreeToolbar"));
    auto* list = form->findChild<QWidget*>(QStringLiteral("pnDataView"));
    ASSERT_TRUE(toolbar && list);
    const QSize sizes[] = {{800, 500}, {670, 507}, {640, 480}, {1280, 900}};
    for (const bool photo : {false, true}) {
        photo ? form->EnterPhotoMode() : form->EnterDataMode();
        for (const QSize& size : sizes) {
            SCOPED_TRACE(QStringLiteral("%1x%2%3")
                             .arg(size.width())
                             .arg(size.height())
                             .arg(photo ? " photo" : "")
                             .toStdString());
            form->resize(size);
            QTRY_COMPARE(form->size(), size);
            QApplication::processEvents();
            EXPECT_GE(list->height(), 150);
            for (QAction* action : toolbar->actions()) {
                if (!action->isVisible())
                    continue;
                QWidget* button = toolbar->widgetForAction(action);
                ASSERT_NE(button, nullptr);
                EXPECT_TRUE(button->isVisible() && toolbar->rect().contains(button->geometry()))
                    << action->text().toStdString() << " is hidden";
            }
        }
    }
}

// Widths, placement, root folder and drive written on close and found again by the next run.
TEST_F(MainWindowFixture, SettingsSurviveARestart) {
    QDir().mkpath(dir.path() + "/vd");
    std::ofstream((dir.path() + "/vd/drives.json").toStdString())
        << R"({"drives": [{"name": "vdrive0"}, {"name": "vdrive1"}]})";
    const QString rootFolder = dir.path() + "/sources";
    QDir().mkpath(rootFolder);
    OpenWindow();
    QComboBox* drives = Child<QComboBox>("cbDrives");
    ASSERT_EQ(drives->count(), 2);
    EXPECT_TRUE(form->findChild<QAction*>()); // the actions exist
    drives->setCurrentIndex(1);
    emit drives->activated(1);
    const std::string second = module->zel.DeviceList.at(1);
    QTRY_COMPARE_WITH_TIMEOUT(form->Burner().DeviceID, second, DriveWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!form->ReadingDisc(), DriveWaitMs);
    Child<QSplitter>("pnExplorer")->setSizes({240, 400});
    Child<QSplitter>("pnData")->setSizes({210, 400});
    form->setGeometry(130, 120, 800, 600);
    form->SelectShellFolder(rootFolder);
    QApplication::processEvents();
    const QRect placed = form->geometry();
    EXPECT_TRUE(drives->isVisible()) << "two drives: the drive box is shown";
    form->miExit->trigger();
    EXPECT_FALSE(form->isVisible());
    CloseWindow();

    OpenWindow();
    EXPECT_EQ(Child<QSplitter>("pnExplorer")->sizes().front(), 240);
    EXPECT_EQ(Child<QSplitter>("pnData")->sizes().front(), 210);
    EXPECT_EQ(form->geometry(), placed);
    EXPECT_EQ(form->SelectedShellFolder(), rootFolder);
    EXPECT_EQ(form->Burner().DeviceID, second);
    EXPECT_EQ(Child<QComboBox>("cbDrives")->currentIndex(), 1);
}

TEST_F(MainWindowFixture, StatusBarCancelPanelAndWriteState) {
    Insert("cd-r");
    OpenWindow();
    QTRY_VERIFY_WITH_TIMEOUT(!form->ReadingDisc(), DriveWaitMs);
    EXPECT_FALSE(Child<QComboBox>("cbDrives")->isVisible()) << "one drive: no drive box";
    EXPECT_FALSE(form->miWriteCD->isEnabled()) << "nothing to write";
    const QString file = dir.path() + "/one.txt";
    Touch(file);
    AddPath(form->RootFolder(), file);
    form->UpdateWriteState();
    EXPECT_TRUE(form->miWriteCD->isEnabled());

    QLabel* status = Child<QLabel>("lbDiscStatus");
    form->SetStatusText("Scanning <b>folder</b>");
    EXPECT_EQ(status->text(), "Scanning <b>folder</b>");
    EXPECT_EQ(status->textFormat(), Qt::PlainText);
    form->SetStatusText("");
    EXPECT_EQ(status->text(), "<Font Color=Green>Blank Recordable Disc<Font>");
    EXPECT_EQ(status->textFormat(), Qt::RichText);

    QWidget* cancelPanel = Child<QWidget>("pnCancel");
    EXPECT_TRUE(cancelPanel->isHidden());
    form->SetBusy(true);
    form->BusyStart = QDateTime::currentDateTime().addSecs(-1);
    form->ShowCancelIfSlow();
    EXPECT_TRUE(cancelPanel->isHidden()) << "not yet 2 seconds";
    form->BusyStart = QDateTime::currentDateTime().addSecs(-3);
    form->ShowCancelIfSlow();
    EXPECT_FALSE(cancelPanel->isHidden());
    emit Child<QLabel>("bnCancel")->linkActivated("cancel");
    EXPECT_TRUE(form->Cancelled);
    form->SetBusy(false);
    EXPECT_TRUE(cancelPanel->isHidden());
    EXPECT_FALSE(form->Busy);
}

// Captions, hints and shortcuts of the menus, toolbars and pop-up menus.
TEST_F(MainWindowFixture, CommandsCarryTheirCaptionsHintsAndShortcuts) {
    OpenWindow();
    struct Case {
        const char* name;
        QString text, hint; // hint: the tool tip where it is not the caption
        QKeySequence shortcut;
    } cases[] = {
        {"miNew", "&New Project", "", QKeySequence::New},
        {"miDataCD", "&Data CD", "Data CD (Ctrl+1)", QKeySequence("Ctrl+1")},
        {"miPhotoCD", "&Photo CD", "Photo CD (Ctrl+2)", QKeySequence("Ctrl+2")},
        {"miAudioCD", "&Audio CD", "Audio CD (Ctrl+3)", QKeySequence("Ctrl+3")},
        {"miWriteCD", "&Write CD", "Burn CD (Ctrl+B)", QKeySequence("Ctrl+B")},
        {"miEject", "&Eject", "Eject (Ctrl+J)", QKeySequence("Ctrl+J")},
        {"miErase", "E&rase Disc", "", QKeySequence("Ctrl+E")},
        {"miExit", "E&xit", "", QKeySequence::Quit},
        {"miCloseCD", "&Close CD-Rom Drive", "", {}},
        {"miBurnISO", "&Burn ISO image...", "", {}},
        {"miWriteUS", "Send &Feedback", "", {}},
        {"bnAdd", "Add", "Add pictures (Ctrl+Shift+A)", QKeySequence("Ctrl+Shift+A")},
        {"bnRemove", "Remove", "Delete selected pictures (Ctrl+Shift+R)", QKeySequence("Ctrl+Shift+R")},
        {"bnViewPic", "View", "View pictures", {}},
        {"miDataCopy", "Copy", "", QKeySequence("Ctrl+C")},
        {"miDataPaste", "Paste", "", QKeySequence("Ctrl+V")},
        {"miNewFolder", "New Folder", "", QKeySequence("Ctrl+Ins")},
        {"miDelFolder", "Delete Folder", "", QKeySequence("Ctrl+Del")},
        {"miRename", "Rename", "", QKeySequence(Qt::Key_F2)},
        {"miFolderUp", "FolderUp", "", QKeySequence(Qt::Key_Backspace)},
        {"miShellAdd", "Add", "", QKeySequence(Qt::Key_Insert)},
        {"miRemove", "Remove", "", QKeySequence(Qt::Key_Delete)},
        {"miView", "View", "", QKeySequence(Qt::Key_Return)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QAction* action = Child<QAction>(c.name);
        ASSERT_NE(action, nullptr);
        EXPECT_EQ(action->text(), c.text);
        if (!c.hint.isEmpty()) {
            EXPECT_EQ(action->toolTip(), c.hint);
        }
        EXPECT_EQ(action->shortcut(), c.shortcut);
    }
    QStringList menus;
    for (QAction* menu : form->menuBar()->actions())
        menus << menu->text();
    EXPECT_EQ(menus, (QStringList{"&File", "&CD", "&Help"}));
}

TEST_F(MainWindowFixture, DamagedSettingsStartWithDefaults) {
    QDir().mkpath(QFileInfo(TxRegistry::FileName()).path());
    std::ofstream(TxRegistry::FileName().toStdString())
        << "[Vemor]\nTreeWidth=wide\nDataTreeWidth=@ByteArray(\\0\\x1)\nDevice=@Variant(\\0\\0\\0\\x7f)\n"
           "[VemorMainForm]\nRect=[a,b\n\x01\x02\xff garbage";
    OpenWindow();
    EXPECT_EQ(Child<QSplitter>("pnExplorer")->sizes().front(), 185);
    // 185, or the width the folders' toolbar needs to show all its buttons.
    EXPECT_EQ(Child<QSplitter>("pnData")->sizes().front(),
              std::max(185, Child<QWidget>("pnDataLeft")->minimumWidth()));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(form->geometry().size(), QSize(screen.width() - 200, screen.height() - 200));
    EXPECT_FALSE(form->Burner().DeviceID.empty()) << "the first writing drive is taken";
}

TEST_F(MainWindowFixture, UsageBoxStopsTheCommandLine) {
    const QString file = dir.path() + "/file.txt";
    Touch(file);
    for (const QString& ask : {QString("-?"), QString("/?"), QString("--?")}) {
        SCOPED_TRACE(ask.toStdString());
        QString shown, title;
        AnswerNextDialog([&](QWidget* dialog) {
            if (auto* box = qobject_cast<QMessageBox*>(dialog))
                shown = box->text(), title = box->objectName();
        });
        OpenWindow({"-vLABEL", ask, file});
        EXPECT_EQ(title, "UsageBox");
        EXPECT_EQ(shown, UsageLines().join('\n'));
        EXPECT_TRUE(shown.startsWith(
            "Usage: Vemor [-<sw> [-<sw>...]] [<File_Names>...]\nExamples: Vemor -vVol_Label"));
        EXPECT_EQ(form->RootFolder().Count(), 0) << "nothing named after the usage switch is taken";
        CloseWindow();
    }
}

TEST_F(MainWindowFixture, VolumeLabelSwitchNamesTheTopNode) {
    OpenWindow({"-vMY_LABEL"});
    EXPECT_EQ(TopLevelTexts(form->DataTree()), QStringList{"MY_LABEL"});
    EXPECT_EQ(form->RootFolder().Count(), 0);
    CloseWindow();
    OpenWindow();
    EXPECT_EQ(TopLevelTexts(form->DataTree()), QStringList{"New"});
}

// Files and folders on the command line go to the data burner for the write controller, which
// ends the program; without a controller they stay in the window.
TEST_F(MainWindowFixture, CommandLineCompilationReachesTheWriteController) {
    Insert("cd-rw");
    const QString folder = dir.path() + "/folder";
    for (const char* name : {"folder/a.txt", "folder/sub/b.txt", "single.txt"})
        Touch(dir.path() + "/" + name);
    module = std::make_unique<TdmData>();
    form = std::make_unique<TMainForm>(*module);
    int calls = 0, files = 0, dirs = 0;
    bool format = false, commandLine = false;
    QStringList names;
    form->CommandLineWrite = [&](TMainForm& window) {
        ++calls;
        files = window.Burner().FileCount();
        dirs = window.Burner().DirectoryCount();
        format = window.DataModule().FormatCD;
        commandLine = window.DataModule().CommandLineBurn;
        names = EntryNames(window.RootFolder());
        return 3;
    };
    form->SetCommandLine({"-vDISC", dir.path() + "/single.txt", folder});
    form->show();
    EXPECT_EQ(calls, 1);
    EXPECT_GT(files, 0) << "the compilation was transferred before the controller ran";
    EXPECT_EQ(dirs, 2) << "folder and folder/sub";
    EXPECT_EQ(names, (QStringList{"single.txt", "folder"}));
    EXPECT_TRUE(format);
    EXPECT_TRUE(commandLine);
    EXPECT_EQ(module->zel.IdVolume, "DISC");
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(form->ExitCode(), 3);
    CloseWindow();

    OpenWindow({dir.path() + "/single.txt"});
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(EntryNames(form->RootFolder()), QStringList{"single.txt"});
    EXPECT_FALSE(module->CommandLineBurn);
    EXPECT_FALSE(module->FormatCD);
}

TEST_F(MainWindowFixture, MissingPathIsNamedOnStandardError) {
    const QString missing = dir.path() + "/not-there.txt";
    testing::internal::CaptureStderr();
    OpenWindow({missing});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(missing.toStdString()), std::string::npos) << err;
    EXPECT_EQ(form->RootFolder().Count(), 0);
}

// Without any pass-through layer the start-up message is shown and the window does no more.
TEST_F(MainWindowFixture, StartupMessageWithoutPassThroughLayer) {
    QTemporaryDir empty;
    SetProgramFolder(empty.path().toStdString());
    ShutdownASPILayer();
    QString shown;
    AnswerNextDialog([&](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            shown = box->text();
    });
    module = std::make_unique<TdmData>();
    form = std::make_unique<TMainForm>(*module);
    EXPECT_FALSE(form->ASPIInitialized());
    EXPECT_EQ(shown,
              "Another application is currently using the Windows burning engine (IMAPI).\nPlease quit the "
              "other application and start Vemor again")
        << "the message's line break is one a label shows";
}

// A drive this user may not open (outside the cdrom group): the window does not take the virtual
// recorder in its place; its start-up message names the drive with what to do.
TEST_F(MainWindowFixture, StartupMessageNamesADriveTheUserMayNotOpen) {
    test::FakeDrive locked{"/dev/sr0", TScsiAddress{0, 0, 0}};
    locked.openable = false;
    test::FakePassThrough machine({locked});
    QString shown;
    AnswerNextDialog([&](QWidget* dialog) {
        if (auto* box = qobject_cast<QMessageBox*>(dialog))
            shown = box->text();
    });
    module = std::make_unique<TdmData>();
    form = std::make_unique<TMainForm>(*module);
    EXPECT_FALSE(form->ASPIInitialized());
    EXPECT_EQ(shown.toStdString(),
              "/dev/sr0 cannot be opened: permission denied; the drive belongs to the group "
              "\"cdrom\": add yourself to it (sudo usermod -aG cdrom $USER) and log in again");
}

// The location box offers every mounted volume to take files from, read-only ones (a mounted image,
// an inserted disc) included.
TEST(Places, MountedVolumesOfTheLocationBox) {
    struct Case {
        const char* rootPath;
        const char* type;
        bool valid, offered;
    } cases[] = {
        {"/media/user/DISC", "iso9660", true, true}, // an inserted disc or a mounted image, read-only
        {"/media/user/USB", "vfat", true, true},
        {"/mnt/image", "udf", true, true},
        {"/", "ext4", true, false},                     // listed on its own
        {"/snap/core22/1122", "squashfs", true, false}, // a package's system image
        {"/media/user/GONE", "vfat", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rootPath);
        EXPECT_EQ(IsOfferedVolume(QString::fromUtf8(c.rootPath), QByteArray(c.type), c.valid), c.offered);
    }
}

TEST(CommandLine, ArgumentsAreClassified) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString folder = dir.path() + "/dvd";
    const QString file = dir.path() + "/volume.txt";
    QDir().mkpath(folder);
    Touch(file);
    const QString before = QDir::currentPath();
    QDir::setCurrent(dir.path());
    struct Case {
        QString argument;
        TArgumentKind kind;
        QString value;
    } cases[] = {
        {"-?", TArgumentKind::Usage, ""},
        {"/?", TArgumentKind::Usage, ""},
        {"--?", TArgumentKind::Usage, ""},
        {"-vMY_LABEL", TArgumentKind::VolumeLabel, "MY_LABEL"},
        {"-VLabel", TArgumentKind::VolumeLabel, "Label"},
        {"-v", TArgumentKind::VolumeLabel, ""},
        {"-dW", TArgumentKind::Drive, "W"},
        {"-DV:", TArgumentKind::Drive, "V"},
        // A drive switch names exactly one letter, or it names none.
        {"-d", TArgumentKind::BadDrive, "-d"},
        {"-dVW", TArgumentKind::BadDrive, "-dVW"},
        {"-dV:W", TArgumentKind::BadDrive, "-dV:W"},
        {"-d1", TArgumentKind::BadDrive, "-d1"},
        {"-dvd", TArgumentKind::BadDrive, "-dvd"},
        // Trailing "-", "/" and "\" are not part of a switch.
        {"-vMY_LABEL/", TArgumentKind::VolumeLabel, "MY_LABEL"},
        {"-vLabel-\\", TArgumentKind::VolumeLabel, "Label"},
        {"-dW\\", TArgumentKind::Drive, "W"},
        {"-?/", TArgumentKind::Usage, ""},
        {"-x", TArgumentKind::Unknown, "-x"},
        {"--help", TArgumentKind::Usage, ""},
        {"-h", TArgumentKind::Usage, ""},
        {"-help", TArgumentKind::Unknown, "-help"},
        // Paths that begin with the switch letters, or with "/", are paths.
        {folder, TArgumentKind::Folder, folder},
        {"dvd", TArgumentKind::Folder, "dvd"},
        {file, TArgumentKind::File, file},
        {"volume.txt", TArgumentKind::File, "volume.txt"},
        {"vanished.txt", TArgumentKind::Missing, "vanished.txt"},
        {"/?x", TArgumentKind::Missing, "/?x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argument.toStdString());
        const TArgument arg = ClassifyArgument(c.argument);
        EXPECT_EQ(arg.kind, c.kind);
        EXPECT_EQ(arg.value, c.value);
    }
    QDir::setCurrent(before);
}
