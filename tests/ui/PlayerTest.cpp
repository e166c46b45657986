// The music player: its display at creation, the states Play, Stop and the position bar move it
// through with a sound device and without one, the samples it hands the device compared with sox's
// reading of the file, and a file it cannot open reported once.

#include "AppTestSupport.h"
#include "FakeAudioOutput.h"
#include "tests/audio/AudioTestSupport.h"
#include "ui/views/MusicPlayer.h"
#include "ui/widgets/GradientGauge.h"
#include "ui/widgets/SCLED.h"

#include <QAction>
#include <QAudioDevice>
#include <QLabel>
#include <QMainWindow>
#include <QMediaDevices>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

namespace vemor {
namespace {

using test::TempDir;
using test::TFakeAudioOutput;

// 3.5 s of stereo CD audio and a second file, so that Next has somewhere to go.
struct PlayerFixture : testing::Test {
    void SetUp() override {
        song = test::MakeSweepWave(dir, "song.wav", 154350);
        other = test::MakeSweepWave(dir, "other.wav", 44100, 1);
    }
    TempDir dir;
    std::string song, other;
};

TEST(PlayerDisplayTest, CreationShowsTheTitleAndLeavesEverythingOff) {
    TFakeAudioOutput output(true);
    TMusicPlayerFrame player(nullptr, &output);
    EXPECT_EQ(player.Led->Text(), "Music Player");
    EXPECT_TRUE(player.Led->Scrolling());
    EXPECT_EQ(player.Led->Columns(), 393);
    EXPECT_EQ(player.Led->Rows(), 13);
    EXPECT_FALSE(player.miList->isVisible());
    EXPECT_EQ(player.Timer->interval(), 450);
    EXPECT_EQ(player.Panel1->size(), QSize(393, 29));
    EXPECT_EQ(player.Toolbar()->iconSize(), QSize(24, 24));
    // An empty player: nothing to play, nowhere to go, both times zero.
    EXPECT_FALSE(player.miPlay->isEnabled());
    EXPECT_FALSE(player.miPrev->isEnabled());
    EXPECT_FALSE(player.miNext->isEnabled());
    EXPECT_FALSE(player.ggProgress->isEnabled());
    EXPECT_EQ(player.lbElapsed->text(), " 00:00 ");
    EXPECT_EQ(player.lbEstimated->text(), " 00:00 ");
}

// The scroll moves the text out on the left, in again from the right after the blank gap, and
// stands still where it started. A narrow display keeps the period short.
TEST(PlayerDisplayTest, TheLedLineScrollsOnceAround) {
    TSCLED led;
    led.resize(40, 13);
    led.SetText("ab");
    const QImage still = led.Matrix();
    ASSERT_EQ(still.size(), QSize(40, 13));
    QImage dark(still.size(), still.format());
    dark.fill(0);
    ASSERT_NE(still, dark) << "the text lights no LED";
    led.ScrollOnce();
    QList<int> offsets;
    bool moved = false;
    while (led.Scrolling()) {
        const int before = led.ScrollOffset();
        ASSERT_TRUE(QTest::qWaitFor([&] { return led.ScrollOffset() != before || !led.Scrolling(); }, 1000));
        offsets << led.ScrollOffset();
        moved = moved || led.Matrix() != still;
    }
    EXPECT_TRUE(moved);
    // One column a step, around a period of 40 + 50 columns, back to the start.
    ASSERT_FALSE(offsets.isEmpty());
    EXPECT_EQ(offsets.back(), 0);
    EXPECT_LE(offsets.size(), 90);
    for (int i = 0; i + 1 < offsets.size() - 1; ++i)
        EXPECT_GT(offsets[i + 1], offsets[i]);
    EXPECT_EQ(led.Matrix(), still);
}

TEST_F(PlayerFixture, PlayPauseStopAndTheEndOfTheFile) {
    TFakeAudioOutput output(true);
    TMusicPlayerFrame player(nullptr, &output);
    player.Tracks = {QString::fromStdString(song), QString::fromStdString(other)};
    player.StopPlayer();
    ASSERT_TRUE(player.miStop->isChecked());
    player.PlayTrack(0);
    // Stop mode opens without playing.
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.Led->Text(), "song");
    EXPECT_EQ(player.Media->Length(), 3500);
    EXPECT_TRUE(player.miPlay->isEnabled());
    EXPECT_FALSE(player.miPrev->isEnabled());
    EXPECT_TRUE(player.miNext->isEnabled());
    EXPECT_EQ(output.Starts, 0);

    // Play in stop mode leaves stop mode and plays.
    player.miPlay->trigger();
    EXPECT_FALSE(player.miStop->isChecked());
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(player.PlayImage(), 1);
    EXPECT_EQ(output.Starts, 1);
    QByteArray played = output.Advance(1000);
    player.TimerTimer();
    EXPECT_EQ(player.lbElapsed->text(), " 00:01 ");
    EXPECT_EQ(player.lbEstimated->text(), " 00:02");
    EXPECT_EQ(player.ggProgress->Value(), 29); // 1000 / 3500 of 100, rounded

