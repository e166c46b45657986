// The write window against the virtual recorder: each burn is started the way a user starts it,
// through the options dialog where there is one, and every disc is read back by programs that
// have nothing to do with Vemor.

#include "ui/write/WriteCD.h"

#include "WriteUiFixture.h"
#include "isowriter/CDBC.h"
#include "model/Transfer.h"
#include "ui/base/BurnState.h"
#include "ui/base/Msg.h"
#include "ui/base/Registry.h"
#include "ui/widgets/DiscShape.h"
#include "ui/write/LeftOutDialog.h"
#include "ui/write/WriteCDSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <random>

using namespace vemor;
using namespace vemor::test;

namespace {

std::string Random(std::size_t size, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(size, '\0');
    for (char& c : s)
        c = static_cast<char>(gen());
    return s;
}

// Answers the abort question with the button `button` ("OK" or "Cancel"), keeping its text.
void AnswerAbortQuestion(const char* button, std::string& text) {
    When([] { return qobject_cast<TMessageForm*>(QApplication::activeModalWidget()) != nullptr; },
         [button, &text] {
             auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
             text = Child<QLabel>(form, "Message")->text().toStdString();
             Click(form, button);
         });
}

class WriteWindow : public WriteUiFixture {
public:
    std::map<std::string, std::string> expected;

