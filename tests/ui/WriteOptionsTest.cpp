// The options, boot and erase dialogs against the virtual recorder, answered the way a user
// answers them.

#include "WriteUiFixture.h"
#include "isowriter/CDBC.h"
#include "job/BurnJob.h"
#include "model/Folder.h"
#include "ui/base/BurnState.h"
#include "ui/base/Registry.h"
#include "ui/write/BootSetup.h"
#include "ui/write/EraseCD.h"
#include "ui/write/WriteCD.h"
#include "ui/write/WriteCDSetup.h"
#include "ui/write/WriteJob.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <algorithm>
#include <regex>

using namespace vemor;
using namespace vemor::test;

namespace {

void Store(const std::map<QString, QString>& values) {
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), true));
    for (const auto& [name, value] : values)
        reg.WriteString(name, value);
}

class WriteOptions : public WriteUiFixture {
public:
    // What the options dialog shows when it opens; it is then cancelled.
    struct Shown {
        QString caption;
        bool formatEnabled = false, formatChecked = false, importEnabled = false, importChecked = false;
        bool importShown = false, labelShown = false, advanced = false;
        bool verifyEnabled = false, verifyChecked = false;
        bool finalizeEnabled = false;
        QString speed;
    };
    Shown OpenAndCancel() {
        Shown shown;
        WhenModal(QStringLiteral("WriteCDSetupForm"), [&shown](QWidget* w) {
            shown.caption = w->windowTitle();
            shown.formatEnabled = Child<QCheckBox>(w, "cbFormat")->isEnabled();
            shown.formatChecked = Child<QCheckBox>(w, "cbFormat")->isChecked();
            shown.importEnabled = Child<QCheckBox>(w, "cbImport")->isEnabled();
            shown.importChecked = Child<QCheckBox>(w, "cbImport")->isChecked();
            shown.importShown = !Child<QCheckBox>(w, "cbImport")->isHidden();
            shown.labelShown =
                Child<QLineEdit>(w, "edLabel")->isVisible() && Child<QLabel>(w, "lbLabel")->isVisible();
            shown.advanced = Child<QPushButton>(w, "bnAdvanced")->isChecked();
            shown.verifyEnabled = Child<QCheckBox>(w, "cbVerify")->isEnabled();
            shown.finalizeEnabled = Child<QCheckBox>(w, "cbFinalize")->isEnabled();
            shown.verifyChecked = Child<QCheckBox>(w, "cbVerify")->isChecked();
            shown.speed = Child<QComboBox>(w, "cbSpeed")->currentText();
            Click(w, "bnCancel");
        });
        EXPECT_FALSE(RunWriteOptions(*dm, nullptr));
        return shown;
    }
    // A disc an earlier burn wrote one session onto, left open for more.
    void OpenWithASession(vd::MediumKind kind) {
        vd::Medium m = ClosedDisc(kind);
        m.finalized = false;
        Close();
        Place(m, {QuickDrive()});
        Attach();
    }
};

