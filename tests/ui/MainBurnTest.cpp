// The main window's drive and burn commands against the virtual recorder: the sources are dropped
// into the window as from a file manager, each burn is started from the window's menus and toolbar,
// answered the way a user answers the dialogs, and every disc is read back by programs that have
// nothing to do with Vemor.

#include "WriteUiFixture.h"
#include "audio/WorkFolder.h"
#include "photo/AlbumCatalog.h"
#include "photo/AlbumDatabase.h"
#include "photo/PhotoDisc.h"
#include "ui/base/Msg.h"
#include "ui/main/Main.h"
#include "ui/views/DataView.h"
#include "ui/widgets/CDGauge.h"
#include "ui/write/BootSetup.h"
#include "ui/write/PrepareThumbForm.h"
#include "ui/write/WriteCD.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QTest>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <cstring>
#include <optional>
#include <regex>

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

// The options dialog's answer: `label` typed when not empty, "Import last session" set as given
// or, when not given, left as the dialog offers it.
struct TOptions {
    QString label;
    std::optional<bool> import;
    bool verify = false;
};

// How the dialog offered "Import last session".
struct TImportBox {
    bool enabled = false, checked = false;
};

class MainBurn : public WriteUiFixture {
public:
    std::unique_ptr<TMainForm> form;
    TImportBox offered; // by the last options dialog

    void TearDown() override {
        CloseWindow();
        WriteUiFixture::TearDown();
    }
    void CloseWindow() {
        if (form)
            form->close();
        form.reset();
    }

