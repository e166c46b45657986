// The audio list: a compilation of WAVE, MP3, FLAC and Opus files numbered in name order with the exact
// lengths of the audio core, the player moved through its states by double-click, Prev, Next,
// Play and Stop with a sound device and without one, Remove taking the chosen rows, and the
// column widths kept in the settings.

#include "AppTestSupport.h"
#include "FakeAudioOutput.h"
#include "audio/Wave.h"
#include "model/Folder.h"
#include "tests/audio/AudioTestSupport.h"
#include "ui/base/Registry.h"
#include "ui/views/AudioDataView.h"
#include "ui/views/MusicPlayer.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>
#include <fcntl.h>
#include <unistd.h>

namespace vemor {
namespace {

using test::TempDir;
using test::TFakeAudioOutput;

void Add(TFolder& folder, const std::string& path) {
    TFileInfo info;
    info.Name = path.substr(path.rfind('/') + 1);
    info.Size = 1;
    ASSERT_TRUE(folder.AddSourceFile(path, info));
}

// A WAVE file of `frames` stereo frames of silence that takes no room: the samples are a hole.
std::string MakeLongSilence(const TempDir& dir, const std::string& name, std::int64_t frames) {
    const std::string path = dir / name;
    const auto bytes = static_cast<std::uint32_t>(frames * 4);
    const auto header = WaveHeader(2, 44100, 16, bytes);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::write(fd, header.data(), header.size()), static_cast<ssize_t>(header.size()));
    EXPECT_EQ(::ftruncate(fd, static_cast<off_t>(header.size() + bytes)), 0);
    ::close(fd);
    return path;
}

QStringList Column(const QTreeWidget& list, int column) {
    QStringList texts;
    for (int i = 0; i < list.topLevelItemCount(); ++i)
        texts << list.topLevelItem(i)->text(column);
    return texts;
}

struct AudioViewFixture : testing::Test {
    explicit AudioViewFixture(bool device = true) : output(device) {}
    void SetUp() override {
        player = std::make_unique<TMusicPlayerFrame>(nullptr, &output);
        player->ShowMessage = [this](const QString& text) { messages << text; };
        view = std::make_unique<TAudioDataViewFrame>(*player);
        view->resize(500, 300);
        view->show();
        view->LoadState();
    }
    void TearDown() override {
        view.reset();
        player.reset();
    }
    // Three tracks of 2, 1.5 and 1 seconds, added out of name order.
    void AddThreeTracks() {
        Add(folder, test::MakeSweepWave(dir, "charlie.wav", 44100));
        Add(folder, test::MakeMp3(test::MakeSweepWave(dir, "alpha-source.wav", 88200, 1), dir / "alpha.mp3"));
        Add(folder, test::MakeSweepWave(dir, "bravo.wav", 66150, 2));
        view->ShowFolder(&folder);
    }
    QRect RowRect(int row) const { return view->DataView->visualItemRect(view->DataView->topLevelItem(row)); }