TEST_F(WriteOptions, TheCheckBoxesFollowTheModeAndTheDisc) {
    struct Case {
        const char* name;
        vd::MediumKind kind;
        bool session; // the disc holds a session, else it is blank
        TDiscMode mode;
        bool imageFile;
        bool formatEnabled, formatChecked, importEnabled, importChecked, advanced;
        // An audio CD has no files to compare: the stored "VerifyDisc" is not read.
        bool verifyEnabled, verifyChecked;
        const char* caption;
    };
    const Case cases[] = {
        // A CD-R cannot be erased: "Format CD" is neither offered nor shown ticked.
        {"audio on a CD-R", vd::MediumKind::CDR, false, dmAudio, false, false, false, false, false, false,
         false, false, "Record Audio CD Setup"},
        {"audio on a CD-RW", vd::MediumKind::CDRW, false, dmAudio, false, true, true, false, false, false,
         false, false, "Record Audio CD Setup"},
        {"an image file on a CD-RW", vd::MediumKind::CDRW, false, dmData, true, false, true, false, false,
         true, true, true, "Record CD Setup"},
        // Nothing to import from a blank disc.
        {"data on a blank CD-R", vd::MediumKind::CDR, false, dmData, false, false, false, false, false, true,
         true, true, "Record CD Setup"},
        {"data on a CD-R with a session", vd::MediumKind::CDR, true, dmData, false, false, false, true, true,
         true, true, true, "Record CD Setup"},
        {"data on a blank CD-RW", vd::MediumKind::CDRW, false, dmData, false, true, false, false, false, true,
         true, true, "Record CD Setup"},
        {"data on a CD-RW with a session", vd::MediumKind::CDRW, true, dmData, false, true, false, true, true,
         true, true, true, "Record CD Setup"},
        {"photos on a CD-R with a session", vd::MediumKind::CDR, true, dmPhoto, false, false, false, true,
         true, true, true, true, "Record CD Setup"},
        // A BD-R cannot be erased; a BD-RE is erased by formatting it, and written in place it has
        // nothing to finalize.
        {"data on a blank BD-R", vd::MediumKind::BDR, false, dmData, false, false, false, false, false, true,
         true, true, "Record CD Setup"},
        {"data on a blank BD-RE", vd::MediumKind::BDRE, false, dmData, false, true, false, false, false, true,
         true, true, "Record CD Setup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOptions();
        // What was stored says the opposite of what the mode and the disc demand.
        Store({{"FormatCD", "0"},
               {"ImportLastSession", "1"},
               {"AdvancedCDDialog", "1"},
               {"FinalizeCD", "0"},
               {"VerifyDisc", "1"}});
        if (c.session)
            OpenWithASession(c.kind);
        else
            Open(c.kind);
        dm->Mode = c.mode;
        dm->BurnImageFile = c.imageFile;
        const Shown shown = OpenAndCancel();
        EXPECT_EQ(shown.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(shown.formatEnabled, c.formatEnabled);
        EXPECT_EQ(shown.formatChecked, c.formatChecked);
        EXPECT_EQ(shown.importEnabled, c.importEnabled);
        EXPECT_EQ(shown.importChecked, c.importChecked);
        EXPECT_EQ(shown.advanced, c.advanced) << "AdvancedCDDialog is not read in Audio mode";
        EXPECT_EQ(shown.verifyEnabled, c.verifyEnabled);
        EXPECT_EQ(shown.verifyChecked, c.verifyChecked);
        EXPECT_EQ(shown.finalizeEnabled, c.kind != vd::MediumKind::BDRE);
        // An image file carries its own label and sessions.
        EXPECT_EQ(shown.importShown, !c.imageFile);
        EXPECT_EQ(shown.labelShown, !c.imageFile);
    }
}

// Without stored options (the program's first run) the boxes start from their defaults: "Format
// CD" on where the disc can be erased, "Import last session" on where the disc has a session;
// erasing first leaves nothing to import. Closing with "Write!" stores only what was offered.
TEST_F(WriteOptions, TheFirstRunStartsFromTheDefaults) {
    struct Case {
        const char* name;
        vd::MediumKind kind;
        bool session;
        bool formatChecked, importEnabled, importChecked;
        const char* storedImport; // "" when not stored
    };
    const Case cases[] = {
        {"a blank CD-R", vd::MediumKind::CDR, false, false, false, false, ""},
        {"a CD-R with a session", vd::MediumKind::CDR, true, false, true, true, "true"},
        {"a CD-RW with a session, erased first", vd::MediumKind::CDRW, true, true, false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetOptions();
        if (c.session)
            OpenWithASession(c.kind);
        else
            Open(c.kind);
        const Shown shown = OpenAndCancel();
        EXPECT_EQ(shown.formatChecked, c.formatChecked);
        EXPECT_EQ(shown.importEnabled, c.importEnabled);
        EXPECT_EQ(shown.importChecked, c.importChecked);

        WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) { Click(w, "bnWrite"); });
        ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
        EXPECT_EQ(dm->ImportLastSession, c.importChecked);
        EXPECT_EQ(dm->FormatCD, c.formatChecked);
        QSettings ini(QString::fromStdString(std::getenv("XDG_CONFIG_HOME")) + "/Dravelin.ini",
                      QSettings::IniFormat);
        EXPECT_EQ(ini.value(QStringLiteral("Vemor/ImportLastSession")).toString(),
                  QString::fromUtf8(c.storedImport));
    }
    // Unticking "Format CD" offers the import again, with the default.
    OpenWithASession(vd::MediumKind::CDRW);
    ResetOptions();
    bool importEnabled = false, importChecked = false;
    WhenModal(QStringLiteral("WriteCDSetupForm"), [&](QWidget* w) {
        Child<QCheckBox>(w, "cbFormat")->setChecked(false);
        importEnabled = Child<QCheckBox>(w, "cbImport")->isEnabled();
        importChecked = Child<QCheckBox>(w, "cbImport")->isChecked();
        Click(w, "bnWrite");
    });
    ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
    EXPECT_TRUE(importEnabled);
    EXPECT_TRUE(importChecked);
    EXPECT_TRUE(dm->ImportLastSession);
    EXPECT_FALSE(dm->FormatCD);
}

// "Verify the disc after writing" goes into the data module for the write's job and is stored with
// the other options; the next dialog shows it again.
TEST_F(WriteOptions, VerifyTheDiscIsStoredAndReachesTheDataModule) {
    Open(vd::MediumKind::CDR);
    for (const bool verify : {false, true}) {
        SCOPED_TRACE(verify ? "checked" : "cleared");
        WhenModal(QStringLiteral("WriteCDSetupForm"), [verify](QWidget* w) {
            if (!Child<QCheckBox>(w, "cbVerify")->isVisible())
                Click(w, "bnAdvanced");
            EXPECT_EQ(Child<QCheckBox>(w, "cbVerify")->text(),
                      QStringLiteral("&Verify the disc after writing"));
            Child<QCheckBox>(w, "cbVerify")->setChecked(verify);
            Click(w, "bnWrite");
        });
        ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
        EXPECT_EQ(dm->VerifyDisc, verify);
        {
            TxRegistry reg;
            ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
            EXPECT_EQ(reg.ReadBool(QStringLiteral("VerifyDisc")), verify);
        }
        EXPECT_EQ(OpenAndCancel().verifyChecked, verify) << "read back by the next dialog";
    }
    // Audio mode neither reads nor writes it, and the write verifies nothing.
    dm->Mode = dmAudio;
    WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) { Click(w, "bnWrite"); });
    ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
    EXPECT_FALSE(dm->VerifyDisc);
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
    EXPECT_TRUE(reg.ReadBool(QStringLiteral("VerifyDisc")))
        << "the stored choice stays for the next data disc";
}

