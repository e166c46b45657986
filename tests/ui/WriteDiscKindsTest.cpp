// Audio and photo discs from the windows: the write window prepares the audio files and gives
// tracks equal to their sources sample for sample; a photo disc carries its albums, the viewer and
// the database the viewer lists them from.

#include "WriteUiFixture.h"
#include "audio/WorkFolder.h"
#include "photo/AlbumCatalog.h"
#include "photo/AlbumDatabase.h"
#include "photo/PhotoDisc.h"
#include "ui/write/PrepareThumbForm.h"
#include "ui/write/WriteCD.h"

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace vemor;
using namespace vemor::test;

namespace {

std::vector<std::int16_t> Samples(const std::string& file, const std::string& raw) {
    const Output o = Shell("sox " + Q(file) + " -t raw -e signed-integer -b 16 " + Q(raw));
    EXPECT_EQ(o.status, 0) << o.text;
    const std::string bytes = ReadFile(raw);
    std::vector<std::int16_t> s(bytes.size() / 2);
    std::memcpy(s.data(), bytes.data(), s.size() * 2);
    return s;
}

// A named pipe a job reads as a source file: the job waits in it until the test lets bytes
// through and closes it, which holds the job at a known point of its preparation.
class HeldPipe {
public:
    explicit HeldPipe(std::string path) : path_(std::move(path)) {}
    ~HeldPipe() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;