    void AddTree() {
        expected["readme.txt"] = "burned from the write window\n";
        expected["Long file name with spaces.text"] = Random(5000, 1);
        expected["music/deep/data.bin"] = Random(300000, 2);
        for (const auto& [rel, content] : expected)
            dir.write("src/" + rel, content);
        AddFileOnly("readme.txt");
        AddFileOnly("Long file name with spaces.text");
        AddFolder("music");
    }
    void AddFileOnly(const std::string& rel) {
        const auto rec = FindFile(dir / ("src/" + rel));
        ASSERT_TRUE(rec.has_value());
        root.AddSourceFile(dir / ("src/" + rel), *rec);
    }
};

// What the disc would leave out or rename is listed before anything is written: "Write anyway"
// writes the rest, "Cancel" sends no write to the drive; a compilation the disc takes as it is
// asks nothing.
TEST_F(WriteWindow, LeftOutEntriesAreListedBeforeAnythingIsWritten) {
    ASSERT_TRUE(Installed("xorriso"));
    struct Case {
        const char* name;
        bool changed;       // the compilation holds a name Joliet cannot hold and a dangling link
        const char* answer; // the list's button
        bool written;
    };
    // The case without a list comes last: nothing answers its question.
    const Case cases[] = {
        {"write anyway", true, "bnWrite", true},
        {"cancel", true, "bnCancel", false},
        {"nothing changed", false, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(vd::MediumKind::CDR);
        fs::remove_all(dir / "src");
        AddFile("plain.txt", "kept as it is\n");
        if (c.changed) {
            AddFile("what?.txt", "renamed on the disc\n");
            dir.write("src/links/kept.txt", "beside a broken link\n");
            fs::create_symlink(dir / "src/links/nowhere", dir / "src/links/broken");
            AddFolder("links");
        }
        QStringList listed;
        bool asked = false, writtenBeforeAnswer = true;
        if (c.changed)
            WhenModal(QStringLiteral("LeftOutForm"), [&](QWidget* w) {
                asked = true;
                auto* list = Child<QListWidget>(w, "lbEntries");
                for (int i = 0; i < list->count(); ++i)
                    listed << list->item(i)->text();
                const auto sent = TheWire().Opcodes();
                writtenBeforeAnswer = std::count(sent.begin(), sent.end(), std::uint8_t{0x2A}) > 0;
                Click(w, c.answer);
            });
        std::string failure;
        const bool ok = RunWriteProgress(*dm, root, nullptr, &failure);
        const auto sent = TheWire().Opcodes();
        const bool wrote = std::count(sent.begin(), sent.end(), std::uint8_t{0x2A}) > 0;
        EXPECT_EQ(ok, c.written) << failure;
        EXPECT_EQ(wrote, c.written) << "WRITE(10) sent";
        EXPECT_EQ(Disc().tracks.empty(), !c.written);
        EXPECT_EQ(asked, c.changed);
        if (c.changed) {
            EXPECT_FALSE(writtenBeforeAnswer) << "the list comes before the first block";
            const QString all = listed.join('\n');
            EXPECT_TRUE(all.contains(QStringLiteral("what?.txt")) &&
                        all.contains(QStringLiteral("what_.txt")))
                << all.toStdString();
            EXPECT_TRUE(all.contains(QStringLiteral("broken"))) << all.toStdString();
        }
        if (!c.written) {
            EXPECT_EQ(failure, "OPERATION ABORTED BY USER");
            continue;
        }
        const auto files = ReadBackWithXorriso(c.name);
        EXPECT_EQ(files.count("plain.txt"), 1u);
        // xorriso reads the Rock Ridge names, which keep the name as it was; the Joliet tree
        // holds "what_.txt".
        EXPECT_EQ(files.count("what?.txt"), c.changed ? 1u : 0u);
        EXPECT_EQ(files.count("links/kept.txt"), c.changed ? 1u : 0u);
    }
}

// The list's question asks about what the list holds: names changed on the disc, entries left
// out, or both; a count of one reads as one.
TEST(LeftOutQuestion, AsksAboutWhatIsListed) {
    const struct {
        std::int64_t skipped, unlisted, renamed;
        const char* question;
        bool rockRidge = false;
    } cases[] = {
        {0, 0, 3,
         "3 entries of the compilation are written under another name.\nWrite the disc with the new names?"},
        {0, 0, 1,
         "1 entry of the compilation is written under another name.\nWrite the disc with the new name?"},
        {2, 0, 0, "2 entries of the compilation are left out of the disc.\nWrite the disc without them?"},
        {1, 0, 0, "1 entry of the compilation is left out of the disc.\nWrite the disc without it?"},
        // Entries beyond the named ones count as left out too.
        {2, 5, 1,
         "7 entries of the compilation are left out of the disc and 1 entry is written under another name."
         "\nWrite the disc without the left-out entries and with the new name?"},
        // With Rock Ridge the new names are Windows' alone.
        {0, 0, 2,
         "2 entries of the compilation are written under another name.\nWrite the disc with the new names?"
         "\nThe new names are those Windows shows; Linux reads the names as they are (Rock Ridge).",
         true},
        {2, 0, 0, "2 entries of the compilation are left out of the disc.\nWrite the disc without them?",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.question);
        TLeftOutSummary summary;
        summary.Skipped = c.skipped;
        summary.Unlisted = c.unlisted;
        summary.Renamed = c.renamed;
        summary.RockRidge = c.rockRidge;
        for (std::int64_t i = 0; i < c.skipped + c.renamed; ++i)
            summary.Lines.push_back("entry " + std::to_string(i));
        TLeftOutForm form(summary, nullptr);
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        auto* info = form.findChild<QLabel*>(QStringLiteral("lbInfo"));
        ASSERT_NE(info, nullptr);
        EXPECT_EQ(info->text().toStdString(), c.question);
    }
}

// The list says whose paths each group shows: skipped entries by their source on this computer,
// renamed ones and folders too deep by their place on the disc.
TEST(LeftOutList, EachGroupUnderAHeading) {
    TLeftOutSummary summary;
    summary.Lines = {"skipped /home/u/a: why", "skipped 4 more entries, not listed",
                     "renamed /b? -> /b_ (why)", "too deep /c/d: why"};
    summary.Skipped = 1;
    summary.Unlisted = 4;
    summary.Renamed = 1;
    summary.Deep = 1;
    TLeftOutForm form(summary, nullptr);
    auto* list = form.findChild<QListWidget*>(QStringLiteral("lbEntries"));
    ASSERT_NE(list, nullptr);
    QStringList rows;
    for (int i = 0; i < list->count(); ++i)
        rows << list->item(i)->text().trimmed();
    EXPECT_EQ(rows, (QStringList{"Left out (paths on this computer):", "skipped /home/u/a: why",
                                 "skipped 4 more entries, not listed",
                                 "Under another name (paths on the disc):", "renamed /b? -> /b_ (why)",
                                 "Too deep (folders on the disc):", "too deep /c/d: why"}));
    EXPECT_FALSE(list->item(0)->flags() & Qt::ItemIsSelectable) << "a heading is no entry";
}

// A line longer than the list is wrapped inside it: the reason at its end is seen without
// scrolling to the right.
TEST(LeftOutList, LongLinesWrapInsideTheList) {
    TLeftOutSummary summary;
    summary.Lines = {"skipped /home/user/" + std::string(60, 'a') + "/" + std::string(60, 'b') +
                     "/file.bin: the file cannot be read (permission denied)"};
    summary.Skipped = 1;
    TLeftOutForm form(summary, nullptr);
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    auto* list = form.findChild<QListWidget*>(QStringLiteral("lbEntries"));
    ASSERT_NE(list, nullptr);
    QApplication::processEvents();
    const QRect line = list->visualItemRect(list->item(list->count() - 1));
    EXPECT_LE(line.right(), list->viewport()->width()) << "no part of the line lies to the right";
    EXPECT_GT(line.height(), 2 * list->fontMetrics().height()) << "the line is wrapped";
}

TEST_F(WriteWindow, DataDiscStartedThroughTheOptionsDialogIsReadBack) {
    for (const char* tool : {"xorriso", "isoinfo"})
        ASSERT_TRUE(Installed(tool));
    Open(vd::MediumKind::CDR);
    AddTree();
    QString chosenSpeed;
    WhenModal(QStringLiteral("WriteCDSetupForm"), [&chosenSpeed](QWidget* w) {
        Child<QLineEdit>(w, "edLabel")->setText(QStringLiteral("WINDOWED"));
        Click(w, "bnAdvanced");
        Child<QCheckBox>(w, "cbFinalize")->setChecked(true);
        auto* speed = Child<QComboBox>(w, "cbSpeed");
        EXPECT_GT(speed->count(), 1) << "a ready drive offers its speeds";
        speed->setCurrentIndex(speed->count() - 1);
        chosenSpeed = speed->currentText();
        Click(w, "bnWrite");
    });
    ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
    EXPECT_EQ(dm->zel.IdVolume, "WINDOWED");
    EXPECT_TRUE(dm->zel.FinalizeDisc);
    EXPECT_FALSE(dm->FormatCD) << "a CD-R cannot be erased: the check box was disabled and left";
    {
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
        EXPECT_EQ(reg.ReadString(QStringLiteral("Speed")), chosenSpeed);
        EXPECT_TRUE(reg.ReadBool(QStringLiteral("FinalizeCD")));
        EXPECT_TRUE(reg.ReadBool(QStringLiteral("AdvancedCDDialog")));
    }

    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    EXPECT_FALSE(BurnInProgress(*dm));
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 1u);
    EXPECT_TRUE(disc.finalized);
    EXPECT_TRUE(TrayOpen()) << "the disc is ejected after a write from the window";
    const Output info = Shell("isoinfo -d -i " + Q(Exported()));
    EXPECT_NE(info.text.find("Volume id: WINDOWED"), std::string::npos) << info.text;
    EXPECT_EQ(ReadBackWithXorriso("xorriso"), expected);
}

TEST_F(WriteWindow, AnImageFileIsWrittenSectorForSector) {
    ASSERT_TRUE(Installed("xorriso"));
    Open(vd::MediumKind::CDR);
    dir.write("iso/a.txt", "in the image\n");
    dir.write("iso/b/c.bin", Random(100000, 5));
    const std::string iso = dir / "made.iso";
    const Output made = Shell("xorriso -as mkisofs -V IMAGED -J -R -o " + Q(iso) + " " + Q(dir / "iso"));
    ASSERT_EQ(made.status, 0) << made.text;
    dm->BurnImageFile = true;
    dm->ImageFileName = iso;
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    const std::string image = ReadFile(iso);
    const std::string disc = ReadFile(Exported());
    ASSERT_GE(disc.size(), image.size());
    EXPECT_TRUE(disc.compare(0, image.size(), image) == 0) << "the disc starts with the image, byte for byte";
}

TEST_F(WriteWindow, TooLittleRoomShowsTheMessageAndOpensNoWindow) {
    Open(vd::MediumKind::CDR, {}, 300);
    AddFile("big.bin", Random(2 * 1024 * 1024, 7));
    std::string message;
    bool windowShown = false;
    AnswerPlainMessage(message, windowShown);
    std::string failure;
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    EXPECT_EQ(message, "There is not enough space to burn this compilation onto this medium.\n"
                       "Please insert another medium that provides more space");
    EXPECT_FALSE(windowShown);
    EXPECT_TRUE(Disc().tracks.empty()) << "nothing was written";
    EXPECT_EQ(root.Count(), 1) << "the compilation is unchanged";
}

// An image file for a rewritable disc is written after an erase; when it does not fit the disc
// the window, already open, shows the space message and closes: nothing was written.
TEST_F(WriteWindow, AnImageTooBigAfterTheEraseShowsTheMessageAndCloses) {
    Open(vd::MediumKind::CDRW, {}, 300);
    const std::string iso = dir.write("big.iso", Random(2 * 1024 * 1024, 14));
    dm->BurnImageFile = true;
    dm->ImageFileName = iso;
    dm->FormatCD = true;
    std::string message;
    bool windowShown = false;
    AnswerPlainMessage(message, windowShown);
    std::string failure;
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    EXPECT_EQ(message, "There is not enough space to burn this compilation onto this medium.\n"
                       "Please insert another medium that provides more space");
    EXPECT_TRUE(windowShown) << "the erase ran in the window";
    EXPECT_EQ(TopLevel(QStringLiteral("WriteCDForm")), nullptr) << "and the window closed after the message";
    EXPECT_TRUE(Disc().tracks.empty());
}

TEST_F(WriteWindow, AWriteErrorIsShownAndTheWindowEnds) {
    vd::FaultConfig faults;
    faults.failWriteLba = 40;
    Open(vd::MediumKind::CDR, faults);
    AddFile("data.bin", Random(400000, 8));
    std::string message;
    AnswerPlainMessage(message);
    std::string failure;
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    EXPECT_EQ(message.rfind("ZezuRA process done with error ", 0), 0u) << message;
    EXPECT_GT(message.size(), std::string("ZezuRA process done with error ").size())
        << "the burner's text follows";
    EXPECT_EQ(failure, message);
    EXPECT_EQ(TopLevel(QStringLiteral("WriteCDForm")), nullptr);
    EXPECT_TRUE(TrayOpen()) << "the normal end: the disc is ejected";
}

// A burn held at a known block by the recorder: Cancel asks, OK aborts, the window ends with the
// burner's text once the drive lets the write go on.
TEST_F(WriteWindow, CancelConfirmedDuringWritingEndsWithOperationAbortedByUser) {
    vd::FaultConfig faults;
    faults.holdWriteLba = 60;
    faults.holdReleaseFile = dir / "release";
    Open(vd::MediumKind::CDR, faults);
    AddFile("data.bin", Random(600000, 9));
    std::string question, message;
    bool busyWhileHeld = false;
    When([this] { return fs::exists(dir / "release.held"); },
         [&] {
             busyWhileHeld = BurnInProgress(*dm);
             AnswerAbortQuestion("OK", question);
             Click(TopLevel(QStringLiteral("WriteCDForm")), "bnCancel");
             dir.write("release", "");
         });
    AnswerPlainMessage(message);
    std::string failure;
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    EXPECT_TRUE(busyWhileHeld) << "the main window's polling keeps away from the drive";
    EXPECT_EQ(question, "Do you want to abort record?\nThe CD can be unusable!");
    EXPECT_EQ(message, "ZezuRA process done with error OPERATION ABORTED BY USER");
}

// Cancel during the erase that comes first: asked like a write, since the disc is being blanked;
// the drive finishes the erase, nothing is written after it, and the window closes by itself
// without a message.
TEST_F(WriteWindow, CancelConfirmedDuringTheEraseWritesNothing) {
    Close();
    vd::DriveConfig drive = QuickDrive();
    // The erase runs long enough to be cancelled while it runs, and ends well inside the budget the
    // burner allows it with the fixture's quick waits.
    drive.blankMinimalMs = 2000;
    Place(vd::Medium::Blank(vd::MediumKind::CDRW, 0), {drive});
    Attach();
    AddFile("data.bin", Random(100000, 15));
    dm->FormatCD = true;
    std::string question;
    bool shownWhileErasing = false;
    When(
        [] {
            QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
            return form &&
                   form->findChild<QLabel*>(QStringLiteral("lbInfo"))->text() == QStringLiteral("Erasing");
        },
        [&] {
            QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
            shownWhileErasing = dm->zel.Erasing() &&
                                Child<QLabel>(form, "lbSize")->text() == QStringLiteral("Bytes written...");
            AnswerAbortQuestion("OK", question);
            Click(form, "bnCancel");
        });
    bool messageShown = false;
    QTimer watch; // the test's own, so that it ends with the test
    QObject::connect(&watch, &QTimer::timeout, [&messageShown] {
        messageShown |= ModalNamed(QStringLiteral("plainMessage")) != nullptr;
    });
    watch.start(5);
    std::string failure;
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    EXPECT_TRUE(shownWhileErasing);
    EXPECT_EQ(question, "Do you want to abort record?\nThe CD can be unusable!");
    // The window stops waiting for the drive and says that the drive goes on erasing by itself.
    EXPECT_TRUE(failure.starts_with("OPERATION ABORTED BY USER\r")) << failure;
    EXPECT_NE(failure.find("goes on erasing the disc by itself"), std::string::npos) << failure;
    EXPECT_FALSE(messageShown);
    EXPECT_EQ(TopLevel(QStringLiteral("WriteCDForm")), nullptr);
    EXPECT_FALSE(dm->zel.Erasing()) << "the window ends after the drive's erase";
    EXPECT_TRUE(Disc().tracks.empty()) << "nothing was written after the erase";
}

// Closing from the title bar during a write asks the same question; answered No, the write goes
// on and the window closes only with the end of the write.
TEST_F(WriteWindow, TitleBarCloseDuringAWriteAsksAndTheWriteGoesOn) {
    vd::FaultConfig faults;
    faults.holdWriteLba = 60;
    faults.holdReleaseFile = dir / "release";
    Open(vd::MediumKind::CDR, faults);
    AddFile("data.bin", Random(600000, 10));
    std::string question;
    bool stillOpen = false;
    When([this] { return fs::exists(dir / "release.held"); },
         [&] {
             AnswerAbortQuestion("Cancel", question);
             QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
             form->close();
             stillOpen = form->isVisible();
             dir.write("release", "");
         });
    std::string failure;
    EXPECT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    EXPECT_EQ(question, "Do you want to abort record?\nThe CD can be unusable!");
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(Disc().tracks.size(), 1u);
}

TEST_F(WriteWindow, ProgressTextsWhileTheWriteIsHeld) {
    vd::FaultConfig faults;
    faults.holdWriteLba = 100;
    faults.holdReleaseFile = dir / "release";
    Open(vd::MediumKind::CDR, faults);
    AddFile("data.bin", Random(1024 * 1024, 11));
    QString size, info, remaining;
    bool remainingShown = false;
    When([this] { return fs::exists(dir / "release.held"); },
         [&] {
             QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
             auto* lbSize = Child<QLabel>(form, "lbSize");
             // The progress tick shows the position the recorder holds.
             const QRegularExpression written(QStringLiteral("^Bytes written: 0\\.(?!00)\\d\\d / "));
             EXPECT_TRUE(QTest::qWaitFor([&] { return written.match(lbSize->text()).hasMatch(); }, 5000))
                 << lbSize->text().toStdString();
             size = lbSize->text();
             info = Child<QLabel>(form, "lbInfo")->text();
             remaining = Child<QLabel>(form, "lbTime")->text();
             remainingShown = Child<QLabel>(form, "lbTime")->isVisible();
             EXPECT_EQ(form->windowTitle(), QStringLiteral("Record CD Progress"));
             EXPECT_TRUE(
                 Child<QLabel>(form, "lbSpeed")->text().startsWith(QStringLiteral("Writing speed: x")));
             dir.write("release", "");
         });
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    EXPECT_EQ(info, QStringLiteral("Writing"));
    const QString total = QString::fromStdString(MegaBytesText(std::int64_t{dm->zel.TrackSectors()} * 2048));
    EXPECT_TRUE(size.endsWith(QStringLiteral(" / ") + total + QStringLiteral(" MB"))) << size.toStdString();
    EXPECT_TRUE(remainingShown);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d+:\\d\\d:\\d\\d$")).match(remaining).hasMatch())
        << remaining.toStdString();
}

// Finalizing: once everything is written the window counts the stored FinalizeTime down, and the
// write measures how long finalizing really took for the next estimate.
TEST_F(WriteWindow, FinalizingCountsDownTheStoredTimeAndMeasuresItAgain) {
    Close();
    vd::DriveConfig drive = QuickDrive();
    drive.immedBusyMs = 2500; // the drive is busy this long after the flush and after the close
    Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {drive});
    Attach();
    {
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), true));
        reg.WriteInteger(QStringLiteral("FinalizeTime"), 40);
    }
    AddFile("data.bin", Random(300000, 13));
    QString info, remaining;
    When(
        [] {
            QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
            return form &&
                   form->findChild<QLabel*>(QStringLiteral("lbInfo"))->text().startsWith("Finalizing");
        },
        [&] {
            QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
            info = Child<QLabel>(form, "lbInfo")->text();
            remaining = Child<QLabel>(form, "lbTime")->text();
        });
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    EXPECT_EQ(info, QStringLiteral("Finalizing track")) << "FinalizeDisc is off";
    EXPECT_EQ(remaining, QStringLiteral("0:00:40"))
        << "the tick that first sees the end shows the stored time";
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
    const int measured = reg.ReadInteger(QStringLiteral("FinalizeTime"));
    EXPECT_GE(measured, 2) << "the drive stayed busy after the last block";
    EXPECT_LT(measured, 40);
}