    // The main window on a recorder that holds a blank `kind` disc.
    void OpenWindow(vd::MediumKind kind) {
        Close();
        Place(vd::Medium::Blank(kind, 0), {QuickDrive()});
        ShowWindow();
    }
    // A new run of the program on the recorder: the data module, then the window, which finds the
    // drive itself.
    void ShowWindow(const QStringList& arguments = {}) {
        Close();
        dm = std::make_unique<TdmData>();
        auto quick = [](int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms / 50)); };
        dm->zel.SleepMs = quick;
        dm->Cue.SleepMs = quick;
        form = std::make_unique<TMainForm>(*dm);
        ASSERT_TRUE(form->ASPIInitialized());
        form->ConnectBurnCommands();
        form->SetCommandLine(arguments);
        form->show();
        if (arguments.isEmpty()) {
            ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        }
    }

    // Sources (under src/) dragged from a file manager and dropped at `at` on `viewport`.
    void DropFiles(QWidget* viewport, QPoint at, const std::vector<std::string>& rels) {
        QList<QUrl> urls;
        for (const std::string& rel : rels) {
            const std::string path = dir / ("src/" + rel);
            ASSERT_TRUE(fs::exists(path)) << path;
            urls << QUrl::fromLocalFile(QString::fromStdString(path));
        }
        QMimeData data;
        data.setUrls(urls);
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &enter);
        ASSERT_TRUE(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(viewport, &drop);
        EXPECT_TRUE(drop.isAccepted());
    }
    // Sources dropped onto `node` of the compilation tree.
    void DropOnNode(QTreeWidgetItem* node, const std::vector<std::string>& rels) {
        ASSERT_NE(node, nullptr);
        QTreeWidget* tree = form->DataTree();
        ASSERT_TRUE(tree->isVisible());
        tree->scrollToItem(node);
        const QPoint at = tree->visualItemRect(node).center();
        ASSERT_EQ(tree->itemAt(at), node) << "the drop point lies on the node";
        DropFiles(tree->viewport(), at, rels);
    }
    // Data mode: sources dropped onto the disc's node at the top of the compilation tree.
    void Compile(const std::vector<std::string>& rels) {
        DropOnNode(form->DataTree()->topLevelItem(0), rels);
    }
    // Photo mode: an album made with the "New Albom" button and named in the window's name box, then
    // its pictures dropped onto the album's node.
    void CompileAlbum(const std::string& name, const std::vector<std::string>& pictures) {
        const QString wanted = QString::fromStdString(name);
        bool asked = false;
        const auto box = form->InputQuery;
        form->InputQuery = [&asked, wanted](const QString& title, const QString&, QString& text) {
            asked = title == QStringLiteral("New Album");
            text = wanted;
            return true;
        };
        ClickTool("TreeToolbar", form->bnNewFolder);
        form->InputQuery = box;
        ASSERT_TRUE(asked) << "the album name is asked";
        EXPECT_EQ(form->bnNewFolder->text(), QStringLiteral("New Albom"));
        QTreeWidget* tree = form->DataTree();
        QTreeWidgetItem* album = nullptr;
        for (int i = 0; i < tree->topLevelItemCount(); ++i)
            if (tree->topLevelItem(i)->text(0) == wanted)
                album = tree->topLevelItem(i);
        ASSERT_NE(album, nullptr) << name;
        DropOnNode(album, pictures);
    }
    // Audio mode: tracks dropped onto the list of tracks (the tree is hidden).
    void CompileTracks(const std::vector<std::string>& rels) {
        auto* list = form->DataView()->findChild<QTreeWidget*>(QStringLiteral("DataView"));
        ASSERT_NE(list, nullptr);
        ASSERT_TRUE(list->isVisible());
        EXPECT_FALSE(form->DataTree()->isVisible());
        DropFiles(list->viewport(), list->viewport()->rect().center(), rels);
    }

    void ClickTool(const char* toolbar, QAction* action) {
        auto* bar = form->findChild<QToolBar*>(QString::fromLatin1(toolbar));
        ASSERT_NE(bar, nullptr) << toolbar;
        QWidget* button = bar->widgetForAction(action);
        ASSERT_NE(button, nullptr) << action->objectName().toStdString();
        ASSERT_TRUE(button->isEnabled()) << action->objectName().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // Answers the options dialog with "Write!"; notes whether Write CD was disabled while the write
    // window ran.
    void AnswerOptions(const TOptions& options, bool* writeDisabled = nullptr) {
        WhenModal(QStringLiteral("WriteCDSetupForm"), [this, options](QWidget* w) {
            if (!options.label.isEmpty())
                Child<QLineEdit>(w, "edLabel")->setText(options.label);
            auto* import = Child<QCheckBox>(w, "cbImport");
            if (!import->isVisible())
                Click(w, "bnAdvanced");
            offered = {import->isEnabled(), import->isChecked()};
            if (options.import)
                import->setChecked(*options.import);
            Child<QCheckBox>(w, "cbVerify")->setChecked(options.verify);
            Click(w, "bnWrite");
        });
        if (writeDisabled)
            When([] { return TopLevel(QStringLiteral("WriteCDForm")) != nullptr; },
                 [this, writeDisabled] { *writeDisabled = !form->miWriteCD->isEnabled(); });
    }

    // Write CD from the main toolbar, through the options dialog and the write window.
    // A burn that works ends with a message that says so; `succeeds` false leaves the window's
    // messages to the caller.
    void WriteFromToolbar(const TOptions& options, bool succeeds = true) {
        bool disabled = false;
        AnswerOptions(options, &disabled);
        std::string said;
        if (succeeds)
            AnswerPlainMessage(said);
        ASSERT_TRUE(QTest::qWaitFor([this] { return form->miWriteCD->isEnabled(); }))
            << "a compilation and a drive that writes";
        ClickTool("MainToolbar", form->miWriteCD);
        EXPECT_TRUE(disabled) << "Write CD is disabled while the write window runs";
        EXPECT_TRUE(form->miWriteCD->isEnabled()) << "and enabled again afterwards";
        EXPECT_TRUE(form->findChild<QWidget*>(QStringLiteral("pnCancel"))->isHidden());
        EXPECT_EQ(TopLevel(QStringLiteral("WriteCDForm")), nullptr);
        if (succeeds) {
            EXPECT_EQ(said, options.verify
                                ? "The disc was written and verified: every sector reads back as it "
                                  "was written."
                                : "The disc was written.");
        }
    }

    std::string SweepWave(const std::string& name, long frames, int seed) {
        const std::string path = dir / ("src/" + name);
        fs::create_directories(dir / "src");
        const Output o =
            Shell("sox -r 44100 -c 2 -n -b 16 " + Q(path) + " synth " + std::to_string(frames) + "s sine " +
                  std::to_string(200 + 50 * seed) + "-" + std::to_string(3000 + 400 * seed) + " vol 0.6");
        EXPECT_EQ(o.status, 0) << o.text;
        return path;
    }
    // Pictures src/<name>/p<i>.png; returns their names under src/.
    std::vector<std::string> MakeAlbum(const std::string& name, int count, int size) {
        std::vector<std::string> pictures;
        for (int i = 0; i < count; ++i) {
            QImage picture(size, size * 3 / 4, QImage::Format_RGB32);
            picture.fill(QColor(40 * i % 255, 90, 200));
            dir.mkdir("src/" + name);
            pictures.push_back(name + "/p" + std::to_string(i) + ".png");
            EXPECT_TRUE(picture.save(QString::fromStdString(dir / ("src/" + pictures.back()))));
        }
        return pictures;
    }
};

