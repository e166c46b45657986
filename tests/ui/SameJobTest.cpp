// One burn job behind two front ends: for every kind of disc and every way a burn can end, the
// write window and `vemor-cli` run the same job on the same recorder state and end with the same
// text: the window's failure (shown in its message box) is what the command prints on standard
// error, with the carriage returns of the window's texts as line breaks, and both agree on
// success.

#include "WriteUiFixture.h"
#include "ui/base/Msg.h"
#include "ui/write/WriteCD.h"

#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QTest>
#include <csignal>
#include <optional>
#include <thread>

using namespace vemor;
using namespace vemor::test;

namespace {

enum class Kind { Data, Photo, Audio, Image };
// How the burn ends.
enum class End {
    Success,
    NoDisc,     // refused before anything is written: the drive is empty
    ClosedDisc, // refused before anything is written: the disc takes nothing more
    Cancelled,  // cancelled while the recorder holds the write at a known block
    WriteError, // the recorder fails a write
    Difference, // the recorder damages a sector it reports written: the verification finds it
};

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Data:
        return "data";
    case Kind::Photo:
        return "photo";
    case Kind::Audio:
        return "audio";
    case Kind::Image:
        return "image";
    }
    return "";
}

const char* EndName(End end) {
    switch (end) {
    case End::Success:
        return "success";
    case End::NoDisc:
        return "no disc";
    case End::ClosedDisc:
        return "closed disc";
    case End::Cancelled:
        return "cancelled while writing";
    case End::WriteError:
        return "write error";
    case End::Difference:
        return "verify difference";
    }
    return "";
}

// A text of the window as a terminal prints it.
std::string Lines(std::string text) {
    for (char& c : text)
        if (c == '\r')
            c = '\n';
    return text;
}

// Whether `text` stands in `output` as whole lines of their own.
bool HasLines(const std::string& output, const std::string& text) {
    const std::string all = "\n" + output;
    return all.find("\n" + text + "\n") != std::string::npos;
}

class SameJob : public WriteUiFixture {
public:
    // Where a burn of each kind is held, failed or damaged: a block inside the data written.
    static constexpr std::int32_t FaultLba = 100;

    struct Sources {
        std::string big, small, album, picture, wave, image;
    } src;

    void MakeSources() {
        src.big = dir.write("src/big.bin", Random(600000, 31));
        src.small = dir.write("src/small.txt", "small\n");
        src.album = dir.mkdir("src/Holiday");
        for (int i = 0; i < 3; ++i) {
            QImage picture(64, 48, QImage::Format_RGB32);
            picture.fill(QColor(60 * i, 90, 200));
            ASSERT_TRUE(picture.save(QString::fromStdString(src.album + "/p" + std::to_string(i) + ".png")));
        }
        src.picture = src.album + "/p0.png";
        src.wave = dir / "src/song.wav";
        const Output sox =
            Shell("sox -r 44100 -c 2 -n -b 16 " + Q(src.wave) + " synth 200000s sine 300-3000 vol 0.6");
        ASSERT_EQ(sox.status, 0) << sox.text;
        dir.write("iso/inside.bin", Random(400000, 32));
        src.image = dir / "src/made.iso";
        const Output iso =
            Shell("xorriso -as mkisofs -V IMAGED -J -R -o " + Q(src.image) + " " + Q(dir / "iso"));
        ASSERT_EQ(iso.status, 0) << iso.text;
    }

    // The recorder's state for `end`; `damaged`: the sector the recorder damages.
    void PlaceState(End end, std::int32_t damaged) {
        vd::FaultConfig faults;
        if (end == End::Cancelled) {
            faults.holdWriteLba = FaultLba;
            faults.holdReleaseFile = dir / "release";
        }
        if (end == End::WriteError)
            faults.failWriteLba = FaultLba;
        if (end == End::Difference)
            faults.corruptLba = damaged;
        fs::remove(dir / "release");
        fs::remove(dir / "release.held");
        Place(end == End::ClosedDisc ? ClosedDisc(vd::MediumKind::CDR)
                                     : vd::Medium::Blank(vd::MediumKind::CDR, 0),
              {QuickDrive(faults)});
        if (end == End::NoDisc)
            vd::DiscStore(dir / "vd/vdrive0").Remove();
    }

    std::string CliArguments(Kind kind, bool verify) {
        const std::string v = verify ? "--verify " : "";
        switch (kind) {
        case Kind::Data:
            return "burn " + v + Q(src.big) + " " + Q(src.small);
        case Kind::Photo:
            return "burn-photo " + v + Q(src.album);
        case Kind::Audio:
            return "burn-audio " + Q(src.wave);
        case Kind::Image:
            return "burn-iso " + v + Q(src.image);
        }
        return {};
    }

    // vemor-cli on the recorder; a held write is interrupted as with Ctrl-C (standard input is no
    // terminal, so the command aborts without asking) and let go once the command says so.
    ProgramRun RunCli(Kind kind, bool verify, bool cancelHeld) {
        const std::string pidFile = dir / "cli.pid", err = ErrFile();
        fs::remove(pidFile);
        fs::remove(err);
        // The command runs under a shell that names its process first.
        const std::string wrapper = dir.write("cli.sh", "echo $$ > " + Q(pidFile) + "\nexec \"$@\"\n");
        ProgramRun run;
        std::thread cli([&] {
            run = RunCommand("sh " + Q(wrapper) + " " + Q(bin + "/vemor-cli") + " " +
                             CliArguments(kind, verify));
        });
        if (cancelHeld) {
            const bool held = QTest::qWaitFor([this] { return fs::exists(dir / "release.held"); }, 120000);
            EXPECT_TRUE(held) << "the recorder holds the write";
            if (held) {
                ::kill(std::stoi(ReadFile(pidFile)), SIGINT);
                EXPECT_TRUE(QTest::qWaitFor(
                    [&] { return ReadFile(err).find("aborting") != std::string::npos; }, 60000));
            }
            dir.write("release", "");
        }
        cli.join();
        return run;
    }