// "Verify the disc after writing": the window shows the disc read back, and a sector that came
// back different is named with its file, the burn failing with that text.
TEST_F(WriteWindow, VerificationIsShownAndNamesTheFirstDifferingFile) {
    ASSERT_TRUE(Installed("isoinfo"));
    Open(vd::MediumKind::CDR);
    const std::string big = AddFile("big.bin", Random(600000, 21));
    AddFile("small.txt", "small\n");
    dm->VerifyDisc = true;
    QString info, size;
    When(
        [] {
            QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
            return form &&
                   form->findChild<QLabel*>(QStringLiteral("lbInfo"))->text() == QStringLiteral("Verifying");
        },
        [&] {
            QWidget* form = TopLevel(QStringLiteral("WriteCDForm"));
            info = Child<QLabel>(form, "lbInfo")->text();
            size = Child<QLabel>(form, "lbSize")->text();
        });
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    EXPECT_EQ(info, QStringLiteral("Verifying"));
    const QString total = QString::fromStdString(MegaBytesText(std::int64_t{dm->zel.TrackSectors()} * 2048));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Bytes verified: [0-9,]+\\.\\d\\d / ") +
                                   QRegularExpression::escape(total) + QStringLiteral(" MB$"))
                    .match(size)
                    .hasMatch())
        << size.toStdString();
    EXPECT_TRUE(TrayOpen()) << "the disc comes out after the verification";

    // The same compilation again, on a recorder that damages a sector of the big file.
    const std::int32_t sector = ExtentOnDisc("BIG.BIN") + 100;
    vd::FaultConfig faults;
    faults.corruptLba = sector;
    Open(vd::MediumKind::CDR, faults);
    AddFile("big.bin", Random(600000, 21));
    AddFile("small.txt", "small\n");
    dm->VerifyDisc = true;
    std::string message;
    AnswerPlainMessage(message);
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    const std::string expected = "VERIFICATION FAILED: sector " + std::to_string(sector) +
                                 " differs from what was written (file \"" + big + "\")";
    EXPECT_EQ(failure, expected);
    EXPECT_EQ(message, expected);
    EXPECT_EQ(Disc().tracks.size(), 1u) << "the write itself went through";
    EXPECT_TRUE(TrayOpen()) << "the normal end: the disc is ejected";
}