// The tray of the selected drive opens from the toolbar and closes from the CD menu.
TEST_F(MainBurn, EjectAndCloseReachTheRecorder) {
    OpenWindow(vd::MediumKind::CDR);
    ASSERT_FALSE(TrayOpen());
    ClickTool("MainToolbar", form->miEject);
    EXPECT_TRUE(TrayOpen());
    form->miCloseCD->trigger();
    EXPECT_FALSE(TrayOpen());
    form->miCloseCD->trigger();
    EXPECT_FALSE(TrayOpen()) << "closing a closed tray changes nothing and says nothing";
}

TEST_F(MainBurn, BootableDiscChosenAgainLeavesTheNextDiscNotBootable) {
    ASSERT_TRUE(Installed("xorriso"));
    OpenWindow(vd::MediumKind::CDR);
    const std::string image = dir.write("boot/floppy.IMA", std::string(1474560, '\x5A'));
    ASSERT_TRUE(form->miBoot->isCheckable());
    EXPECT_FALSE(form->miBoot->isChecked());
    WhenModal(QStringLiteral("BootSetupDlg"), [image](QWidget* w) {
        Child<QLineEdit>(w, "edFile")->setText(QString::fromStdString(image));
        Click(w, "bnOK");
    });
    form->miBoot->trigger();
    EXPECT_TRUE(form->miBoot->isChecked());
    EXPECT_TRUE(dm->zel.Bootable);
    EXPECT_EQ(dm->zel.BootImage, image);

    form->miBoot->trigger(); // no dialog: the mark goes
    EXPECT_FALSE(form->miBoot->isChecked());
    EXPECT_FALSE(dm->zel.Bootable);

    dir.write("src/hello.txt", "not a boot disc\n");
    ASSERT_NO_FATAL_FAILURE(Compile({"hello.txt"}));
    WriteFromToolbar({});
    const Output report = Shell("xorriso -indev " + Q(Exported()) + " -report_el_torito plain");
    EXPECT_EQ(report.text.find("El Torito boot img"), std::string::npos) << report.text;
    EXPECT_EQ(ReadBackWithXorriso("disc").count("hello.txt"), 1u);
}

// The options dialog cancelled: nothing is written and Write CD is offered again.
TEST_F(MainBurn, WriteCdCancelledInTheOptionsDialogWritesNothing) {
    OpenWindow(vd::MediumKind::CDR);
    dir.write("src/kept.txt", "stays unburned\n");
    ASSERT_NO_FATAL_FAILURE(Compile({"kept.txt"}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->miWriteCD->isEnabled(); }));
    bool writeWindow = false;
    QTimer watch; // the test's own, so that it ends with the test
    QObject::connect(&watch, &QTimer::timeout,
                     [&writeWindow] { writeWindow |= TopLevel(QStringLiteral("WriteCDForm")) != nullptr; });
    watch.start(5);
    WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) { Click(w, "bnCancel"); });
    form->miWriteCD->trigger();
    EXPECT_FALSE(writeWindow);
    EXPECT_TRUE(Disc().tracks.empty());
    EXPECT_FALSE(TrayOpen());
    EXPECT_TRUE(form->miWriteCD->isEnabled());
}