    TempDir dir;
    TFolder folder;
    TFakeAudioOutput output;
    QStringList messages;
    std::unique_ptr<TMusicPlayerFrame> player;
    std::unique_ptr<TAudioDataViewFrame> view;
};

TEST_F(AudioViewFixture, TracksNumberedInNameOrderWithExactLengths) {
    Add(folder, test::MakeSweepWave(dir, "delta.wav", 44100 * 4 + 100));
    // 61:40 and 999 ms: whole seconds are shown, never rounded up.
    Add(folder, MakeLongSilence(dir, "bravo.wav", 3700LL * 44100 + 44099));
    Add(folder,
        test::MakeMp3(test::MakeSweepWave(dir, "alpha-source.wav", 5 * 44100 + 2205, 1), dir / "alpha.mp3"));
    const std::string broken = dir / "charlie.mp3";
    test::WriteBytes(broken, std::vector<std::uint8_t>(4000, 0x41));
    Add(folder, broken);
    // 3 s and 48 samples at 96 kHz; an Opus file, 48 kHz inside, of 2.5 s.
    Add(folder, test::MakeSweepWave(dir, "echo.flac", 96000 * 3 + 48, 2, {96000, 2, "-b 24"}));
    Add(folder, test::MakeOpus(test::MakeSweepWave(dir, "opus-source.wav", 120000, 3, {48000, 2}),
                               dir / "foxtrot.opus"));
    folder.Item(0).Duration = -1;
    view->ShowFolder(&folder);

    const QTreeWidget& list = *view->DataView;
    EXPECT_EQ(Column(list, 0), QStringList({"01", "02", "03", "04", "05", "06"}));
    EXPECT_EQ(Column(list, 1), QStringList({"alpha.mp3", "bravo.wav", "charlie.mp3", "delta.wav", "echo.flac",
                                            "foxtrot.opus"}));
    EXPECT_EQ(Column(list, 2), QStringList({"00:05", "61:40", "00:00", "00:04", "00:03", "00:02"}));
    // The lengths in ms the capacity gauge adds up; the MP3's is the samples lame was given.
    EXPECT_EQ(folder.Item(0).Duration, 5050);
    EXPECT_EQ(folder.Item(1).Duration, 3700999);
    EXPECT_EQ(folder.Item(2).Duration, 0);
    EXPECT_EQ(folder.Item(3).Duration, 4002);
    EXPECT_EQ(folder.Item(4).Duration, 3000);
    EXPECT_EQ(folder.Item(5).Duration, 2500) << "the Opus encoder's pre-skip is not counted";
    // The compilation itself is in the list's order, which is the order on the disc.
    for (int i = 0; i < folder.Count(); ++i)
        EXPECT_EQ(QString::fromStdString(folder.Item(i).SourcePath), player->Tracks.at(i));
    EXPECT_EQ(player->Tracks.size(), 6);

    // Measured once: a known length is not measured again, even when the file has gone.
    ::unlink((dir / "delta.wav").c_str());
    folder.Item(1).Duration = 60000;
    view->ShowFolder(&folder);
    EXPECT_EQ(Column(list, 2), QStringList({"00:05", "01:00", "00:00", "00:04", "00:03", "00:02"}));
    // The core's length agrees with sox's count of the samples.
    FILE* soxi = ::popen(("soxi -s '" + (dir / "bravo.wav") + "'").c_str(), "r");
    ASSERT_NE(soxi, nullptr);
    long long frames = 0;
    EXPECT_EQ(std::fscanf(soxi, "%lld", &frames), 1);
    ::pclose(soxi);
    EXPECT_EQ(frames, 3700LL * 44100 + 44099);
}

// A file the burner will refuse is marked when it joins the list, with the reason; the files it
// takes are not.
TEST_F(AudioViewFixture, FilesTheBurnerRefusesAreMarkedWithTheReason) {
    const auto TextFile = [this](const std::string& name) {
        test::WriteBytes(dir / name, std::vector<std::uint8_t>(3000, 'x'));
        return dir / name;
    };
    struct Case {
        const char* name;
        std::string path;
        const char* reason; // "" when the burner takes the file
    };
    const Case cases[] = {
        {"a WAVE file of 5 s", test::MakeSweepWave(dir, "a-good.wav", 5 * 44100), ""},
        {"an MP3 of 5 s", test::MakeMp3(test::MakeSweepWave(dir, "src.wav", 5 * 44100), dir / "b-good.mp3"),
         ""},
        {"a WAVE file of 2 s", test::MakeSweepWave(dir, "c-short.wav", 2 * 44100), "4 seconds"},
        // Converted to CD audio when the disc is prepared.
        {"a WAVE file at 48 kHz", test::MakeSweepWave(dir, "d-48k.wav", 5 * 48000, 0, {48000}), ""},
        {"a mono WAVE file at 22,050 Hz", test::MakeSweepWave(dir, "e-mono.wav", 5 * 22050, 0, {22050, 1}),
         ""},
        {"an MP3 at 48 kHz",
         test::MakeMp3(test::MakeSweepWave(dir, "src48.wav", 5 * 48000, 0, {48000}), dir / "f-48k.mp3"), ""},
        {"a 24-bit FLAC file at 96 kHz",
         test::MakeSweepWave(dir, "g.flac", 5 * 96000, 0, {96000, 2, "-b 24"}), ""},
        {"an Ogg Vorbis file", test::MakeSweepWave(dir, "h.ogg", 5 * 44100), ""},
        {"an AIFF file", test::MakeSweepWave(dir, "i.aiff", 5 * 44100), ""},
        {"a FLAC file of 3.5 s at 96 kHz",
         test::MakeSweepWave(dir, "j-short.flac", 96000 * 7 / 2, 0, {96000}), "4 seconds"},
        {"a WAVE file of six channels", test::MakeSweepWave(dir, "k-surround.wav", 5 * 48000, 0, {48000, 6}),
         "6 channels"},
        {"a FLAC file that is none", TextFile("l-none.flac"), "cannot decode"},
    };
    for (const Case& c : cases)
        Add(folder, c.path);
    view->ShowFolder(&folder);
    const QTreeWidget& list = *view->DataView;
    ASSERT_EQ(list.topLevelItemCount(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < list.topLevelItemCount(); ++i) {
        const Case& c = cases[i]; // the names sort in the table's order
        SCOPED_TRACE(c.name);
        const QTreeWidgetItem& row = *list.topLevelItem(i);
        const QString reason = row.data(1, TAudioDataViewFrame::RefusalRole).toString();
        EXPECT_EQ(reason.isEmpty(), std::string(c.reason).empty()) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QString::fromUtf8(c.reason), Qt::CaseInsensitive))
            << reason.toStdString();
        EXPECT_EQ(row.icon(1).isNull(), reason.isEmpty());
        EXPECT_EQ(row.toolTip(1).contains(reason) && !row.toolTip(1).isEmpty(), !reason.isEmpty());
    }
}