// vemor-window-burn --verify: the burn through the write window reads the disc back too, and a
// damaged sector ends it with status 1 and the file named on standard error.
TEST_F(WriteWindow, WindowBurnVerifiesWhenAsked) {
    ASSERT_TRUE(Installed("isoinfo"));
    Close();
    const std::string tree = dir.mkdir("tree");
    const std::string big = dir.write("tree/big.bin", Random(600000, 22));
    dir.write("tree/small.txt", "small\n");
    Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {QuickDrive()});
    ProgramRun run = RunProgram("vemor-window-burn", "--verify " + Q(tree));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("window burn: "), std::string::npos) << run.out;
    EXPECT_FALSE(TrayOpen()) << "the disc stays in the drive, as after the program's command line";

    const std::int32_t sector = ExtentOnDisc("BIG.BIN") + 100;
    vd::FaultConfig faults;
    faults.corruptLba = sector;
    Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {QuickDrive(faults)});
    run = RunProgram("vemor-window-burn", "--verify " + Q(tree));
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("VERIFICATION FAILED: sector " + std::to_string(sector) +
                           " differs from what was written (file \"" + big + "\")"),
              std::string::npos)
        << run.err;

    // Without --verify the damage goes unnoticed: the write itself went well.
    Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {QuickDrive(faults)});
    run = RunProgram("vemor-window-burn", Q(tree));
    EXPECT_EQ(run.status, 0) << run.out << run.err;
}