// What the primary tree tells Linux readers: Rock Ridge on, owners not kept and links followed
// unless chosen otherwise; owners and links are offered only with Rock Ridge. The choices are
// stored, shown again by the next dialog and carried by the write's job to the data burner.
TEST_F(WriteOptions, RockRidgeOwnersAndLinksAreStoredAndReachTheJob) {
    Open(vd::MediumKind::CDR);
    struct Choice {
        bool rockRidge, keepOwners;
        int links; // 0 follow, 1 store
    };
    auto shown = [this] {
        Choice c{};
        bool visible = false;
        WhenModal(QStringLiteral("WriteCDSetupForm"), [&](QWidget* w) {
            if (!Child<QCheckBox>(w, "cbVerify")->isVisible())
                Click(w, "bnAdvanced");
            visible = Child<QCheckBox>(w, "cbRockRidge")->isVisible() &&
                      Child<QComboBox>(w, "cbLinks")->isVisible();
            c = {Child<QCheckBox>(w, "cbRockRidge")->isChecked(),
                 Child<QCheckBox>(w, "cbKeepOwners")->isChecked(),
                 Child<QComboBox>(w, "cbLinks")->currentIndex()};
            Click(w, "bnCancel");
        });
        EXPECT_FALSE(RunWriteOptions(*dm, nullptr));
        return std::make_pair(visible, c);
    };
    ResetOptions();
    const auto first = shown();
    EXPECT_TRUE(first.first);
    EXPECT_TRUE(first.second.rockRidge) << "on by default";
    EXPECT_FALSE(first.second.keepOwners);
    EXPECT_EQ(first.second.links, 0) << "links are followed by default";

    const struct {
        const char* name;
        Choice set;
        TDataTreeOptions job;
    } cases[] = {
        {"a backup", {true, true, 1}, {true, true, TLinkMode::Store}},
        {"the defaults", {true, false, 0}, {true, false, TLinkMode::Follow}},
        // Without Rock Ridge nothing can hold owners or links, whatever the boxes said.
        {"without Rock Ridge", {false, true, 1}, {false, false, TLinkMode::Follow}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool offeredWithout = true;
        WhenModal(QStringLiteral("WriteCDSetupForm"), [&](QWidget* w) {
            if (!Child<QCheckBox>(w, "cbVerify")->isVisible())
                Click(w, "bnAdvanced");
            auto* rockRidge = Child<QCheckBox>(w, "cbRockRidge");
            EXPECT_EQ(rockRidge->text(),
                      QStringLiteral("&Rock Ridge (names, permissions and times for Linux)"));
            EXPECT_EQ(Child<QCheckBox>(w, "cbKeepOwners")->text(),
                      QStringLiteral("&Keep owners and permissions (for backups)"));
            rockRidge->setChecked(false);
            offeredWithout = Child<QCheckBox>(w, "cbKeepOwners")->isEnabled() ||
                             Child<QComboBox>(w, "cbLinks")->isEnabled();
            rockRidge->setChecked(true);
            Child<QCheckBox>(w, "cbKeepOwners")->setChecked(c.set.keepOwners);
            Child<QComboBox>(w, "cbLinks")->setCurrentIndex(c.set.links);
            rockRidge->setChecked(c.set.rockRidge);
            Click(w, "bnWrite");
        });
        ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
        EXPECT_FALSE(offeredWithout) << "owners and links need Rock Ridge";
        const auto again = shown();
        EXPECT_EQ(again.second.rockRidge, c.set.rockRidge) << "read back by the next dialog";
        EXPECT_EQ(again.second.keepOwners, c.set.keepOwners);
        EXPECT_EQ(again.second.links, c.set.links);

        TFolder root;
        TBurnJobSettings settings;
        std::string problem;
        ASSERT_TRUE(MakeWriteJobSettings(*dm, root, settings, problem)) << problem;
        EXPECT_EQ(settings.Tree.RockRidge, c.job.RockRidge);
        EXPECT_EQ(settings.Tree.KeepOwners, c.job.KeepOwners);
        EXPECT_EQ(settings.Tree.Links, c.job.Links);
    }
    // An audio CD has no files to describe.
    dm->Mode = dmAudio;
    EXPECT_FALSE(shown().first);
}

// CD-TEXT is an audio option, on by default and stored like the others; a blank disc is then
// written session at once, a disc with a session track at once (the burn says it goes without).
TEST_F(WriteOptions, CdTextIsAnAudioOptionThatChoosesSessionAtOnce) {
    Open(vd::MediumKind::CDR);
    WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) {
        EXPECT_TRUE(Child<QCheckBox>(w, "cbCdText")->isHidden()) << "not offered for data discs";
        Click(w, "bnCancel");
    });
    EXPECT_FALSE(RunWriteOptions(*dm, nullptr));
    dm->Mode = dmAudio;
    for (const bool cdText : {true, false}) {
        SCOPED_TRACE(cdText ? "checked" : "cleared");
        WhenModal(QStringLiteral("WriteCDSetupForm"), [cdText](QWidget* w) {
            Click(w, "bnAdvanced");
            auto* box = Child<QCheckBox>(w, "cbCdText");
            EXPECT_TRUE(box->isVisible());
            EXPECT_EQ(box->text(), QStringLiteral("Write CD-&TEXT"));
            if (cdText) {
                EXPECT_TRUE(box->isChecked()) << "on by default, and as stored";
            }
            box->setChecked(cdText);
            Click(w, "bnWrite");
        });
        ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
        EXPECT_EQ(dm->WriteCdText, cdText);
        EXPECT_EQ(dm->Cue.WriteMethod, cdText ? wmSAO : wmTAO) << "the disc is blank";
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
        EXPECT_EQ(reg.ReadBool(QStringLiteral("WriteCDText")), cdText);
    }
    OpenWithASession(vd::MediumKind::CDR);
    dm->Mode = dmAudio;
    {
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), true));
        reg.WriteBool(QStringLiteral("WriteCDText"), true);
    }
    WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) { Click(w, "bnWrite"); });
    ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
    EXPECT_TRUE(dm->WriteCdText);
    EXPECT_EQ(dm->Cue.WriteMethod, wmTAO) << "a disc with a session takes more tracks at once";
}