// A compilation larger than the disc is said before the options dialog, with its figures;
// cancelled there, nothing more is asked and nothing is written.
TEST_F(MainBurn, WriteCdWarnsWhenTheCompilationDoesNotFit) {
    OpenWindow(vd::MediumKind::CDR);
    const std::string big = dir.write("src/big.bin", "");
    std::filesystem::resize_file(big, 750ull << 20); // sparse: no disc space taken
    ASSERT_NO_FATAL_FAILURE(Compile({"big.bin"}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !form->CompilationFits(); }));
    QString warning;
    bool options = false;
    QTimer watch; // the test's own, so that it ends with the test
    QObject::connect(&watch, &QTimer::timeout,
                     [&options] { options |= TopLevel(QStringLiteral("WriteCDSetupForm")) != nullptr; });
    watch.start(5);
    When(
        [] {
            return QApplication::activeModalWidget() &&
                   QApplication::activeModalWidget()->findChild<QLabel*>("Message");
        },
        [&warning] {
            QWidget* box = QApplication::activeModalWidget();
            warning = box->findChild<QLabel*>("Message")->text();
            Click(box, "Cancel");
        });
    form->miWriteCD->trigger();
    EXPECT_TRUE(warning.contains(QStringLiteral("does not fit"))) << warning.toStdString();
    EXPECT_TRUE(warning.contains(form->Gauge()->FiguresText())) << warning.toStdString();
    EXPECT_FALSE(options) << "cancelled at the warning";
    EXPECT_TRUE(Disc().tracks.empty());
    EXPECT_TRUE(form->miWriteCD->isEnabled());
}

// Data mode on the program's first run (no settings yet): a first session, the tray closed from the
// menu, the program started again and a second session, the options dialog answered with "Write!"
// alone both times. The import is not offered on the blank disc and is on for the second session,
// which keeps the first one's files; both sessions read back with isoinfo and xorriso.
TEST_F(MainBurn, DataJourneyWithASecondSession) {
    for (const char* tool : {"xorriso", "isoinfo"})
        ASSERT_TRUE(Installed(tool));
    ASSERT_FALSE(fs::exists(std::string(std::getenv("XDG_CONFIG_HOME")) + "/Dravelin.ini"));
    OpenWindow(vd::MediumKind::CDR);
    dir.write("src/first.txt", "session one\n");
    dir.write("src/docs/deep/notes.txt", "in a folder\n");
    ASSERT_NO_FATAL_FAILURE(Compile({"first.txt", "docs"}));
    WriteFromToolbar({QStringLiteral("FIRST"), std::nullopt});
    EXPECT_FALSE(offered.enabled) << "nothing to import from a blank disc";
    EXPECT_FALSE(offered.checked);
    ASSERT_EQ(Disc().sessions.size(), 1u);
    EXPECT_TRUE(TrayOpen()) << "the disc comes out after a write from the window";
    form->miCloseCD->trigger();

    CloseWindow();
    ShowWindow(); // the program's second run, with the settings the first one stored
    dir.write("src/second.txt", "session two\n");
    ASSERT_NO_FATAL_FAILURE(Compile({"second.txt"}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return form->Disc().Ready && form->Disc().FirstSession != 0; }))
        << "the window has read the written disc";
    WriteFromToolbar({QStringLiteral("SECOND"), std::nullopt});
    EXPECT_TRUE(offered.enabled) << "the disc has a session to import";
    EXPECT_TRUE(offered.checked);
    ASSERT_EQ(Disc().sessions.size(), 2u);

    const std::string iso = Exported();
    const Output info = Shell("isoinfo -d -i " + Q(iso));
    EXPECT_NE(info.text.find("Volume id: FIRST"), std::string::npos) << "the first session stays\n"
                                                                     << info.text;
    const std::int32_t second = Disc().tracks.at(1).start;
    const Output pvd =
        Shell("xorriso -indev " + Q(iso) + " -load sbsector " + std::to_string(second) + " -pvd_info");
    EXPECT_TRUE(std::regex_search(pvd.text, std::regex(R"(Volume Id\s*:\s*SECOND)"))) << pvd.text;
    EXPECT_EQ(ReadBackWithXorriso("last", second),
              (std::map<std::string, std::string>{{"docs/deep/notes.txt", "in a folder\n"},
                                                  {"first.txt", "session one\n"},
                                                  {"second.txt", "session two\n"}}))
        << "the second session lists the first one's files beside its own";
    const auto first = ReadBackWithXorriso("first", 0);
    EXPECT_EQ(first.count("second.txt"), 0u);
    EXPECT_EQ(first.count("first.txt"), 1u);
}