    // True once the job has opened the pipe and waits for its bytes: a writer that does not wait
    // can open a pipe only while a reader has it open.
    bool ReaderWaits() {
        if (fd_ < 0)
            fd_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
        return fd_ >= 0;
    }
    // Lets `bytes` through and ends the file.
    void Release(const std::string& bytes) {
        ASSERT_GE(fd_, 0);
        ::fcntl(fd_, F_SETFL, 0);
        ASSERT_EQ(::write(fd_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd_);
        fd_ = -1;
    }

private:
    std::string path_;
    int fd_ = -1;
};

class DiscKinds : public WriteUiFixture {
public:
    std::string SweepWave(const std::string& name, long frames, int seed) {
        const std::string path = dir / ("src/" + name);
        fs::create_directories(dir / "src");
        const Output o =
            Shell("sox -r 44100 -c 2 -n -b 16 " + Q(path) + " synth " + std::to_string(frames) + "s sine " +
                  std::to_string(200 + 50 * seed) + "-" + std::to_string(3000 + 400 * seed) + " vol 0.6");
        EXPECT_EQ(o.status, 0) << o.text;
        return path;
    }
    // A source's samples as the disc holds them: the last frame filled up with silence.
    std::vector<std::int16_t> OnDisc(const std::string& wave) {
        auto s = Samples(wave, dir / "s.raw");
        s.resize((s.size() + 1175) / 1176 * 1176, 0);
        return s;
    }
    std::vector<std::vector<std::int16_t>> ExportedTracks() {
        const std::string out = dir / "tracks";
        fs::remove_all(out);
        const Output o = Shell(Q(bin + "/vemor-vdisc") + " export-audio vdrive0 " + Q(out));
        EXPECT_EQ(o.status, 0) << o.text;
        std::vector<std::vector<std::int16_t>> tracks;
        for (int n = 1; fs::exists(out + "/track0" + std::to_string(n) + ".wav"); ++n)
            tracks.push_back(Samples(out + "/track0" + std::to_string(n) + ".wav", dir / "t.raw"));
        return tracks;
    }
    void AddSource(const std::string& path) {
        const auto rec = FindFile(path);
        ASSERT_TRUE(rec.has_value()) << path;
        root.AddSourceFile(path, *rec);
    }
    // An album folder of `count` pictures, added to the compilation.
    void AddAlbum(const std::string& name, int count, int size) {
        for (int i = 0; i < count; ++i) {
            QImage picture(size, size * 3 / 4, QImage::Format_RGB32);
            picture.fill(QColor(40 * i % 255, 90, 200));
            ASSERT_TRUE(picture.save(
                QString::fromStdString(dir.mkdir("src/" + name) + "/p" + std::to_string(i) + ".png")));
        }
        AddFolder(name);
    }
};

TEST_F(DiscKinds, AudioCdTracksEqualTheirSourcesSampleForSample) {
    for (const char* tool : {"sox", "lame"})
        ASSERT_TRUE(Installed(tool));
    Open(vd::MediumKind::CDR);
    const std::string first = SweepWave("first.wav", 179400, 1);
    const std::string second = SweepWave("second.wav", 220500, 2);
    const std::string songSource = SweepWave("song-source.wav", 229388, 3);
    const std::string mp3 = dir / "src/song.mp3";
    ASSERT_EQ(Shell("lame --quiet -b 192 " + Q(songSource) + " " + Q(mp3)).status, 0);
    AddSource(first);
    AddSource(second);
    AddSource(mp3);
    dm->Mode = dmAudio;
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    const auto tracks = ExportedTracks();
    ASSERT_EQ(tracks.size(), 3u);
    EXPECT_TRUE(tracks[0] == OnDisc(first));
    EXPECT_TRUE(tracks[1] == OnDisc(second));
    EXPECT_EQ(tracks[2].size(), OnDisc(songSource).size())
        << "the MP3 decodes gapless to its source's length";
    const TFolderResult work = WorkFolder();
    EXPECT_TRUE(!fs::exists(work.path) || fs::is_empty(work.path)) << "the prepared files are removed";
}

// An audio CD from the window with CD-TEXT: the list's titles reach the disc (read back from the
// exported cue); a drive that cannot write CD-TEXT burns without it and the window says so.
TEST_F(DiscKinds, AudioCdTextFromTheWindowOrANoteWhenTheDriveCannot) {
    ASSERT_TRUE(Installed("sox"));
    const std::string song = SweepWave("song.wav", 5 * 44100, 1);
    for (const bool writes : {true, false}) {
        SCOPED_TRACE(writes ? "a drive that writes CD-TEXT" : "a drive without CD-TEXT");
        vd::DriveConfig drive = QuickDrive();
        drive.cdText = writes;
        Close();
        Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {drive});
        Attach();
        AddSource(song); // the texts as the list has them after the user typed a title
        root.Item(0).Title = "A Title Typed In";
        root.Item(0).Performer = "Someone";
        root.Item(0).TagsRead = true;
        dm->Mode = dmAudio;
        dm->WriteCdText = true;
        dm->Cue.WriteMethod = wmSAO;
        dm->zel.IdVolume = "MY_LABEL";
        std::string note;
        if (!writes)
            AnswerPlainMessage(note);
        std::string failure;
        ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
        ASSERT_EQ(ExportedTracks().size(), 1u);
        std::ifstream in(dir / "tracks/disc.cue");
        const std::string cue((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (writes) {
            EXPECT_NE(cue.find("TITLE \"MY_LABEL\"\nPERFORMER \"Someone\"\n"), std::string::npos) << cue;
            EXPECT_NE(cue.find("    TITLE \"A Title Typed In\"\n    PERFORMER \"Someone\"\n"),
                      std::string::npos)
                << cue;
        } else {
            EXPECT_EQ(cue.find("TITLE"), std::string::npos) << cue;
            EXPECT_EQ(note, "The drive cannot write CD-TEXT; this disc is written without it");
        }
    }
    dm->Cue.WriteMethod = wmTAO;
    dm->WriteCdText = false;
}

// An audio write shows its progress as a data write does: the bar fills from empty, the bytes
// written and the remaining time are shown.
TEST_F(DiscKinds, AudioWriteShowsItsRealProgress) {
    ASSERT_TRUE(Installed("sox"));
    vd::FaultConfig faults;
    faults.holdWriteLba = 600;
    faults.holdReleaseFile = dir / "release";
    Open(vd::MediumKind::CDR, faults);
    AddSource(SweepWave("long.wav", 20 * 44100, 1));
    dm->Mode = dmAudio;
    int value = -1, maximum = -1;
    QString size;
    bool timeShown = false;
    When([this] { return fs::exists(dir / "release.held"); },
         [&, this] {
             QWidget* w = TopLevel(QStringLiteral("WriteCDForm"));
             auto* bar = Child<QProgressBar>(w, "Bar");
             auto* lbSize = Child<QLabel>(w, "lbSize");
             // The window's next ticks catch up with the held write.
             const bool caughtUp = QTest::qWaitFor([bar, lbSize] {
                 return bar->value() > 0 && lbSize->text().startsWith(QStringLiteral("Bytes written: "));
             });
             EXPECT_TRUE(caughtUp);
             value = bar->value();
             maximum = bar->maximum();
             size = lbSize->text();
             timeShown = Child<QLabel>(w, "lbTime")->isVisible();
             dir.write("release", "");
         });
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    EXPECT_GT(value, 0);
    EXPECT_LT(value, maximum) << "held within the track, the bar is not full";
    EXPECT_GT(maximum, 3000) << "kilobytes of audio";
    // What the burner sends: the samples and the track's pregap.
    const std::int64_t total = dm->Cue.TotalBytes();
    EXPECT_GT(total, 20 * 44100 * 4);
    EXPECT_TRUE(size.endsWith(QString::fromStdString(" / " + MegaBytesText(total / 2048 * 2048) + " MB")))
        << size.toStdString();
    EXPECT_FALSE(size.startsWith(QStringLiteral("Bytes written: 0.00 /"))) << size.toStdString();
    EXPECT_TRUE(timeShown);
}

// Discs an audio CD cannot go onto: the reason is shown before anything is prepared or written,
// and no write window opens.
TEST_F(DiscKinds, AudioOnADiscThatTakesNoTracksShowsTheMessageAndOpensNoWindow) {
    struct Case {
        const char* name;
        std::optional<vd::Medium> disc; // none: the drive is empty
        const char* message;
    };
    const Case cases[] = {
        {"a closed CD-R", ClosedDisc(vd::MediumKind::CDR), "Please, insert a blank disc"},
        {"a pressed CD-ROM", vd::Medium::Blank(vd::MediumKind::CDROM, 1000),
         "the disc is a CD-ROM: an audio CD can only be written on a CD-R or a CD-RW"},
        {"no disc", std::nullopt, "there is no disc in the drive"},
    };
    const std::string wave = SweepWave("first.wav", 179400, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Close();
        Place(c.disc.value_or(vd::Medium::Blank(vd::MediumKind::CDR, 0)), {QuickDrive()});
        if (!c.disc)
            vd::DiscStore(dir / "vd/vdrive0").Remove();
        Attach();
        AddSource(wave);
        dm->Mode = dmAudio;
        std::string message;
        bool windowShown = false;
        AnswerPlainMessage(message, windowShown);
        std::string failure;
        EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
        EXPECT_EQ(message, c.message);
        EXPECT_EQ(failure, c.message);
        EXPECT_FALSE(windowShown);
        if (c.disc) {
            EXPECT_EQ(Disc().tracks.size(), c.disc->tracks.size()) << "nothing was written";
        }
        const TFolderResult work = WorkFolder();
        EXPECT_TRUE(!fs::exists(work.path) || fs::is_empty(work.path)) << "nothing was prepared";
    }
}

TEST_F(DiscKinds, PhotoDiscCarriesItsAlbumsAndTheViewerListsThem) {
    ASSERT_TRUE(Installed("xorriso"));
    ASSERT_TRUE(fs::exists(bin + "/" + ViewerFileName)) << "the viewer is built into the program folder";
    Open(vd::MediumKind::CDR);
    AddAlbum("Holiday", 3, 64);
    AddAlbum("Garden", 2, 48);
    dm->Mode = dmPhoto;
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    const auto files = ReadBackWithXorriso("photo");
    EXPECT_EQ(files.count("Holiday/p0.png") + files.count("Holiday/p2.png") + files.count("Garden/p1.png"),
              3u);
    ASSERT_EQ(files.count(ViewerFileName), 1u);
    EXPECT_EQ(files.count(AutorunFileName), 1u);
    const auto albums = AlbumsOfTheViewer("photo");
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[0].name, "Holiday");
    EXPECT_EQ(albums[0].pictures, 3);
    EXPECT_EQ(albums[1].name, "Garden");
    EXPECT_EQ(albums[1].pictures, 2);
}

// Cancel while the photo disc is prepared: asked nothing, since nothing was written; the
// preparation stops, no burn starts, and the window stays until it is closed. The job is held
// inside its preparation by the viewer it copies, which the test hands over through a named pipe.
TEST_F(DiscKinds, CancelDuringThePhotoDatabaseStartsNoBurn) {
    Open(vd::MediumKind::CDR);
    AddAlbum("Many", 4, 200);
    dm->Mode = dmPhoto;
    const std::string program = dir.mkdir("heldprogram");
    const std::string viewer = program + "/" + ViewerFileName;
    ASSERT_EQ(::mkfifo(viewer.c_str(), 0600), 0);
    SetProgramFolder(program);
    HeldPipe pipe(viewer);
    bool asked = false, stayedOpen = false;
    When([&pipe] { return pipe.ReaderWaits(); },
         [&] {
             When(
                 [] {
                     QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
                     return form && form->findChild<QLabel*>(QStringLiteral("lbInfo"))
                                        ->text()
                                        .startsWith("Preparing: ");
                 },
                 [&] {
                     QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
                     Click(form, "bnCancel");
                     asked = QApplication::activeModalWidget() != form;
                     pipe.Release("not the viewer: the disc is never written");
                     When(
                         [form] {
                             return form->findChild<QLabel*>(QStringLiteral("lbRemainTime"))->isVisible();
                         },
                         [form, &stayedOpen] {
                             stayedOpen = form->isVisible();
                             Click(form, "bnCancel");
                         });
                 });
         });
    std::string failure;
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    SetProgramFolder(bin);
    EXPECT_FALSE(asked) << "nothing was written: Cancel asks nothing";
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(failure, "OPERATION ABORTED BY USER");
    EXPECT_TRUE(Disc().tracks.empty()) << "nothing was written";
}

// Audio on a CD-RW that holds a data session, with "Format CD": erased first, then written.
TEST_F(DiscKinds, AudioOnAWrittenCdrwIsErasedFirst) {
    Open(vd::MediumKind::CDRW);
    AddSource(dir.write("src/old.txt", "a data session\n"));
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    dm->zel.StartStopUnit(false);
    ASSERT_EQ(Disc().tracks.size(), 1u);

    root.Clear();
    const std::string song = SweepWave("song.wav", 200000, 4);
    AddSource(song);
    dm->Mode = dmAudio;
    dm->FormatCD = true;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    const auto tracks = ExportedTracks();
    ASSERT_EQ(tracks.size(), 1u) << "the data track was erased";
    EXPECT_TRUE(tracks[0] == OnDisc(song));
}

// The audio files are prepared in the write window: the file being decoded is named there, and
// Cancel (asked nothing, since nothing was written) stops the preparation; no burn starts, nothing
// prepared is left, and the window stays until it is closed. (The audio core reads only regular
// files, so nothing holds the preparation: ten long MP3 files keep it running long after the
// window has named the first one.)
TEST_F(DiscKinds, CancelDuringTheAudioPreparationStartsNoBurn) {
    ASSERT_TRUE(Installed("lame"));
    Open(vd::MediumKind::CDR);
    const std::string source = SweepWave("long.wav", 44100 * 60, 5);
    const std::string mp3 = dir / "src/long.mp3";
    ASSERT_EQ(Shell("lame --quiet -b 128 " + Q(source) + " " + Q(mp3)).status, 0);
    for (int n = 0; n < 10; ++n) {
        const std::string copy = dir / ("src/long" + std::to_string(n) + ".mp3");
        fs::copy_file(mp3, copy);
        AddSource(copy);
    }
    dm->Mode = dmAudio;
    QString preparing;
    bool asked = false, stayedOpen = false;
    When(
        [] {
            QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
            return form &&
                   form->findChild<QLabel*>(QStringLiteral("lbInfo"))->text().startsWith("Preparing: ");
        },
        [&] {
            QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
            preparing = Child<QLabel>(form, "lbInfo")->text();
            Click(form, "bnCancel");
            asked = QApplication::activeModalWidget() != form;
            When([form] { return form->findChild<QLabel*>(QStringLiteral("lbRemainTime"))->isVisible(); },
                 [form, &stayedOpen] {
                     stayedOpen = form->isVisible();
                     Click(form, "bnCancel");
                 });
        });
    std::string failure;
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("long\\d\\.mp3$")).match(preparing).hasMatch())
        << preparing.toStdString();
    EXPECT_FALSE(asked) << "nothing was written: Cancel asks nothing";
    EXPECT_TRUE(stayedOpen);
    EXPECT_EQ(failure, "OPERATION ABORTED BY USER");
    EXPECT_EQ(TopLevel(QStringLiteral("WriteCDForm")), nullptr) << "the window has closed";
    EXPECT_TRUE(Disc().tracks.empty()) << "no burn started";
    const TFolderResult work = WorkFolder();
    EXPECT_TRUE(!fs::exists(work.path) || fs::is_empty(work.path)) << "nothing prepared is left";
}