// The dialog takes the size of its contents: every caption of the advanced part is shown whole,
// in the compact form and the advanced one, in each mode.
TEST_F(WriteOptions, TheDialogShowsEveryCaptionWhole) {
    Open(vd::MediumKind::CDRW);
    for (const TDiscMode mode : {dmData, dmAudio}) {
        SCOPED_TRACE(int(mode));
        dm->Mode = mode;
        QStringList cut;
        WhenModal(QStringLiteral("WriteCDSetupForm"), [&cut](QWidget* w) {
            if (!Child<QPushButton>(w, "bnAdvanced")->isChecked())
                Click(w, "bnAdvanced");
            QApplication::processEvents();
            for (QWidget* child : w->findChildren<QWidget*>()) {
                if (!child->isVisible() ||
                    (!qobject_cast<QCheckBox*>(child) && !qobject_cast<QComboBox*>(child) &&
                     !qobject_cast<QLabel*>(child) && !qobject_cast<QPushButton*>(child)))
                    continue;
                const QRect inDialog(child->mapTo(w, QPoint(0, 0)), child->size());
                if (child->width() < child->sizeHint().width() || !w->rect().contains(inDialog))
                    cut << child->objectName() + " " + QString::number(child->width()) + "<" +
                               QString::number(child->sizeHint().width());
            }
            Click(w, "bnCancel");
        });
        EXPECT_FALSE(RunWriteOptions(*dm, nullptr));
        EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString();
    }
}