TEST_F(AudioViewFixture, AnEmptyCompilationLeavesThePlayerIdle) {
    for (TFolder* shown : {&folder, static_cast<TFolder*>(nullptr)}) {
        view->ShowFolder(shown);
        EXPECT_EQ(view->DataView->topLevelItemCount(), 0);
        EXPECT_TRUE(player->Tracks.isEmpty());
        EXPECT_EQ(player->lbElapsed->text(), " 00:00 ");
        EXPECT_EQ(player->lbEstimated->text(), " 00:00 ");
        EXPECT_FALSE(player->miPlay->isEnabled());
        EXPECT_FALSE(player->miPrev->isEnabled());
        EXPECT_FALSE(player->miNext->isEnabled());
        EXPECT_EQ(view->SelectedIndex(), -1);
    }
}

// What a step of the user leaves: the row selected, the file open and how, and the buttons.
struct Expected {
    int row;  // selected and current
    int file; // the track the player has (or had) open
    TMPModes mode;
    bool stopMode;
    bool prev, next;
};

struct Step {
    const char* what;
    std::function<void(AudioViewFixture&)> act;
    Expected withDevice;
    Expected withoutDevice;
};

const TMPModes Playing = TMPModes::mpPlaying, Stopped = TMPModes::mpStopped, Closed = TMPModes::mpNotReady,
               Paused = TMPModes::mpPaused;

const std::vector<Step>& Steps() {
    static const std::vector<Step> steps = {
        {"shown",
         [](AudioViewFixture&) {},
         {0, 0, Stopped, true, false, true},
         {0, 0, Stopped, true, false, true}},
        {"double-click on the third row",
         [](AudioViewFixture& f) {
             QTest::mouseClick(f.view->DataView->viewport(), Qt::LeftButton, {}, f.RowRect(2).center());
             QTest::mouseDClick(f.view->DataView->viewport(), Qt::LeftButton, {}, f.RowRect(2).center());
         },
         {2, 2, Playing, false, true, false},
         {2, 2, Stopped, false, true, false}},
        {"Prev",
         [](AudioViewFixture& f) { f.player->miPrev->trigger(); },
         {1, 1, Playing, false, true, true},
         {1, 1, Stopped, false, true, true}},
        {"Play pauses",
         [](AudioViewFixture& f) { f.player->miPlay->trigger(); },
         {1, 1, Paused, false, true, true},
         {1, 1, Stopped, false, true, true}},
        {"Prev to the first",
         [](AudioViewFixture& f) { f.player->miPrev->trigger(); },
         {0, 0, Playing, false, false, true},
         {0, 0, Stopped, false, false, true}},
        {"Stop",
         [](AudioViewFixture& f) { f.player->miStop->trigger(); },
         {0, 0, Closed, true, false, true},
         {0, 0, Closed, true, false, true}},
        {"Next in stop mode opens without playing",
         [](AudioViewFixture& f) { f.player->miNext->trigger(); },
         {1, 1, Stopped, true, true, true},
         {1, 1, Stopped, true, true, true}},
        {"a click makes the row current and leaves the file open",
         [](AudioViewFixture& f) {
             QTest::mouseClick(f.view->DataView->viewport(), Qt::LeftButton, {}, f.RowRect(2).center());
         },
         {2, 1, Stopped, true, true, false},
         {2, 1, Stopped, true, true, false}},
        {"Stop again plays the current row",
         [](AudioViewFixture& f) { f.player->miStop->trigger(); },
         {2, 2, Playing, false, true, false},
         {2, 2, Stopped, false, true, false}},
        {"the list shown again stops",
         [](AudioViewFixture& f) { f.view->ShowFolder(&f.folder); },
         {2, 2, Stopped, true, true, false},
         {2, 2, Stopped, true, true, false}},
    };
    return steps;
}