// A drive letter that names no drive, or a drive switch that names not exactly one: the files were
// meant for another drive, so the one there is, holding a rewritable disc that a command-line burn
// would erase, is not touched.
TEST_F(WriteWindow, ADriveLetterThatNamesNoDriveTouchesNothing) {
    Close();
    const std::string tree = dir.mkdir("tree");
    dir.write("tree/small.txt", "small\n");
    Place(vd::Medium::Blank(vd::MediumKind::CDRW, 0), {QuickDrive()});
    ProgramRun run = RunProgram("vemor-window-burn", Q(tree));
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const std::string before = ReadFile(Exported());
    const std::size_t tracks = Disc().tracks.size();
    ASSERT_EQ(tracks, 1u);
    const std::pair<const char*, std::string> runs[] = {
        {"vemor-window-burn", "-d W " + Q(tree)},
        {"vemor", "-dW " + Q(tree)},
        {"vemor", "-d W " + Q(tree)}, // the letter apart: "W" is a path
        {"vemor", "-d V " + Q(tree)}, // the same with the letter of the drive there is
        {"vemor", "-dVW " + Q(tree)}, // two letters
    };
    for (const auto& [program, args] : runs) {
        SCOPED_TRACE(program);
        run = RunProgram(program, args);
        EXPECT_EQ(run.status, 1) << run.out << run.err;
        EXPECT_NE(run.err.find("nothing was burned"), std::string::npos) << run.err;
        EXPECT_EQ(Disc().tracks.size(), tracks) << "the rewritable disc was neither erased nor written";
        EXPECT_TRUE(ReadFile(Exported()) == before) << "the disc's sectors are as they were";
    }
}