TEST_F(WriteOptions, AudioModeNeitherReadsNorWritesTheAdvancedFlag) {
    Open(vd::MediumKind::CDR);
    dm->Mode = dmAudio;
    WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) {
        Click(w, "bnAdvanced");
        Click(w, "bnWrite");
    });
    ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
    EXPECT_FALSE(dm->FormatCD) << "a CD-R is not erased";
    EXPECT_EQ(dm->Cue.DeviceID, dm->zel.DeviceID) << "the audio burner takes the data burner's drive";
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("AdvancedCDDialog")));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("FormatCD"))) << "the check box was disabled";
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("VerifyDisc"))) << "the check box was disabled";
    EXPECT_TRUE(reg.ValueExists(QStringLiteral("FinalizeCD")));
}

// The pause before the tracks of an audio disc: kept with the compilation (not in the settings
// store), shown again by the next dialog, and other than 2 seconds written session at once.
TEST_F(WriteOptions, ThePauseBeforeTheTracksIsAChoiceOfTheAudioCompilation) {
    Open(vd::MediumKind::CDR);
    struct Case {
        double seconds;
        int frames;
        TWriteMethod method;
    };
    const Case cases[] = {{0, 0, wmSAO}, {0.5, 38, wmSAO}, {2, 150, wmTAO}, {10, 750, wmSAO}};
    dm->Mode = dmAudio;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        double shown = -1;
        WhenModal(QStringLiteral("WriteCDSetupForm"), [&](QWidget* w) {
            auto* gap = Child<QDoubleSpinBox>(w, "edGap");
            EXPECT_TRUE(gap->isVisible());
            shown = gap->value();
            gap->setValue(c.seconds);
            // CD-TEXT on a blank disc asks for session at once too: here the pause decides alone.
            Child<QCheckBox>(w, "cbCdText")->setChecked(false);
            Click(w, "bnWrite");
        });
        const int before = dm->AudioGapFrames;
        ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
        // To the hundredth of a second, which comes back as the same frame.
        EXPECT_NEAR(shown, before / 75.0, 0.005) << "the dialog shows the compilation's pause";
        EXPECT_EQ(dm->AudioGapFrames, c.frames);
        EXPECT_EQ(dm->Cue.WriteMethod, c.method);
        TBurnJobSettings settings;
        std::string problem;
        TFolder root;
        ASSERT_TRUE(MakeWriteJobSettings(*dm, root, settings, problem));
        EXPECT_EQ(settings.AudioGapFrames, c.frames);
    }
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("AudioGap"))) << "a choice of the compilation only";
    // A data disc has no tracks to pause between.
    dm->Mode = dmData;
    WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) {
        EXPECT_FALSE(Child<QDoubleSpinBox>(w, "edGap")->isVisible());
        EXPECT_FALSE(Child<QLabel>(w, "lbGap")->isVisible());
        Click(w, "bnCancel");
    });
    EXPECT_FALSE(RunWriteOptions(*dm, nullptr));
}

TEST_F(WriteOptions, AStoredSpeedNotInTheListSelectsMax) {
    Open(vd::MediumKind::CDR);
    Store({{"Speed", "x99 (14850 KB/s)"}});
    EXPECT_EQ(OpenAndCancel().speed, QStringLiteral("Max"));
}