TEST_F(DiscKinds, TestCdDatabaseIsBuiltWithItsProgressWindow) {
    AddAlbum("Holiday", 3, 64);
    ASSERT_TRUE(PrepareThumbnails(root, nullptr));
    EXPECT_EQ(TopLevel(QStringLiteral("PrepareThumbForm")), nullptr) << "the window closes at the end";
    std::string error;
    auto catalog = AlbumCatalog::OpenFile(AlbumDatabasePath(), error);
    ASSERT_TRUE(catalog) << error;
    const auto albums = catalog->Albums(error);
    ASSERT_EQ(albums.size(), 1u) << error;
    EXPECT_EQ(albums[0].name, "Holiday");
    EXPECT_EQ(albums[0].pictures, 3);

    root.Clear();
    AddAlbum("Many", 40, 600);
    When(
        [] {
            QWidget* form = TopLevel(QStringLiteral("PrepareThumbForm"));
            return form && !form->findChild<QLabel*>(QStringLiteral("lbFile"))->text().isEmpty();
        },
        [] { Click(TopLevel(QStringLiteral("PrepareThumbForm")), "bnCancel"); });
    EXPECT_FALSE(PrepareThumbnails(root, nullptr));
    catalog = AlbumCatalog::OpenFile(AlbumDatabasePath(), error);
    ASSERT_TRUE(catalog) << error;
    EXPECT_LT(catalog->Pictures(catalog->Albums(error).at(0).id, error).size(), 40u) << "the build stopped";
}

} // namespace