// A burn cancelled in the write window leaves its session open; the next Write CD is refused with
// the window's own remedy offered ("Close Session" in the CD menu), which closes the session, and
// the burn after it goes on as a second session. The disc read back with xorriso.
TEST_F(MainBurn, ACancelledBurnIsClosedFromTheWindowAndTheDiscGoesOn) {
    ASSERT_TRUE(Installed("xorriso"));
    vd::FaultConfig faults;
    // Short of the 4 seconds (300 blocks) a CD track needs before a drive closes it: Close
    // Session pads the track first.
    faults.holdWriteLba = 100;
    faults.holdReleaseFile = dir / "release";
    Close();
    Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {QuickDrive(faults)});
    ShowWindow();
    auto* cdMenu = form->findChild<QMenu*>(QStringLiteral("mnCD"));
    ASSERT_NE(cdMenu, nullptr);
    EXPECT_TRUE(cdMenu->actions().contains(form->miCloseSession));
    EXPECT_EQ(form->miCloseSession->text(), QStringLiteral("Close &Session"));

    std::string cancelled(1500000, 'c');
    dir.write("src/cancelled.bin", cancelled);
    ASSERT_NO_FATAL_FAILURE(Compile({"cancelled.bin"}));
    When([this] { return fs::exists(dir / "release.held"); },
         [this] {
             When([] { return qobject_cast<TMessageForm*>(QApplication::activeModalWidget()) != nullptr; },
                  [] { Click(QApplication::activeModalWidget(), "OK"); });
             Click(TopLevel(QStringLiteral("WriteCDForm")), "bnCancel");
             dir.write("release", "");
         });
    std::string aborted;
    AnswerPlainMessage(aborted);
    WriteFromToolbar({QStringLiteral("CANCELLED"), std::nullopt}, false);
    EXPECT_EQ(aborted, "ZezuRA process done with error OPERATION ABORTED BY USER");
    ASSERT_EQ(Disc().sessions.size(), 1u);
    ASSERT_FALSE(Disc().sessions[0].closed) << "an aborted burn leaves its session open";
    ASSERT_LT(Disc().tracks.at(0).recorded, 300) << "a track shorter than a CD track may be";
    form->miCloseCD->trigger();
    // The status bar tells the open session from a blank disc and offers the way on.
    auto* status = form->findChild<QLabel*>(QStringLiteral("lbDiscStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [status] { return status->text().contains(QStringLiteral("session left open")); }, 30000))
        << status->text().toStdString();
    EXPECT_FALSE(status->text().contains(QStringLiteral("Blank"))) << status->text().toStdString();
    EXPECT_TRUE(status->text().contains(QStringLiteral("<a href=\"close-session\">Close Session</a>")))
        << status->text().toStdString();

    // The next burn is refused before it writes, and offers to close the session.
    form->miNew->trigger();
    dir.write("src/after.txt", "written after the close\n");
    ASSERT_NO_FATAL_FAILURE(Compile({"after.txt"}));
    QString offer;
    std::string closed;
    When([] { return qobject_cast<TMessageForm*>(QApplication::activeModalWidget()) != nullptr; },
         [&offer, &closed] {
             QWidget* box = QApplication::activeModalWidget();
             offer = Child<QLabel>(box, "Message")->text();
             AnswerPlainMessage(closed);
             Click(box, "Yes");
         });
    AnswerOptions({QStringLiteral("REFUSED"), std::nullopt});
    ClickTool("MainToolbar", form->miWriteCD);
    EXPECT_TRUE(offer.contains(QStringLiteral("never closed"))) << offer.toStdString();
    EXPECT_TRUE(offer.contains(QStringLiteral("\"Close Session\""))) << offer.toStdString();
    EXPECT_FALSE(offer.contains(QStringLiteral("vemor-cli"))) << offer.toStdString();
    EXPECT_TRUE(std::regex_search(
        closed, std::regex("^The open track held [0-9]+ blocks; it was padded with [0-9]+ "
                           "blocks of zeros to 300, the least a CD track holds\\.\n"
                           "The open session is closed: the disc takes the next session\\.$")))
        << closed;
    EXPECT_EQ(Disc().tracks.at(0).recorded, 300);
    ASSERT_EQ(Disc().sessions.size(), 1u);
    EXPECT_TRUE(Disc().sessions[0].closed);
    EXPECT_FALSE(TrayOpen()) << "the refused burn ejected nothing";

    // The command says when there is nothing to close (run here from the status bar's link).
    std::string nothing;
    AnswerPlainMessage(nothing);
    emit status->linkActivated(QStringLiteral("close-session"));
    EXPECT_EQ(nothing, "The disc has no unfinished session: nothing to close.");

    ASSERT_TRUE(QTest::qWaitFor([this] { return form->Disc().Ready && form->Disc().FirstSession != 0; }));
    // The interrupted file's sectors were never all written: the import lists it as left out.
    QString leftOut;
    WhenModal(QStringLiteral("LeftOutForm"), [&leftOut](QWidget* w) {
        auto* list = Child<QListWidget>(w, "lbEntries");
        for (int i = 0; i < list->count(); ++i)
            leftOut += list->item(i)->text() + '\n';
        Click(w, "bnWrite");
    });
    WriteFromToolbar({QStringLiteral("AFTER"), true});
    EXPECT_TRUE(leftOut.contains(QStringLiteral("cancelled.bin"))) << leftOut.toStdString();
    const vd::Medium disc = Disc();
    ASSERT_EQ(disc.sessions.size(), 2u);
    const auto last = ReadBackWithXorriso("after", disc.tracks.back().start);
    EXPECT_EQ(last.count("after.txt"), 1u);
    ASSERT_EQ(last.count("after.txt") ? last.at("after.txt") : "", "written after the close\n");
}

// A burn that worked says so once the write window has gone, with the verification's result when
// the disc was read back; the status shows the written disc.
TEST_F(MainBurn, AWriteThatWorkedSaysSoWithTheVerification) {
    ASSERT_TRUE(Installed("xorriso"));
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "verified" : "not verified");
        OpenWindow(vd::MediumKind::CDR);
        dir.write("src/said.txt", "a write that worked\n");
        ASSERT_NO_FATAL_FAILURE(Compile({"said.txt"}));
        WriteFromToolbar({QStringLiteral("SAID"), std::nullopt, verify});
        EXPECT_EQ(ReadBackWithXorriso(verify ? "verified" : "written").count("said.txt"), 1u);
        CloseWindow();
    }
}