class PlayerStatesTest : public AudioViewFixture, public testing::WithParamInterface<bool> {
public:
    PlayerStatesTest() : AudioViewFixture(GetParam()) {}
};

TEST_P(PlayerStatesTest, DoubleClickPrevNextPlayAndStop) {
    const bool device = GetParam();
    AddThreeTracks();
    ASSERT_EQ(Column(*view->DataView, 1), QStringList({"alpha.mp3", "bravo.wav", "charlie.wav"}));
    for (const Step& step : Steps()) {
        SCOPED_TRACE(step.what);
        step.act(*this);
        const Expected& e = device ? step.withDevice : step.withoutDevice;
        EXPECT_EQ(view->SelectedIndex(), e.row);
        EXPECT_EQ(player->CurrentIndex, e.row);
        EXPECT_EQ(player->Media->Mode(), e.mode);
        EXPECT_EQ(player->Media->FileName, player->Tracks.at(e.file));
        EXPECT_EQ(player->miStop->isChecked(), e.stopMode);
        EXPECT_EQ(player->miPrev->isEnabled(), e.prev);
        EXPECT_EQ(player->miNext->isEnabled(), e.next);
        EXPECT_EQ(player->miPlay->isEnabled(), device && e.mode != Closed);
        EXPECT_EQ(player->PlayImage(), e.mode == Playing ? 1 : 0);
        EXPECT_EQ(view->DataView->selectedItems().size(), 1);
    }
    EXPECT_TRUE(messages.isEmpty()) << messages.join('\n').toStdString();
}

INSTANTIATE_TEST_SUITE_P(Devices, PlayerStatesTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "WithDevice" : "WithoutDevice"; });

TEST_F(AudioViewFixture, RemoveTakesTheChosenRows) {
    for (const char* name : {"a.wav", "b.wav", "c.wav", "d.wav"})
        Add(folder, test::MakeSweepWave(dir, name, 4410));
    view->ShowFolder(&folder);
    QTest::mouseClick(view->DataView->viewport(), Qt::LeftButton, {}, RowRect(1).center());
    QTest::mouseClick(view->DataView->viewport(), Qt::LeftButton, Qt::ControlModifier, RowRect(3).center());
    QStringList names;
    view->GetSelectedNames(names);
    EXPECT_EQ(names, QStringList({"b.wav", "d.wav"}));
    view->RemoveSelected(folder);
    ASSERT_EQ(folder.Count(), 2);
    EXPECT_EQ(folder.Item(0).Name, "a.wav");
    EXPECT_EQ(folder.Item(1).Name, "c.wav");
}

TEST_F(AudioViewFixture, ColumnWidthsLiveInTheSettings) {
    QFile::remove(TxRegistry::FileName());
    TAudioDataViewFrame fresh(*player);
    fresh.LoadState();
    QTreeWidget& list = *fresh.DataView;
    EXPECT_EQ(list.columnWidth(0), 40);
    EXPECT_EQ(list.columnWidth(1), 240);
    EXPECT_EQ(list.columnWidth(2), 80);
    list.setColumnWidth(0, 55);
    list.setColumnWidth(1, 199);
    list.setColumnWidth(2, 91);
    fresh.SaveState();
    {
        TxRegistry registry;
        ASSERT_TRUE(registry.OpenKey("Dravelin\\Vemor", false));
        EXPECT_EQ(registry.ReadInteger("AudioData.Track.Width"), 55);
        EXPECT_EQ(registry.ReadInteger("AudioData.Title.Width"), 199);
        EXPECT_EQ(registry.ReadInteger("AudioData.Duration.Width"), 91);
    }
    TAudioDataViewFrame again(*player);
    again.LoadState();
    EXPECT_EQ(again.DataView->columnWidth(0), 55);
    EXPECT_EQ(again.DataView->columnWidth(1), 199);
    EXPECT_EQ(again.DataView->columnWidth(2), 91);
}