    player.miPlay->trigger();
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpPaused);
    EXPECT_EQ(player.PlayImage(), 0);
    EXPECT_TRUE(output.Suspended);
    player.miPlay->trigger();
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpPlaying);

    // To the end: every sample of the file, as sox reads it, and the player stops by itself.
    played += output.Advance(10000);
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.PlayImage(), 0);
    EXPECT_EQ(player.lbElapsed->text(), " 00:03 ");
    EXPECT_EQ(player.lbEstimated->text(), " 00:00");
    EXPECT_EQ(player.ggProgress->Value(), 100);
    const auto sox = test::SoxSamples(song, dir / "song.raw");
    ASSERT_EQ(static_cast<std::size_t>(played.size()), sox.size() * 2);
    EXPECT_EQ(std::memcmp(played.constData(), sox.data(), sox.size() * 2), 0);

    // Play again starts over; Stop closes the file and turns stop mode on.
    player.miPlay->trigger();
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(player.Media->Position(), 0);
    player.miStop->trigger();
    EXPECT_TRUE(player.miStop->isChecked());
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpNotReady);
    EXPECT_FALSE(player.miPlay->isEnabled());
    EXPECT_FALSE(player.ggProgress->isEnabled());
    EXPECT_EQ(player.lbElapsed->text(), " 00:00 ");
    // Stop again leaves stop mode and plays the current track from its start.
    player.miStop->trigger();
    EXPECT_FALSE(player.miStop->isChecked());
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(player.Media->FileName, QString::fromStdString(song));
}

TEST_F(PlayerFixture, DraggingThePositionBarPlaysFromThere) {
    TFakeAudioOutput output(true);
    // Docked as the main window docks it; the player takes its toolbar along when it goes.
    QMainWindow window;
    TMusicPlayerFrame player(nullptr, &output);
    player.Tracks = {QString::fromStdString(song)};
    window.addToolBar(player.Toolbar());
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    QCoreApplication::processEvents(); // the toolbar's layout gives the bar its width
    player.PlayTrack(0);
    ASSERT_EQ(player.Media->Mode(), TMPModes::mpPlaying);
    output.Advance(500);
    TGradientGauge& bar = *player.ggProgress;
    // A press about the middle of the bar: that share of 3.5 s.
    int x = 0;
    while (bar.ValueAt(x) < 50)
        ++x;
    const int value = bar.ValueAt(x);
    ASSERT_LT(value, 60) << "the bar is " << bar.width() << " pixels wide";
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(x, bar.height() / 2));
    EXPECT_EQ(bar.Value(), value);
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(output.Starts, 2);
    const qint64 position = std::llround(3500.0 * value / 100);
    EXPECT_EQ(player.Media->Position(), position);
    const QByteArray played = output.Advance(100);
    const auto sox = test::SoxSamples(song, dir / "song.raw");
    const std::size_t from = static_cast<std::size_t>(position * 44100 / 1000 * 2); // samples, both channels
    ASSERT_EQ(played.size(), 4410 * 4);
    EXPECT_EQ(std::memcmp(played.constData(), sox.data() + from, played.size()), 0);

    // Paused, the bar moves but the place does not.
    player.miPlay->trigger();
    ASSERT_EQ(player.Media->Mode(), TMPModes::mpPaused);
    QTest::mouseClick(&bar, Qt::LeftButton, {}, QPoint(1, bar.height() / 2));
    EXPECT_EQ(player.Media->Position(), position + 100);
    EXPECT_EQ(output.Starts, 2);
}

TEST_F(PlayerFixture, WithoutADeviceFilesOpenAndPlayWaitsForOne) {
    TFakeAudioOutput output(false);
    TMusicPlayerFrame player(nullptr, &output);
    EXPECT_EQ(player.Led->Text(), "Music Player - no sound output device");
    player.Tracks = {QString::fromStdString(song), QString::fromStdString(other)};
    int messages = 0;
    player.ShowMessage = [&](const QString&) { ++messages; };
    player.PlayTrack(0);
    // Open, measured, stopped at the start; Play off and the line says why; no dialog.
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.Media->Length(), 3500);
    EXPECT_EQ(player.Media->Position(), 0);
    EXPECT_FALSE(player.miPlay->isEnabled());
    EXPECT_TRUE(player.ggProgress->isEnabled());
    EXPECT_TRUE(player.miNext->isEnabled());
    EXPECT_EQ(player.Led->Text(), "song - no sound output device");
    EXPECT_EQ(messages, 0);
    EXPECT_EQ(output.Starts, 0);

    // A device appears: Play comes on and plays.
    output.SetAvailable(true);
    EXPECT_EQ(player.Led->Text(), "song");
    ASSERT_TRUE(player.miPlay->isEnabled());
    player.miPlay->trigger();
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpPlaying);
    EXPECT_EQ(output.Starts, 1);
    // And goes away again.
    output.SetAvailable(false);
    EXPECT_FALSE(player.miPlay->isEnabled());
}