// Photo mode: the disc lists its albums through the viewer it carries.
TEST_F(MainBurn, PhotoJourneyEndsInADiscWithItsAlbumsAndTheViewer) {
    ASSERT_TRUE(Installed("xorriso"));
    OpenWindow(vd::MediumKind::CDR);
    ClickTool("MainToolbar", form->miPhotoCD);
    ASSERT_EQ(form->Mode(), dmPhoto);
    ASSERT_NO_FATAL_FAILURE(CompileAlbum("Holiday", MakeAlbum("Holiday", 3, 64)));
    ASSERT_NO_FATAL_FAILURE(CompileAlbum("Garden", MakeAlbum("Garden", 2, 48)));
    WriteFromToolbar({QStringLiteral("PHOTOS"), false});

    const auto files = ReadBackWithXorriso("photo");
    EXPECT_EQ(files.count("Holiday/p0.png") + files.count("Holiday/p2.png") + files.count("Garden/p1.png"),
              3u);
    ASSERT_EQ(files.count(ViewerFileName), 1u) << "the viewer is on the disc";
    const auto albums = AlbumsOfTheViewer("photo");
    ASSERT_EQ(albums.size(), 2u);
    EXPECT_EQ(albums[0].name, "Holiday");
    EXPECT_EQ(albums[0].pictures, 3);
    EXPECT_EQ(albums[1].name, "Garden");
    EXPECT_EQ(albums[1].pictures, 2);
}