    struct WindowEnd {
        bool ok = false;
        std::string failure, message;
    };

    // The write window on the recorder, as the program runs it after its options dialog; a held
    // write is cancelled with Cancel, the question answered with OK, and let go.
    WindowEnd RunWindow(Kind kind, bool verify, bool cancelHeld) {
        Attach();
        dm->VerifyDisc = verify;
        switch (kind) {
        case Kind::Data:
            for (const std::string& file : {src.big, src.small})
                root.AddSourceFile(file, *FindFile(file));
            break;
        case Kind::Photo: {
            dm->Mode = dmPhoto;
            TScanCallbacks quiet;
            root.AddSourceDir(src.album, *FindFile(src.album), quiet);
            break;
        }
        case Kind::Audio:
            dm->Mode = dmAudio;
            root.AddSourceFile(src.wave, *FindFile(src.wave));
            break;
        case Kind::Image:
            dm->BurnImageFile = true;
            dm->ImageFileName = src.image;
            break;
        }
        WindowEnd end;
        // Every message box of this run is read and closed; the watch ends with the run.
        QTimer watch;
        QObject::connect(&watch, &QTimer::timeout, [&end] {
            if (auto* box = qobject_cast<QMessageBox*>(ModalNamed(QStringLiteral("plainMessage")))) {
                end.message = box->text().toStdString();
                box->accept();
            }
            if (auto* question = qobject_cast<TMessageForm*>(QApplication::activeModalWidget()))
                Click(question, "OK");
        });
        watch.start(10);
        QTimer holdWatch;
        if (cancelHeld) {
            QObject::connect(&holdWatch, &QTimer::timeout, [this, &holdWatch] {
                QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
                if (!form || !fs::exists(dir / "release.held"))
                    return;
                holdWatch.stop();
                // The question is answered by the watch; Cancel returns once the job was told.
                Click(form, "bnCancel");
                dir.write("release", "");
            });
            holdWatch.start(10);
        }
        end.ok = RunWriteProgress(*dm, root, nullptr, &end.failure);
        return end;
    }
};

TEST_F(SameJob, TheWindowShowsTheTextTheCommandLinePrints) {
    for (const char* tool : {"xorriso", "isoinfo", "sox"})
        ASSERT_TRUE(Installed(tool));
    ASSERT_NO_FATAL_FAILURE(MakeSources());
    const End ends[] = {End::Success,   End::NoDisc,     End::ClosedDisc,
                        End::Cancelled, End::WriteError, End::Difference};
    for (const Kind kind : {Kind::Data, Kind::Photo, Kind::Audio, Kind::Image}) {
        std::int32_t damaged = 0; // a sector of a file on the disc, found after the first burn
        for (const End end : ends) {
            // An audio CD holds no files to compare: it has no verification.
            if (kind == Kind::Audio && end == End::Difference)
                continue;
            SCOPED_TRACE(std::string(KindName(kind)) + ", " + EndName(end));
            const bool verify = end == End::Difference || end == End::Success;
            const bool cancel = end == End::Cancelled;

            Close();
            PlaceState(end, damaged);
            const ProgramRun cli = RunCli(kind, verify && kind != Kind::Audio, cancel);
            if (end == End::Success && kind != Kind::Audio) {
                const std::string name = kind == Kind::Data    ? "BIG.BIN"
                                         : kind == Kind::Photo ? "P0.PNG"
                                                               : "INSIDE.BIN";
                damaged = ExtentOnDisc(name) + (kind == Kind::Photo ? 0 : 10);
            }
            PlaceState(end, damaged);
            const WindowEnd window = RunWindow(kind, verify && kind != Kind::Audio, cancel);

            // Both front ends agree on the end and give the same text.
            EXPECT_EQ(cli.status, window.ok ? 0 : 1) << cli.out << cli.err;
            if (!window.ok) {
                EXPECT_TRUE(HasLines(cli.err, Lines(window.failure)))
                    << "window: " << window.failure << "\ncli:\n"
                    << cli.err;
            }
            EXPECT_EQ(window.message, window.ok ? "" : Lines(window.failure))
                << "the window shows its failure";

            // And the text is the one this end calls for.
            const std::string& text = window.failure;
            const std::string doneWithError = "ZezuRA process done with error ";
            switch (end) {
            case End::Success:
                EXPECT_TRUE(window.ok) << text;
                if (kind != Kind::Audio) {
                    EXPECT_NE(cli.out.find("\nverified: "), std::string::npos) << cli.out;
                }
                break;
            case End::NoDisc:
                EXPECT_EQ(text, "there is no disc in the drive");
                break;
            case End::ClosedDisc:
                EXPECT_FALSE(text.empty());
                EXPECT_EQ(text.find(doneWithError), std::string::npos)
                    << "refused before the write: " << text;
                break;
            case End::Cancelled:
                EXPECT_EQ(text, doneWithError + "OPERATION ABORTED BY USER");
                break;
            case End::WriteError:
                EXPECT_EQ(text.rfind(doneWithError, 0), 0u) << text;
                EXPECT_EQ(text.find("OPERATION ABORTED BY USER"), std::string::npos) << text;
                break;
            case End::Difference: {
                const std::string file = kind == Kind::Data    ? src.big
                                         : kind == Kind::Photo ? src.picture
                                                               : src.image;
                EXPECT_EQ(text, "VERIFICATION FAILED: sector " + std::to_string(damaged) +
                                    " differs from what was written (file \"" + file + "\")");
                break;
            }
            }
        }
    }
}

} // namespace