// FLAC, Ogg Vorbis and AIFF play at their own rate and channel count, every 16-bit sample as sox
// reads it. Where the player makes 16 bits of more (24-bit samples, Vorbis's floats) it may round
// otherwise than sox, by one step at most.
TEST_F(PlayerFixture, OtherFormatsPlayAsSoxDecodesThem) {
    struct Case {
        const char* name;
        test::WaveFormat format;
        long frames;
    };
    const Case cases[] = {
        {"flac48.flac", {48000, 2}, 48000 + 77},
        {"mono.aiff", {22050, 1}, 22050 * 2 + 5},
        {"vorbis.ogg", {44100, 2}, 44100 + 3},
        {"deep.flac", {96000, 2, "-b 24"}, 96000 / 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = test::MakeSweepWave(dir, c.name, c.frames, 4, c.format);
        TFakeAudioOutput output(true);
        TMusicPlayerFrame player(nullptr, &output);
        player.Tracks = {QString::fromStdString(file)};
        player.PlayTrack(0);
        ASSERT_EQ(player.Media->Mode(), TMPModes::mpPlaying);
        EXPECT_EQ(output.Rate, c.format.rate);
        EXPECT_EQ(output.Channels, c.format.channels);
        EXPECT_EQ(player.Media->Length(), c.frames * 1000 / c.format.rate);
        const QByteArray played = output.Advance(100000);
        EXPECT_EQ(player.Media->Mode(), TMPModes::mpStopped);
        const bool deep = c.format.output != "-b 16";
        // sox without its dither, which it would add to 24-bit samples made 16-bit.
        ASSERT_EQ(test::Shell("sox " + std::string(deep ? "-D " : "") + "'" + file +
                              "' -t raw -e signed-integer -b 16 '" + (dir / "sox.raw") + "'"),
                  0);
        const auto sox = test::ToSamples(test::ReadBytes(dir / "sox.raw"));
        ASSERT_EQ(static_cast<std::size_t>(played.size()), sox.size() * 2);
        if (!deep && std::string(c.name) != "vorbis.ogg") {
            EXPECT_EQ(std::memcmp(played.constData(), sox.data(), sox.size() * 2), 0);
        } else {
            int worst = 0;
            for (std::size_t i = 0; i < sox.size(); ++i) {
                std::int16_t sample = 0;
                std::memcpy(&sample, played.constData() + 2 * i, 2);
                worst = std::max(worst, std::abs(sample - sox[i]));
            }
            EXPECT_LE(worst, 1);
        }
    }
}

// The desktop's own output: this machine may have a device or not; the player says which.
TEST_F(PlayerFixture, TheDefaultOutputOfThisMachine) {
    TMusicPlayerFrame player;
    player.Tracks = {QString::fromStdString(song)};
    player.StopPlayer();
    player.PlayTrack(0);
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpStopped);
    EXPECT_EQ(player.Media->Length(), 3500);
    const bool device = !QMediaDevices::defaultAudioOutput().isNull();
    EXPECT_EQ(player.miPlay->isEnabled(), device);
    EXPECT_EQ(player.Led->Text().contains("no sound output device"), !device);
}

TEST_F(PlayerFixture, AFileThatCannotBeOpenedIsReportedOnce) {
    const std::string broken = dir / "broken.mp3";
    test::WriteBytes(broken, std::vector<std::uint8_t>(5000, 0x55));
    TFakeAudioOutput output(true);
    TMusicPlayerFrame player(nullptr, &output);
    player.Tracks = {QString::fromStdString(broken), QString::fromStdString(song),
                     QString::fromStdString(dir / "missing.wav")};
    QStringList messages;
    player.ShowMessage = [&](const QString& text) { messages << text; };
    player.PlayTrack(0);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_TRUE(messages[0].startsWith("cannot")) << messages[0].toStdString();
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpNotReady);
    EXPECT_FALSE(player.miPlay->isEnabled());
    EXPECT_TRUE(player.Led->Text().startsWith("broken: cannot")) << player.Led->Text().toStdString();

    // The timer runs on; the message is not repeated, nor when the list opens the file again.
    QSignalSpy ticks(player.Timer, &QTimer::timeout);
    ASSERT_TRUE(QTest::qWaitFor([&] { return ticks.count() >= 3; }, 5000));
    player.PlayTrack(0);
    EXPECT_EQ(messages.size(), 1);

    // Another file plays; a missing file has its own message.
    player.PlayTrack(1);
    EXPECT_EQ(player.Media->Mode(), TMPModes::mpPlaying);
    player.PlayTrack(2);
    ASSERT_EQ(messages.size(), 2) << messages.join("|").toStdString();
    EXPECT_TRUE(messages[1].contains("No such file")) << messages[1].toStdString();
}

} // namespace
} // namespace vemor