// The progress window of Test CD closed by the user (Escape, the title bar) stops the build like its
// Cancel, and stays until the build has let go of it.
TEST_F(MainBurn, TestCdProgressWindowClosedByTheUserStopsTheBuild) {
    struct Case {
        const char* name;
        bool escape;
    };
    const Case cases[] = {{"Escape", true}, {"the title bar's close", false}};
    OpenWindow(vd::MediumKind::CDR);
    form->miPhotoCD->trigger();
    ASSERT_NO_FATAL_FAILURE(CompileAlbum("Holiday", MakeAlbum("Holiday", 12, 400)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool closed = false, aliveAfterClose = false;
        When([] { return TopLevel(QStringLiteral("PrepareThumbForm")) != nullptr; },
             [&closed, &aliveAfterClose, escape = c.escape] {
                 QPointer<QWidget> window = TopLevel(QStringLiteral("PrepareThumbForm"));
                 if (escape)
                     QTest::keyClick(window, Qt::Key_Escape);
                 else
                     window->close();
                 QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                 closed = true;
                 aliveAfterClose = !window.isNull();
             });
        EXPECT_FALSE(PrepareThumbnails(form->RootFolder(), form.get())) << "the build stopped";
        EXPECT_TRUE(closed);
        EXPECT_TRUE(aliveAfterClose) << "the build still calls the window";
        EXPECT_EQ(TopLevel(QStringLiteral("PrepareThumbForm")), nullptr);
    }
}

// Test CD builds the album database with its progress window, then starts the viewer; a viewer
// that cannot start shows the system's reason.
TEST_F(MainBurn, TestCdBuildsTheDatabaseAndNamesWhyTheViewerDidNotStart) {
    OpenWindow(vd::MediumKind::CDR);
    form->miPhotoCD->trigger();
    // 12 large pictures: long enough for the progress window to be seen
    ASSERT_NO_FATAL_FAILURE(CompileAlbum("Holiday", MakeAlbum("Holiday", 12, 400)));
    ASSERT_TRUE(form->miTestCD->isVisible());
    TempDir noViewer;
    SetProgramFolder(noViewer.path());
    QString shown;
    bool progressSeen = false;
    When([] { return TopLevel(QStringLiteral("PrepareThumbForm")) != nullptr; },
         [&progressSeen] { progressSeen = true; });
    WhenModal(QString(), [&shown](QWidget* w) {
        for (QLabel* label : w->findChildren<QLabel*>())
            shown += label->text();
        w->close();
    });
    ClickTool("MainToolbar", form->miTestCD);
    SetProgramFolder(bin);
    EXPECT_TRUE(progressSeen);
    EXPECT_TRUE(shown.contains(QStringLiteral("No such file"), Qt::CaseInsensitive)) << shown.toStdString();
    std::string error;
    auto catalog = AlbumCatalog::OpenFile(AlbumDatabasePath(), error);
    ASSERT_TRUE(catalog) << error;
    const auto albums = catalog->Albums(error);
    ASSERT_EQ(albums.size(), 1u) << error;
    EXPECT_EQ(albums[0].name, "Holiday");
    EXPECT_EQ(albums[0].pictures, 12);
}

// Audio mode: the tracks on the disc equal their sources sample for sample.
TEST_F(MainBurn, AudioJourneyGivesTracksEqualToTheirSources) {
    ASSERT_TRUE(Installed("sox"));
    OpenWindow(vd::MediumKind::CDR);
    ClickTool("MainToolbar", form->miAudioCD);
    ASSERT_EQ(form->Mode(), dmAudio);
    const std::string one = SweepWave("one.wav", 200000, 1);
    const std::string two = SweepWave("two.wav", 180001, 2);
    ASSERT_NO_FATAL_FAILURE(CompileTracks({"one.wav", "two.wav"}));
    WriteFromToolbar({});

    const std::string out = dir / "tracks";
    const Output o = Shell(Q(bin + "/vemor-vdisc") + " export-audio vdrive0 " + Q(out));
    ASSERT_EQ(o.status, 0) << o.text;
    int n = 0;
    for (const std::string& source : {one, two}) {
        ++n;
        const std::string track = out + "/track0" + std::to_string(n) + ".wav";
        ASSERT_TRUE(fs::exists(track)) << track;
        auto expected = Samples(source, dir / "s.raw");
        expected.resize((expected.size() + 1175) / 1176 * 1176, 0); // the last frame filled with silence
        EXPECT_TRUE(Samples(track, dir / "t.raw") == expected) << source;
    }
    EXPECT_FALSE(fs::exists(out + "/track03.wav"));
    const TFolderResult work = WorkFolder();
    EXPECT_TRUE(!fs::exists(work.path) || fs::is_empty(work.path)) << "the write removed its work files";
}

// Burn ISO image...: the chooser is asked with the image filter, and the disc starts with the
// image byte for byte.
TEST_F(MainBurn, BurnIsoImageWritesTheChosenFile) {
    ASSERT_TRUE(Installed("xorriso"));
    OpenWindow(vd::MediumKind::CDR);
    dir.write("iso/a.txt", "in the image\n");
    const std::string iso = dir / "made.iso";
    const Output made = Shell("xorriso -as mkisofs -V IMAGED -J -R -o " + Q(iso) + " " + Q(dir / "iso"));
    ASSERT_EQ(made.status, 0) << made.text;
    QString filter;
    SetOpenFileChooser([&filter, iso](QWidget*, const QString& f) {
        filter = f;
        return QString::fromStdString(iso);
    });
    AnswerOptions({});
    std::string said;
    AnswerPlainMessage(said);
    form->miBurnISO->trigger();
    SetOpenFileChooser(nullptr);
    EXPECT_EQ(said, "The disc was written.");
    EXPECT_TRUE(filter.startsWith(QStringLiteral("Image Files (*.iso)"))) << filter.toStdString();
    EXPECT_TRUE(dm->BurnImageFile);
    const std::string image = ReadFile(iso);
    const std::string disc = ReadFile(Exported());
    ASSERT_GE(disc.size(), image.size());
    EXPECT_TRUE(disc.compare(0, image.size(), image) == 0) << "the disc starts with the image";

    // A chooser left without a file starts nothing.
    SetOpenFileChooser([](QWidget*, const QString&) { return QString(); });
    form->miBurnISO->trigger();
    SetOpenFileChooser(nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

// Files on the command line are burned through the write window without a question; the program
// ends with status 0 and the disc stays in the drive.
TEST_F(MainBurn, CommandLineFilesAreBurnedAndTheProgramEnds) {
    ASSERT_TRUE(Installed("xorriso"));
    Close();
    Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {QuickDrive()});
    dir.write("src/cl/a.txt", "from the command line\n");
    dir.write("src/b.txt", "single\n");
    ShowWindow({QStringLiteral("-vARGS"), QString::fromStdString(dir / "src/cl"),
                QString::fromStdString(dir / "src/b.txt")});
    EXPECT_FALSE(form->isVisible()) << "the window closes after the burn";
    EXPECT_EQ(form->ExitCode(), 0);
    EXPECT_FALSE(TrayOpen());
    EXPECT_EQ(
        ReadBackWithXorriso("cl"),
        (std::map<std::string, std::string>{{"cl/a.txt", "from the command line\n"}, {"b.txt", "single\n"}}));
    const Output info = Shell("isoinfo -d -i " + Q(Exported()));
    EXPECT_NE(info.text.find("Volume id: ARGS"), std::string::npos) << info.text;
}

// Erase Disc runs the erase dialog on the data burner's drive: the written CD-RW is blank again.
TEST_F(MainBurn, EraseDiscLeavesTheRewritableBlank) {
    Open(vd::MediumKind::CDRW);
    AddFile("old.txt", "erase me\n");
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    dm->zel.StartStopUnit(false);
    ASSERT_FALSE(Disc().tracks.empty());
    ShowWindow();
    WhenModal(QStringLiteral("EraseCDForm"), [](QWidget* w) {
        Child<QComboBox>(w, "cbMethod")->setCurrentIndex(0);
        AnswerEraseQuestion();
        Click(w, "bnErase");
    });
    form->miErase->trigger();
    EXPECT_FALSE(dm->zel.Erasing());
    EXPECT_TRUE(Disc().tracks.empty()) << "the disc is blank again";
    EXPECT_TRUE(QTest::qWaitFor([this] { return form->Disc().Ready && form->Disc().FirstSession == 0; }))
        << "the window reads the blank disc again";
}

} // namespace
