// The message dialog on real dialogs: captions, buttons in their order with their names, captions
// and results, the default and cancel buttons, and the modal results of clicks and keys.

#include "ui/base/Msg.h"

#include "AppTestSupport.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>

namespace vemor {
namespace {

using B = TMsgDlgBtn;
using T = TMsgDlgType;

// Runs answer on the dialog once it is shown modally and active. An answer that leaves the
// dialog open fails the test and closes the dialog, so that a fault cannot hang the program.
void WhenShown(std::function<void(TMessageForm*)> answer) {
    // A zero-delay single shot runs only once the event loop turns, which here is the nested loop
    // of the modal dialog, so WhenShown must be called before the MessageDlg call it answers.
    QTimer::singleShot(0, [answer] {
        // The dialog is found through the application's active modal widget; if none is modal when
        // the timer fires, the assertion ends only this lambda, and the pending MessageDlg call
        // keeps waiting.
        auto* form = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
        ASSERT_NE(form, nullptr);
        form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(form));
        answer(form);
        if (form->isVisible()) {
            ADD_FAILURE() << "the dialog is still open";
            // Ending with -1 closes the modal loop with a result no button gives, so the caller's
            // result check fails instead of waiting forever.
            form->done(-1);
        }
    });
}

// Gives each push button as "objectName:text", with the ampersand of its mnemonic kept, in the
// left-to-right order they appear on screen.
QStringList ButtonNames(const TMessageForm& form) {
    QList<QPushButton*> buttons = form.findChildren<QPushButton*>();
    // The child list's order need not match the layout, so the buttons are sorted by their x
    // position.
    std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    QStringList names;
    for (auto* b : buttons)
        names << b->objectName() + ":" + b->text();
    return names;
}

struct LayoutCase {
    T type;
    TMsgDlgButtons buttons;
    const char* caption;
    // Entries use the "objectName:text" form of ButtonNames, left to right.
    QStringList buttonsInOrder;
    const char* defaultButton; // empty: none
    // Empty also means none here, matched against an empty QString.
    const char* cancelButton;
};

TEST(MessageDialogTest, CaptionsButtonsDefaultsAndCancelButtons) {
    // The order of the requested buttons does not matter: {mbNo, mbYes} still shows Yes before No,
    // and {mbYes, mbOK, mbNo} shows Yes, No, OK with OK as the default and No as cancel.
    const std::vector<LayoutCase> cases = {
        {T::mtError, {B::mbOK}, "Error", {"OK:&OK"}, "OK", "OK"},
        {T::mtWarning, {B::mbOK, B::mbCancel}, "Attention", {"OK:&OK", "Cancel:&Cancel"}, "OK", "Cancel"},
        {T::mtConfirmation, {B::mbNo, B::mbYes}, "Warning", {"Yes:&Yes", "No:&No"}, "Yes", "No"},
        {T::mtConfirmation,
         {B::mbCancel, B::mbNo, B::mbYes},
         "Warning",
         {"Yes:&Yes", "No:&No", "Cancel:&Cancel"},
         "Yes",
         "Cancel"},
        {T::mtInformation,
         {B::mbIgnore, B::mbRetry, B::mbAbort},
         "Information",
         {"Abort:&Abort", "Retry:&Retry", "Ignore:C&ontinue"},
         "Retry",
         ""},
        {T::mtCustom,
         {B::mbHelp, B::mbYesToAll, B::mbNoToAll, B::mbAll},
         "Vemor",
         {"All:&All", "NoToAll:Not for all", "YesToAll:Yes for &all", "Help:&Help"},
         "",
         ""},
        {T::mtWarning,
         {B::mbYes, B::mbOK, B::mbNo},
         "Attention",
         {"Yes:&Yes", "No:&No", "OK:&OK"},
         "OK",
         "No"},
    };
    for (const LayoutCase& c : cases) {
        // Captions repeat across cases, so the button list is added to tell them apart. The
        // bracketed part is a std::string, which lets it be appended to the const char* caption.
        SCOPED_TRACE(c.caption + (" " + c.buttonsInOrder.join(' ').toStdString()));
        auto form = CreateMessageDialog("Some text", c.type, c.buttons);
        EXPECT_EQ(form->windowTitle(), c.caption);
        EXPECT_EQ(ButtonNames(*form), c.buttonsInOrder);
        // A null button maps to an empty QString so that it equals the "" used for none.
        EXPECT_EQ(form->DefaultButton() ? form->DefaultButton()->objectName() : QString(), c.defaultButton);
        EXPECT_EQ(form->CancelButton() ? form->CancelButton()->objectName() : QString(), c.cancelButton);
        // Every type except mtCustom has an icon label.
        EXPECT_EQ(form->findChild<QLabel*>("Image") != nullptr, c.type != T::mtCustom);
        auto* message = form->findChild<QLabel*>("Message");
        ASSERT_NE(message, nullptr);
        EXPECT_EQ(message->text(), "Some text");
        // No check box appears unless one was requested before the dialog was created.
        EXPECT_EQ(form->findChild<QCheckBox*>(), nullptr);
        // Buttons form one row below the text, all inside the dialog.
        for (auto* b : form->findChildren<QPushButton*>()) {
            // Every button starts at or below the message label's bottom edge.
            EXPECT_GE(b->y(), message->geometry().bottom());
            EXPECT_TRUE(form->rect().contains(b->geometry())) << b->objectName().toStdString();
        }
    }
}

TEST(MessageDialogTest, ClickingEachButtonGivesItsModalResult) {
    const std::vector<std::pair<const char*, int>> cases = {
        {"Yes", mrYes},           {"No", mrNo},       {"OK", mrOk},
        {"Cancel", mrCancel},     {"Abort", mrAbort}, {"Retry", mrRetry},
        {"Ignore", mrIgnore},     {"All", mrAll},     {"NoToAll", mrNoToAll},
        {"YesToAll", mrYesToAll},
    };
    // The dialog shows all eleven buttons, so each click has to find its own button by object name
    // among the others.
    const TMsgDlgButtons all = {B::mbYes,    B::mbNo,  B::mbOK,      B::mbCancel,   B::mbAbort, B::mbRetry,
                                B::mbIgnore, B::mbAll, B::mbNoToAll, B::mbYesToAll, B::mbHelp};
    for (const auto& [name, result] : cases) {
        SCOPED_TRACE(name);
        // The structured binding is copied into a named capture because structured bindings cannot
        // be captured directly before C++20.
        WhenShown([name = name](TMessageForm* form) {
            auto* button = form->findChild<QPushButton*>(name);
            ASSERT_NE(button, nullptr);
            QTest::mouseClick(button, Qt::LeftButton);
        });
        EXPECT_EQ(MessageDlg("Pick one", T::mtConfirmation, all), result);
    }
}

TEST(MessageDialogTest, HelpLeavesTheDialogOpen) {
    WhenShown([](TMessageForm* form) {
        // Help does not end the modal loop, so the same dialog is still there for the No click
        // that follows.
        QTest::mouseClick(form->findChild<QPushButton*>("Help"), Qt::LeftButton);
        EXPECT_TRUE(form->isVisible());
        QTest::mouseClick(form->findChild<QPushButton*>("No"), Qt::LeftButton);
    });
    EXPECT_EQ(MessageDlg("Help?", T::mtConfirmation, {B::mbYes, B::mbNo, B::mbHelp}), mrNo);
}

struct KeyCase {
    TMsgDlgButtons buttons;
    Qt::Key key;
    int result;
};

TEST(MessageDialogTest, EnterAndEscapePressTheDefaultAndCancelButtons) {
    const std::vector<KeyCase> cases = {
        {{B::mbOK}, Qt::Key_Return, mrOk},
        {{B::mbOK}, Qt::Key_Escape, mrOk},
        {{B::mbOK, B::mbCancel}, Qt::Key_Escape, mrCancel},
        {{B::mbYes, B::mbNo}, Qt::Key_Return, mrYes},
        {{B::mbYes, B::mbNo}, Qt::Key_Escape, mrNo},
        {{B::mbYes, B::mbNo, B::mbCancel}, Qt::Key_Escape, mrCancel},
        {{B::mbAbort, B::mbRetry, B::mbIgnore}, Qt::Key_Return, mrRetry},
    };
    for (const KeyCase& c : cases) {
        // QTest::toString hands over a string of new[]; the trace keeps a copy of it.
        const std::unique_ptr<char[]> keyName(QTest::toString(c.key));
        SCOPED_TRACE(keyName.get());
        // The key is sent to the dialog itself; which button it presses is left to the dialog.
        WhenShown([key = c.key](TMessageForm* form) { QTest::keyClick(form, key); });
        EXPECT_EQ(MessageDlg("Keys", T::mtWarning, c.buttons), c.result);
    }
}

TEST(MessageDialogTest, EscapeWithoutCancelButtonKeepsTheDialogOpen) {
    WhenShown([](TMessageForm* form) {
        // With no cancel button, Escape closes nothing, and a click on Abort is then needed to end
        // the dialog.
        QTest::keyClick(form, Qt::Key_Escape);
        EXPECT_TRUE(form->isVisible());
        QTest::mouseClick(form->findChild<QPushButton*>("Abort"), Qt::LeftButton);
    });
    EXPECT_EQ(MessageDlg("Stuck", T::mtError, {B::mbAbort, B::mbRetry, B::mbIgnore}), mrAbort);
}

TEST(MessageDialogTest, ErrorMessageHasOneOkButtonAndTheIcon) {
    WhenShown([](TMessageForm* form) {
        EXPECT_EQ(form->windowTitle(), "Error");
        EXPECT_EQ(ButtonNames(*form), QStringList{"OK:&OK"});
        EXPECT_NE(form->findChild<QLabel*>("Image"), nullptr);
        EXPECT_EQ(form->findChild<QLabel*>("Message")->text(), "No such file or directory");
        // Return presses OK, the only button and the default.
        QTest::keyClick(form, Qt::Key_Return);
    });
    EXPECT_EQ(ShowErrorMessage("No such file or directory"), mrOk);
}

TEST(MessageDialogTest, CheckBoxIsShownOnceAndReportsItsState) {
    for (bool check : {false, true}) {
        // The request is renewed on each pass because it applies to a single dialog.
        RequestMessageCheckBox();
        WhenShown([check](TMessageForm* form) {
            auto* box = form->findChild<QCheckBox*>("DontShow");
            ASSERT_NE(box, nullptr);
            EXPECT_EQ(box->text(), "Don't dispaly this message in the future.");
            EXPECT_TRUE(form->rect().contains(box->geometry()));
            if (check)
                QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(5, box->height() / 2));
            QTest::keyClick(form, Qt::Key_Return);
        });
        EXPECT_EQ(MessageDlg("Again?", T::mtInformation, {B::mbOK}), mrOk);
        // MessageCheckBoxUnchecked returns true when the box was left clear, hence the negation.
        EXPECT_EQ(MessageCheckBoxUnchecked(), !check);
    }
    // The request held for one dialog only.
    auto form = CreateMessageDialog("Plain", T::mtInformation, {B::mbOK});
    EXPECT_EQ(form->findChild<QCheckBox*>(), nullptr);
}

TEST(MessageDialogTest, LongTextWrapsWithinHalfTheScreen) {
    // 400 copies of a five-character word give 2000 characters, far more than fits on one line.
    const QString text = QString("word ").repeated(400);
    auto form = CreateMessageDialog(text, T::mtWarning, {B::mbOK});
    auto* message = form->findChild<QLabel*>("Message");
    const int screenWidth = QApplication::primaryScreen()->geometry().width();
    // The message label may take at most half the primary screen's width.
    EXPECT_LE(message->width(), screenWidth / 2);
    // A height greater than three text lines shows that the text wrapped instead of widening the
    // dialog.
    EXPECT_GT(message->height(), 3 * message->fontMetrics().height());
    EXPECT_GE(form->height(), message->geometry().bottom());
}

} // namespace
} // namespace vemor