// The CD-TEXT columns: each track's title and performer from its tags (the file name without a
// title tag), read once; edited in place (a click on the selected row's cell, or F2), the text
// goes into the compilation entry and stays when the list is shown again.
TEST_F(AudioViewFixture, CdTextTitlesComeFromTheTagsAndAreEditedInPlace) {
    ASSERT_TRUE(test::Installed("lame"));
    const std::string wave = test::MakeSweepWave(dir, "tagged-source.wav", 44100);
    ASSERT_EQ(test::Shell("lame --quiet --tt 'Morning Song' --ta 'Ann Example' '" + wave + "' '" +
                          (dir / "a-tagged.mp3") + "'"),
              0);
    Add(folder, dir / "a-tagged.mp3");
    Add(folder, test::MakeSweepWave(dir, "b-untagged.wav", 44100, 1));
    view->ShowFolder(&folder);
    QTreeWidget& list = *view->DataView;
    EXPECT_EQ(list.headerItem()->text(3), QStringLiteral("CD-TEXT Title"));
    EXPECT_EQ(list.headerItem()->text(4), QStringLiteral("Performer"));
    EXPECT_EQ(Column(list, 3), QStringList({"Morning Song", "b-untagged"}));
    EXPECT_EQ(Column(list, 4), QStringList({"Ann Example", ""}));

    // A click selects the row, a second click on the title cell edits it.
    QTreeWidgetItem* second = list.topLevelItem(1);
    const QPoint cell = list.visualItemRect(second).topLeft() + QPoint(list.columnViewportPosition(3) + 5, 5);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell);
    auto* editor = list.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "the second click opens the editor";
    editor->setText(QString::fromUtf8("Evening \xC3\xA9tude"));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the view commits the edit through its event queue
    EXPECT_EQ(folder.Item(1).Title, "Evening \xC3\xA9tude");
    // F2 edits the performer of the current row when the performer column is current.
    QCoreApplication::processEvents(); // the closed editor goes
    ASSERT_EQ(list.viewport()->findChild<QLineEdit*>(), nullptr);
    list.setCurrentItem(list.topLevelItem(0), 4);
    list.setFocus();
    QTest::keyClick(&list, Qt::Key_F2);
    editor = list.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr) << "F2 opens the editor";
    editor->setText(QStringLiteral("  The Band "));
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the view commits the edit through its event queue
    EXPECT_EQ(folder.Item(0).Performer, "The Band") << "trimmed";

    // Shown again, the edits stand and the tags are not read again.
    ::unlink((dir / "a-tagged.mp3").c_str());
    view->ShowFolder(&folder);
    EXPECT_EQ(Column(list, 3), QStringList({"Morning Song", "Evening \xC3\xA9tude"}));
    EXPECT_EQ(Column(list, 4), QStringList({"The Band", ""}));
    EXPECT_EQ(folder.Item(0).Title, "Morning Song");
}

TEST_F(AudioViewFixture, DroppedFilesGoToTheMainWindow) {
    QSignalSpy dropped(view.get(), &TDataViewFrame::FilesDropped);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile("/music/a.mp3"), QUrl("https://example.org/b.mp3"),
                  QUrl::fromLocalFile("/music/c.wav")});
    QWidget* target = view->DataView->viewport();
    const QPoint at = target->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(target, &drop);
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toStringList(), QStringList({"/music/a.mp3", "/music/c.wav"}));
}

TEST(AudioLengthCliTest, PrintsTheLengthsTheListShows) {
    TempDir dir;
    const std::string wave = test::MakeSweepWave(dir, "song.wav", 3 * 44100 + 4410);
    const std::string command =
        std::string(std::getenv("VEMOR_BIN_DIR")) + "/vemor-cli audio-length '" + wave + "'";
    FILE* out = ::popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, out), nullptr);
    EXPECT_EQ(::pclose(out), 0);
    EXPECT_EQ(std::string(line), wave + "\t3100 ms\t00:03\n");
}

} // namespace
} // namespace vemor