TEST_F(WriteOptions, AStoredValueOfTheWrongTypeEndsTheLoadingQuietly) {
    Open(vd::MediumKind::CDRW);
    Store({{"AdvancedCDDialog", "1"}, {"FormatCD", "not a Boolean"}});
    const Shown shown = OpenAndCancel();
    EXPECT_TRUE(shown.advanced) << "what was read before the bad value stays";
    EXPECT_TRUE(shown.formatChecked) << "the box not read keeps its default";
}

TEST_F(WriteOptions, CancelAfterChangingTheDriveSelectsThePreviousDriveAgain) {
    Close();
    Place(vd::Medium::Blank(vd::MediumKind::CDR, 0), {QuickDrive({}, "vdrive0"), QuickDrive({}, "vdrive1")});
    Attach();
    ASSERT_EQ(dm->zel.DeviceList.size(), 2u);
    const std::string before = dm->zel.DeviceID;
    std::string during;
    WhenModal(QStringLiteral("WriteCDSetupForm"), [&](QWidget* w) {
        Click(w, "bnAdvanced");
        auto* drives = Child<QComboBox>(w, "cbDrives");
        drives->setCurrentIndex(drives->currentIndex() == 0 ? 1 : 0);
        during = dm->zel.DeviceID;
        Click(w, "bnCancel");
    });
    EXPECT_FALSE(RunWriteOptions(*dm, nullptr));
    EXPECT_NE(during, before) << "the dialog selects the drive chosen in it";
    EXPECT_EQ(dm->zel.DeviceID, before);
}

TEST_F(WriteOptions, BootDialogMakesTheNextDataDiscBootable) {
    ASSERT_TRUE(Installed("xorriso"));
    Open(vd::MediumKind::CDR);
    const std::string image = dir.write("boot/floppy.IMA", std::string(1474560, '\x5A'));
    SetOpenFileChooser([image](QWidget*, const QString& filter) {
        EXPECT_TRUE(filter.contains(QStringLiteral("*.IMA")));
        return QString::fromStdString(image);
    });
    WhenModal(QStringLiteral("BootSetupDlg"), [](QWidget* w) {
        Click(w, "bnBrowse");
        EXPECT_TRUE(w->isVisible()) << "the dialog stays open after Browse";
        Click(w, "bnOK");
    });
    ASSERT_TRUE(RunBootSetup(dm->zel, nullptr));
    SetOpenFileChooser(nullptr);
    EXPECT_TRUE(dm->zel.Bootable);
    EXPECT_EQ(dm->zel.BootImage, image);

    AddFile("hello.txt", "boot me\n");
    std::string failure;
    ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
    const Output report = Shell("xorriso -indev " + Q(Exported()) + " -report_el_torito plain");
    EXPECT_TRUE(std::regex_search(report.text, std::regex(R"(El Torito boot img :\s+1\s+BIOS\s+y\s+fd1\.4)")))
        << report.text;
}

TEST_F(WriteOptions, BootDialogCancelledClearsBootable) {
    Open(vd::MediumKind::CDR);
    dm->zel.Bootable = true;
    WhenModal(QStringLiteral("BootSetupDlg"), [](QWidget* w) {
        Child<QLineEdit>(w, "edFile")->setText(QStringLiteral("/no/such.IMA"));
        Click(w, "bnCancel");
    });
    EXPECT_FALSE(RunBootSetup(dm->zel, nullptr));
    EXPECT_FALSE(dm->zel.Bootable);
    EXPECT_EQ(dm->zel.BootImage, "/no/such.IMA") << "the field's text is kept also when cancelled";
}

class EraseDialog : public WriteUiFixture {};