// Two files of one name on the command line: the first is burned, the second is named on standard
// error, and the status tells a script that something was left out.
TEST_F(WriteWindow, ANameGivenTwiceIsListedAndEndsWithStatusThree) {
    Close();
    const std::string first = dir.write("a/notes.txt", "first\n");
    const std::string second = dir.write("b/notes.txt", "second\n");
    const std::pair<const char*, std::string> runs[] = {
        {"vemor-window-burn", Q(first) + " " + Q(second)},
        {"vemor", Q(first) + " " + Q(second)},
    };
    for (const auto& [program, args] : runs) {
        SCOPED_TRACE(program);
        Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {QuickDrive()});
        const ProgramRun run = RunProgram(program, args);
        EXPECT_EQ(run.status, 3) << run.out << run.err;
        EXPECT_NE(run.err.find(second), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(first), std::string::npos) << run.err;
        EXPECT_EQ(Disc().tracks.size(), 1u) << "the disc was written";
    }
}

TEST_F(WriteWindow, FiguresAsTheWindowShowsThem) {
    EXPECT_EQ(MegaBytesText(734003200), "700.00");
    EXPECT_EQ(MegaBytesText(734003200 / 2048 * 2048), "700.00");
    EXPECT_EQ(MegaBytesText(0), "0.00");
    EXPECT_EQ(MegaBytesText(std::int64_t{5000} * 1048576 + 524288), "5,000.50");
    EXPECT_EQ(TimeText(40), QStringLiteral("0:00:40"));
    EXPECT_EQ(TimeText(3 * 3600 + 62), QStringLiteral("3:01:02"));
    EXPECT_EQ(TimeText(65536 + 5), QStringLiteral("0:00:05")) << "taken as a 16-bit number";
}

