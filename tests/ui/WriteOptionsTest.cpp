// The options, boot and erase dialogs against the virtual recorder, answered the way a user
// answers them.

#include "WriteUiFixture.h"
#include "isowriter/CDBC.h"
#include "ui/base/BurnState.h"
#include "ui/base/Registry.h"
#include "ui/write/BootSetup.h"
#include "ui/write/EraseCD.h"
#include "ui/write/WriteCD.h"
#include "ui/write/WriteCDSetup.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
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
        bool formatEnabled = false, formatChecked = false, importEnabled = false, advanced = false;
        bool verifyEnabled = false, verifyChecked = false;
        QString speed;
    };
    Shown OpenAndCancel() {
        Shown shown;
        WhenModal(QStringLiteral("WriteCDSetupForm"), [&shown](QWidget* w) {
            shown.caption = w->windowTitle();
            shown.formatEnabled = Child<QCheckBox>(w, "cbFormat")->isEnabled();
            shown.formatChecked = Child<QCheckBox>(w, "cbFormat")->isChecked();
            shown.importEnabled = Child<QCheckBox>(w, "cbImport")->isEnabled();
            shown.advanced = Child<QPushButton>(w, "bnAdvanced")->isChecked();
            shown.verifyEnabled = Child<QCheckBox>(w, "cbVerify")->isEnabled();
            shown.verifyChecked = Child<QCheckBox>(w, "cbVerify")->isChecked();
            shown.speed = Child<QComboBox>(w, "cbSpeed")->currentText();
            Click(w, "bnCancel");
        });
        EXPECT_FALSE(RunWriteOptions(*dm, nullptr));
        return shown;
    }
};

TEST_F(WriteOptions, TheCheckBoxesFollowTheModeAndTheDisc) {
    struct Case {
        const char* name;
        vd::MediumKind kind;
        TDiscMode mode;
        bool imageFile;
        bool formatEnabled, formatChecked, importEnabled, advanced;
        // An audio CD has no files to compare: the stored "VerifyDisc" is not read.
        bool verifyEnabled, verifyChecked;
        const char* caption;
    };
    const Case cases[] = {
        {"audio on a CD-R", vd::MediumKind::CDR, dmAudio, false, false, true, false, false, false, false,
         "Record Audio CD Setup"},
        {"audio on a CD-RW", vd::MediumKind::CDRW, dmAudio, false, true, true, false, false, false, false,
         "Record Audio CD Setup"},
        {"an image file on a CD-RW", vd::MediumKind::CDRW, dmData, true, false, true, true, true, true, true,
         "Record CD Setup"},
        {"data on a CD-R", vd::MediumKind::CDR, dmData, false, false, false, true, true, true, true,
         "Record CD Setup"},
        {"data on a CD-RW", vd::MediumKind::CDRW, dmData, false, true, false, true, true, true, true,
         "Record CD Setup"},
        {"photos on a CD-R", vd::MediumKind::CDR, dmPhoto, false, false, false, true, true, true, true,
         "Record CD Setup"},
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
        Open(c.kind);
        dm->Mode = c.mode;
        dm->BurnImageFile = c.imageFile;
        const Shown shown = OpenAndCancel();
        EXPECT_EQ(shown.caption, QString::fromUtf8(c.caption));
        EXPECT_EQ(shown.formatEnabled, c.formatEnabled);
        EXPECT_EQ(shown.formatChecked, c.formatChecked);
        EXPECT_EQ(shown.importEnabled, c.importEnabled);
        EXPECT_EQ(shown.advanced, c.advanced) << "AdvancedCDDialog is not read in Audio mode";
        EXPECT_EQ(shown.verifyEnabled, c.verifyEnabled);
        EXPECT_EQ(shown.verifyChecked, c.verifyChecked);
    }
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

TEST_F(WriteOptions, AudioModeNeitherReadsNorWritesTheAdvancedFlag) {
    Open(vd::MediumKind::CDR);
    dm->Mode = dmAudio;
    WhenModal(QStringLiteral("WriteCDSetupForm"), [](QWidget* w) {
        Click(w, "bnAdvanced");
        Click(w, "bnWrite");
    });
    ASSERT_TRUE(RunWriteOptions(*dm, nullptr));
    EXPECT_TRUE(dm->FormatCD);
    EXPECT_EQ(dm->Cue.DeviceID, dm->zel.DeviceID) << "the audio burner takes the data burner's drive";
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(QStringLiteral("Dravelin\\Vemor"), false));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("AdvancedCDDialog")));
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("FormatCD"))) << "the check box was disabled";
    EXPECT_FALSE(reg.ValueExists(QStringLiteral("VerifyDisc"))) << "the check box was disabled";
    EXPECT_TRUE(reg.ValueExists(QStringLiteral("FinalizeCD")));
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
    EXPECT_FALSE(shown.formatChecked);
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

TEST_F(EraseDialog, QuickAndFullEraseOfAWrittenCdrw) {
    for (int method : {0, 1}) {
        SCOPED_TRACE(method == 0 ? "quick" : "full");
        Open(vd::MediumKind::CDRW);
        AddFile("old.txt", "erase me\n");
        std::string failure;
        ASSERT_TRUE(RunWriteProgress(*dm, root, nullptr, &failure)) << failure;
        dm->zel.StartStopUnit(false);
        ASSERT_FALSE(Disc().tracks.empty());

        QString caption, info;
        WhenModal(QStringLiteral("EraseCDForm"), [&](QWidget* w) {
            caption = w->windowTitle();
            Child<QComboBox>(w, "cbMethod")->setCurrentIndex(method);
            info = Child<QLabel>(w, "lbInfo")->text();
            Click(w, "bnErase");
            EXPECT_FALSE(Child<QPushButton>(w, "bnErase")->isEnabled());
        });
        EXPECT_TRUE(ExecuteEraseDialog(dm->zel, nullptr));
        EXPECT_TRUE(caption.startsWith(QStringLiteral("Erase CD - V: "))) << caption.toStdString();
        EXPECT_TRUE(info.startsWith(method == 0
                                        ? QStringLiteral("The medium will appear to be empty bur data")
                                        : QStringLiteral("Selecting this option will physically erase")))
            << info.toStdString();
        EXPECT_FALSE(dm->zel.Erasing());
        EXPECT_TRUE(Disc().tracks.empty()) << "the disc is blank again";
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
    WhenModal(QStringLiteral("EraseCDForm"), [](QWidget* w) { Click(w, "bnErase"); });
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