// Erase asks before it destroys the disc's contents: "Yes" erases with the chosen method, "No"
// sends nothing to the drive and leaves the dialog open.
TEST_F(EraseDialog, QuickAndFullEraseOfAWrittenCdrwAfterTheQuestion) {
    struct Case {
        const char* name;
        int method;
        bool yes;
    };
    const Case cases[] = {
        {"quick, confirmed", 0, true},
        {"full, confirmed", 1, true},
        {"quick, refused", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Open(vd::MediumKind::CDRW);
        AddFile("old.txt", "erase me\n");
        std::string failure;
        ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
        dm->zel.StartStopUnit(false);
        ASSERT_FALSE(Disc().tracks.empty());
        {
            std::lock_guard<std::mutex> g(TheWire().lock);
            TheWire().opcodes.clear();
        }

        QString caption, info, question;
        bool eraseEnabled = true, stayed = false;
        WhenModal(QStringLiteral("EraseCDForm"), [&](QWidget* w) {
            caption = w->windowTitle();
            Child<QComboBox>(w, "cbMethod")->setCurrentIndex(c.method);
            info = Child<QLabel>(w, "lbInfo")->text();
            When(
                [] {
                    return QApplication::activeModalWidget() &&
                           QApplication::activeModalWidget()->findChild<QLabel*>("Message");
                },
                [&] {
                    QWidget* box = QApplication::activeModalWidget();
                    question = box->findChild<QLabel*>("Message")->text();
                    Click(box, c.yes ? "Yes" : "No");
                });
            Click(w, "bnErase");
            eraseEnabled = Child<QPushButton>(w, "bnErase")->isEnabled();
            stayed = w->isVisible();
            if (!c.yes)
                Click(w, "bnCancel");
        });
        EXPECT_EQ(ExecuteEraseDialog(dm->zel, nullptr), c.yes);
        EXPECT_TRUE(question.contains(QStringLiteral("cannot be undone"))) << question.toStdString();
        EXPECT_TRUE(question.contains(QStringLiteral("drive V:"))) << question.toStdString();
        EXPECT_TRUE(caption.startsWith(QStringLiteral("Erase CD - V: "))) << caption.toStdString();
        EXPECT_TRUE(info.startsWith(c.method == 0
                                        ? QStringLiteral("The medium will appear to be empty bur data")
                                        : QStringLiteral("Selecting this option will physically erase")))
            << info.toStdString();
        EXPECT_FALSE(dm->zel.Erasing());
        EXPECT_EQ(Disc().tracks.empty(), c.yes) << "erased only after Yes";
        const auto sent = TheWire().Opcodes();
        EXPECT_EQ(std::count(sent.begin(), sent.end(), std::uint8_t{0xA1}) > 0, c.yes) << "BLANK";
        EXPECT_EQ(eraseEnabled, !c.yes) << "Erase waits for the next try after No";
        EXPECT_TRUE(stayed) << "the dialog shows the erase, or waits after No";
    }
}

TEST_F(EraseDialog, DiscsThatCannotBeErasedGetTheirMessageAndTheDialogStays) {
    struct Case {
        vd::MediumKind kind;
        const char* message;
    };
    const Case cases[] = {
        {vd::MediumKind::CDR, "This media is not a CD-ReWritable and therefore cannot be erased.\nPlease "
                              "insert a rewritable disc."},
        {vd::MediumKind::DVDRAM, "Drive is not Erasable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(vd::InfoOf(c.kind).name);
        Open(c.kind);
        std::string message;
        bool stayed = false, eraseEnabled = false;
        WhenModal(QStringLiteral("EraseCDForm"), [&](QWidget* w) {
            When([] { return ModalNamed(QStringLiteral("plainMessage")) != nullptr; },
                 [&] {
                     auto* box = static_cast<QMessageBox*>(ModalNamed(QStringLiteral("plainMessage")));
                     message = box->text().toStdString();
                     box->accept();
                 });
            Click(w, "bnErase");
            stayed = w->isVisible();
            eraseEnabled = Child<QPushButton>(w, "bnErase")->isEnabled();
            Click(w, "bnCancel");
        });
        EXPECT_FALSE(ExecuteEraseDialog(dm->zel, nullptr));
        EXPECT_EQ(message, c.message);
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(eraseEnabled);
    }
}

// Cancel closes the dialog at once; the erase goes on in the drive, and the main window is told
// to keep away from the drive until it has ended.
TEST_F(EraseDialog, CancelDuringAFullEraseClosesAndTheDriveStaysInUse) {
    Close();
    vd::DriveConfig drive = QuickDrive();
    drive.blankFullMs = 1500;
    Place(vd::Medium::Blank(vd::MediumKind::CDRW, 0), {drive});
    Attach();
    bool erasing = false;
    WhenModal(QStringLiteral("EraseCDForm"), [&](QWidget* w) {
        Child<QComboBox>(w, "cbMethod")->setCurrentIndex(1);
        AnswerEraseQuestion();
        Click(w, "bnErase");
        erasing = dm->zel.Erasing();
        Click(w, "bnCancel");
    });
    EXPECT_FALSE(ExecuteEraseDialog(dm->zel, nullptr));
    ASSERT_TRUE(erasing);
    EXPECT_TRUE(BurnInProgress(*dm)) << "the erase runs on after the dialog";

    // Neither a second erase nor a write starts while it runs.
    std::string message;
    WhenModal(QStringLiteral("EraseCDForm"), [&](QWidget* w) {
        When([] { return ModalNamed(QStringLiteral("plainMessage")) != nullptr; },
             [&] {
                 auto* box = static_cast<QMessageBox*>(ModalNamed(QStringLiteral("plainMessage")));
                 message = box->text().toStdString();
                 box->accept();
             });
        Click(w, "bnErase");
        Click(w, "bnCancel");
    });
    EXPECT_FALSE(ExecuteEraseDialog(dm->zel, nullptr));
    EXPECT_EQ(message, "The drive is still erasing the disc; please wait until it has finished");
    AddFile("later.txt", "not now\n");
    std::string writeMessage, failure;
    AnswerPlainMessage(writeMessage);
    EXPECT_FALSE(RunWriteProgress(*dm, root, nullptr, &failure));
    EXPECT_EQ(writeMessage, message);
    EXPECT_EQ(failure, message);
    EXPECT_TRUE(QTest::qWaitFor([this] { return !BurnInProgress(*dm); }, 30000));
    dm->zel.WaitForEraseEnd();
}

// The drive loses its disc at a chosen command of the erase: before the erase starts (the drive
// never becomes ready, and no end of the erase is ever reported) or at the BLANK command itself
// (the drive refuses it). Either way the dialog shows why, stays open with Erase enabled for
// another try, and ends only with Cancel.
TEST_F(EraseDialog, AnEraseThatFailsShowsWhyAndLetsTheUserTryAgain) {
    // A dry run finds where the erase's commands stand in the drive's count.
    Open(vd::MediumKind::CDRW);
    WhenModal(QStringLiteral("EraseCDForm"), [](QWidget* w) {
        AnswerEraseQuestion();
        Click(w, "bnErase");
    });
    ASSERT_TRUE(ExecuteEraseDialog(dm->zel, nullptr));
    const auto opcodes = TheWire().Opcodes();
    const auto blank = std::find(opcodes.begin(), opcodes.end(), 0xA1);
    ASSERT_NE(blank, opcodes.end());
    const auto load = std::find(opcodes.begin(), blank, 0x1B); // the erase loads the disc first
    ASSERT_NE(load, blank);
    // The drive counts its own commands: its INQUIRY of the scan over every address, then the
    // commands after the scan.
    const auto scanEnd =
        std::find_if(opcodes.begin(), opcodes.end(), [](std::uint8_t op) { return op != 0x12; });
    const auto driveCount = [&](std::vector<std::uint8_t>::const_iterator at) {
        return static_cast<int>(at - scanEnd) + 2;
    };
    struct Case {
        const char* name;
        int commandsBefore; // the disc is gone from this command of the drive's on
    };
    const Case cases[] = {
        {"never ready", driveCount(load - 1)},
        {"refused", driveCount(blank)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vd::FaultConfig faults;
        faults.removeMediumAfter = c.commandsBefore;
        Open(vd::MediumKind::CDRW, faults);
        std::string message;
        bool stayed = false, eraseEnabled = false;
        WhenModal(QStringLiteral("EraseCDForm"), [&](QWidget* w) {
            When([] { return ModalNamed(QStringLiteral("plainMessage")) != nullptr; },
                 [&, w] {
                     auto* box = static_cast<QMessageBox*>(ModalNamed(QStringLiteral("plainMessage")));
                     message = box->text().toStdString();
                     box->accept();
                     stayed = w->isVisible();
                     eraseEnabled = Child<QPushButton>(w, "bnErase")->isEnabled();
                     Click(w, "bnCancel");
                 });
            AnswerEraseQuestion();
            Click(w, "bnErase");
        });
        EXPECT_FALSE(ExecuteEraseDialog(dm->zel, nullptr));
        EXPECT_EQ(message.rfind("The disc could not be erased: ", 0), 0u) << message;
        EXPECT_GT(message.size(), std::string("The disc could not be erased: ").size());
        EXPECT_TRUE(stayed);
        EXPECT_TRUE(eraseEnabled);
    }
}

} // namespace