// The disc of the window swings between its two shades in sixteen steps, landing on each exactly
// and turning back on the following tick.
TEST(DiscShape, SwingsBetweenItsTwoShadesInSixteenSteps) {
    TDiscShape shape(nullptr);
    const QColor pale(255, 238, 223), gold(255, 205, 72);
    std::vector<QColor> fills{shape.Fill()};
    for (int tick = 1; tick <= 50; ++tick) {
        shape.Tick();
        fills.push_back(shape.Fill());
    }
    EXPECT_EQ(fills[0], pale);
    EXPECT_EQ(fills[16], gold) << "sixteen steps to the other shade";
    EXPECT_EQ(fills[33], pale) << "and back";
    EXPECT_EQ(fills[50], gold);
    for (int tick : {1, 8, 15, 18, 25, 31, 35, 42, 48}) {
        EXPECT_NE(fills[tick], gold) << tick;
        EXPECT_NE(fills[tick], pale) << tick;
    }
    EXPECT_GT(fills[8].blue(), gold.blue());
    EXPECT_LT(fills[8].blue(), pale.blue());
}

// A second session: the options dialog's "Import last session", the import the write's job does
// with it, and a disc whose new session lists the old files with the new ones.
TEST_F(WriteWindow, SecondSessionWithImportListsOldAndNewFiles) {
    ASSERT_TRUE(Installed("xorriso"));
    Open(vd::MediumKind::CDR);
    expected["first.txt"] = "first session\n";
    AddFile("first.txt", expected["first.txt"]);
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    ASSERT_TRUE(TrayOpen());
    dm->zel.StartStopUnit(false); // the user puts the disc back in

    WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) {
        Click(w, "bnAdvanced");
        auto* import = Child<QCheckBox>(w, "cbImport");
        EXPECT_TRUE(import->isEnabled());
        import->setChecked(true);
        Click(w, "bnWrite");
    });
    ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
    ASSERT_TRUE(dm->ImportLastSession);
    root.Clear();
    expected["second.txt"] = "second session\n";
    AddFile("second.txt", expected["second.txt"]);
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 2u);
    EXPECT_EQ(ReadBackWithXorriso("both", disc.tracks.at(1).start), expected);
}

// A file of the compilation with the name of a file on the disc: the disc's file stays and the
// new one is listed as left out, unless "Replace files of the same name" is ticked, which puts the
// new one in its place. The choice is kept for the next write.
TEST_F(WriteWindow, ReplaceFilesOfTheSameNameFromTheOptionsDialog) {
    ASSERT_TRUE(Installed("xorriso"));
    for (const bool replace : {true, false}) {
        SCOPED_TRACE(replace ? "replaced" : "kept");
        Open(vd::MediumKind::CDR);
        fs::remove_all(dir / "src");
        AddFile("notes.txt", "on the disc\n");
        std::string failure;
        ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
        dm->zel.StartStopUnit(false); // the user puts the disc back in

        bool shownBefore = true;
        WhenModal(QStringLiteral("WriteCDSetupForm"), [&](QWidget* w) {
            if (!Child<QPushButton>(w, "bnAdvanced")->isChecked())
                Click(w, "bnAdvanced");
            auto* box = Child<QCheckBox>(w, "cbReplace");
            shownBefore = box->isChecked();
            EXPECT_TRUE(box->isVisible() && box->isEnabled());
            box->setChecked(replace);
            Child<QCheckBox>(w, "cbImport")->setChecked(true);
            Click(w, "bnWrite");
        });
        ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
        EXPECT_EQ(shownBefore, !replace) << "off at first, then the last write's choice";
        root.Clear();
        AddFile("notes.txt", "written again\n");
        bool listed = false;
        if (!replace)
            WhenModal(QStringLiteral("LeftOutForm"), [&listed](QWidget* w) {
                listed = true;
                Click(w, "bnWrite");
            });
        ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
        EXPECT_EQ(listed, !replace) << "a file kept from the disc is listed as left out";
        const vd::Medium disc = Disc();
        ASSERT_EQ(disc.sessions.size(), 2u);
        const auto files = ReadBackWithXorriso(replace ? "replaced" : "kept", disc.tracks.at(1).start);
        ASSERT_EQ(files.count("notes.txt"), 1u);
        EXPECT_EQ(files.at("notes.txt"), replace ? "written again\n" : "on the disc\n");
    }
}

// The command-line burn: a written CD-RW is erased first, written without a question, left in the
// drive, and the status says success; a CD-R without room ends with status 1 and the message.
TEST_F(WriteWindow, CommandLineBurnErasesARewritableDiscAndLeavesItIn) {
    ASSERT_TRUE(Installed("xorriso"));
    Open(vd::MediumKind::CDRW);
    AddFile("old.txt", "the disc held this before\n");
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    dm->zel.StartStopUnit(false);
    Attach();

    expected["new.txt"] = "written from the command line\n";
    AddFile("new.txt", expected["new.txt"]);
    EXPECT_EQ(RunCommandLineBurn(*dm, root), 0);
    EXPECT_FALSE(TrayOpen()) << "the disc stays in the drive";
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 1u) << "the old session was erased";
    EXPECT_EQ(ReadBackWithXorriso("cmdline"), expected);
}

TEST_F(WriteWindow, CommandLineBurnWithoutRoomExitsWithTheMessage) {
    Open(vd::MediumKind::CDR, {}, 300);
    EXPECT_EQ(RunCommandLineBurn(*dm, root), NoCommandLineBurn) << "nothing named: the window opens";
    AddFile("big.bin", Random(2 * 1024 * 1024, 12));
    testing::internal::CaptureStderr();
    const int status = RunCommandLineBurn(*dm, root);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    EXPECT_NE(err.find("There is not enough space to burn this compilation onto this medium."),
              std::string::npos)
        << err;
    EXPECT_TRUE(Disc().tracks.empty());
}

} // namespace
