// The main window and its dialogs for a user of the keyboard and of a screen reader: Tab reaches
// every control, in the order of the screen, and every control has a name; menus have mnemonics;
// the gauges read out their values; titles read as words.

#include "FakeAudioOutput.h"
#include "MainWindowFixture.h"
#include "model/Folder.h"
#include "model/Transfer.h"
#include "ui/views/MusicPlayer.h"
#include "ui/widgets/GradientGauge.h"
#include "ui/write/BootSetup.h"
#include "ui/write/EraseCD.h"
#include "ui/write/LeftOutDialog.h"
#include "ui/write/WriteCD.h"
#include "ui/write/WriteCDSetup.h"

#include <QAccessible>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QToolBar>

namespace vemor::test {

namespace {

QString AccessibleName(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name).trimmed() : QString();
}

QString Describe(QWidget* widget) {
    return QStringLiteral("%1 \"%2\"")
        .arg(QString::fromLatin1(widget->metaObject()->className()), widget->objectName());
}

// The roles a user acts on or reads a value from; each needs a name to be told apart.
bool NeedsName(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::ComboBox:
    case QAccessible::EditableText:
    case QAccessible::SpinBox:
    case QAccessible::Slider:
    case QAccessible::ProgressBar:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Table:
    case QAccessible::ButtonMenu:
    case QAccessible::ButtonDropDown:
    case QAccessible::ToolBar:
        return true;
    default:
        return false;
    }
}

// Every visible control below `iface` that needs a name and has none.
void CollectUnnamed(QAccessibleInterface* iface, QStringList& unnamed, int depth = 0) {
    if (!iface || depth > 40)
        return;
    if (iface->state().invisible)
        return;
    if (NeedsName(iface->role()) && iface->text(QAccessible::Name).trimmed().isEmpty()) {
        QObject* object = iface->object();
        unnamed << QStringLiteral("%1 (role %2)")
                       .arg(object ? QString::fromLatin1(object->metaObject()->className()) + " " +
                                         object->objectName()
                                   : QStringLiteral("?"))
                       .arg(int(iface->role()));
    }
    // Rows and cells of item views are named by their text; the views themselves are enough here.
    if (iface->role() == QAccessible::List || iface->role() == QAccessible::Tree ||
        iface->role() == QAccessible::Table)
        return;
    for (int i = 0; i < iface->childCount(); ++i)
        CollectUnnamed(iface->child(i), unnamed, depth + 1);
}

QStringList UnnamedControls(QWidget* window) {
    QStringList unnamed;
    CollectUnnamed(QAccessible::queryAccessibleInterface(window), unnamed);
    return unnamed;
}

// The mnemonic letter of a caption, or 0 when it has none.
QChar Mnemonic(const QString& text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            return text[i + 1].toLower();
        }
    }
    return QChar();
}

class Accessibility : public MainWindowFixture {
protected:
    // The widgets Tab visits, from `start` round to it again.
    QList<QWidget*> TabChain(QWidget* start) {
        QList<QWidget*> chain;
        start->setFocus(Qt::TabFocusReason);
        EXPECT_TRUE(QTest::qWaitFor([&] { return QApplication::focusWidget() == start; }, 2000))
            << Describe(start).toStdString();
        for (int i = 0; i < 200; ++i) {
            QWidget* now = QApplication::focusWidget();
            if (!now || (i > 0 && now == start))
                break;
            chain << now;
            QTest::keyClick(now, Qt::Key_Tab);
        }
        return chain;
    }
    // Which of the window's regions, top to bottom and left to right, holds `widget`.
    int Region(QWidget* widget) const {
        const char* regions[] = {"MainToolbar", "pnExplorerLeft", "pnShellView",
                                 "pnDataLeft",  "RightDock",      "pnDataView"};
        for (int i = 0; i < int(std::size(regions)); ++i) {
            auto* region = form->findChild<QWidget*>(QString::fromLatin1(regions[i]));
            if (region && (region == widget || region->isAncestorOf(widget)))
                return i;
        }
        return -1;
    }
};

} // namespace

// In each mode, Tab from the Data CD button visits the toolbars' buttons, the location box, the
// folders, the folder's files, the compilation's tree, its toolbar and its list, in that order, and
// each of them has a name a screen reader says.
TEST_F(Accessibility, TabWalksTheWindowInScreenOrderAndEveryStopIsNamed) {
    OpenWindow();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    QWidget* first =
        form->findChild<QToolBar*>(QStringLiteral("MainToolbar"))->widgetForAction(form->miDataCD);
    ASSERT_NE(first, nullptr);
    for (QAction* mode : {form->miDataCD, form->miPhotoCD, form->miAudioCD}) {
        SCOPED_TRACE(mode->objectName().toStdString());
        mode->trigger();
        QApplication::processEvents();
        const QList<QWidget*> chain = TabChain(first);
        QStringList unnamed, order;
        int lastRegion = 0;
        bool inOrder = true;
        for (QWidget* stop : chain) {
            order << Describe(stop);
            if (AccessibleName(stop).isEmpty())
                unnamed << Describe(stop);
            const int region = Region(stop);
            inOrder = inOrder && region >= lastRegion;
            lastRegion = std::max(lastRegion, region);
        }
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
        EXPECT_TRUE(inOrder) << order.join(" -> ").toStdString();
        const auto reached = [&](QWidget* w) { return w && chain.contains(w); };
        // Every button a toolbar shows and offers is a stop.
        for (QToolBar* toolbar : form->findChildren<QToolBar*>()) {
            for (QAction* action : toolbar->actions()) {
                QWidget* button = toolbar->widgetForAction(action);
                if (button && button->isVisible() && button->isEnabled() && !action->isSeparator()) {
                    EXPECT_TRUE(reached(button))
                        << action->objectName().toStdString() << " in " << toolbar->objectName().toStdString()
                        << ": " << order.join(" -> ").toStdString();
                }
            }
        }
        EXPECT_TRUE(reached(Child<QWidget>("cbShell")));
        EXPECT_TRUE(reached(Child<QWidget>("ShellTree")));
        // The compilation's list: whichever control of the data view takes the focus.
        const bool dataView =
            std::any_of(chain.begin(), chain.end(), [&](QWidget* w) { return Region(w) == 5; });
        EXPECT_TRUE(dataView) << order.join(" -> ").toStdString();
        if (mode != form->miAudioCD) {
            EXPECT_TRUE(reached(Child<QWidget>("DataTree")));
        }
    }
}

// The accessible tree of the main window and of each dialog: no control without a name.
TEST_F(Accessibility, EveryControlOfEveryWindowHasAName) {
    OpenWindow();
    for (QAction* mode : {form->miDataCD, form->miPhotoCD, form->miAudioCD}) {
        SCOPED_TRACE(mode->objectName().toStdString());
        mode->trigger();
        QApplication::processEvents();
        const QStringList unnamed = UnnamedControls(form.get());
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
    }

    TFolder root;
    TWriteCDSetupForm setup(*module, nullptr);
    TWriteCDForm progress(*module, root, nullptr);
    TBootSetupDlg boot(nullptr);
    TEraseCDForm erase(form->Burner(), nullptr);
    TLeftOutSummary summary;
    summary.Lines = {"renamed what?.txt as what_.txt"};
    summary.Renamed = 1;
    TLeftOutForm leftOut(summary, nullptr);
    for (QDialog* dialog : std::initializer_list<QDialog*>{&setup, &progress, &boot, &erase, &leftOut}) {
        SCOPED_TRACE(dialog->objectName().toStdString());
        dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        // Titles are words for the user: no class names, no runs of blanks.
        EXPECT_FALSE(dialog->windowTitle().contains(QLatin1String("Dlg")))
            << dialog->windowTitle().toStdString();
        EXPECT_FALSE(dialog->windowTitle().contains(QLatin1String("  ")))
            << dialog->windowTitle().toStdString();
        const QStringList unnamed = UnnamedControls(dialog);
        EXPECT_TRUE(unnamed.isEmpty()) << unnamed.join(", ").toStdString();
        dialog->hide();
    }

    // The progress window reads each caption before its figure.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&progress);
    const auto indexOf = [&](const char* name) {
        for (int i = 0; i < window->childCount(); ++i)
            if (window->child(i)->object() && window->child(i)->object()->objectName() == QLatin1String(name))
                return i;
        return -1;
    };
    for (auto [caption, figure] : {std::pair{"lbElapsedCaption", "lbElapsed"},
                                   {"lbBufferCaption", "barBuffer"},
                                   {"lbRemainTime", "lbTime"}}) {
        SCOPED_TRACE(caption);
        ASSERT_GE(indexOf(caption), 0);
        EXPECT_LT(indexOf(caption), indexOf(figure));
    }
}

// The figures a user reads while music plays or a disc is written: a screen reader gets the caption
// as the name and the time as the value, as it does from the gauges.
TEST_F(Accessibility, TimesReadOutTheirValues) {
    OpenWindow(); // the write window takes the program's data module
    TFolder root;
    TWriteCDForm progress(*module, root, nullptr);
    TFakeAudioOutput output(true);
    TMusicPlayerFrame player(nullptr, &output);
    const struct {
        QWidget* window;
        const char* label;
        const char* name;
    } cases[] = {
        {&progress, "lbElapsed", "Elapsed time"},
        {&progress, "lbTime", "Remaining time"},
        {&player, "lbElapsed", "Time played"},
        {&player, "lbEstimated", "Time left"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto* label = c.window->findChild<QLabel*>(QString::fromLatin1(c.label));
        ASSERT_NE(label, nullptr);
        label->setText(QStringLiteral(" 12:34 "));
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(iface, nullptr);
        EXPECT_EQ(iface->text(QAccessible::Name), QString::fromLatin1(c.name));
        EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("12:34"));
    }
}

// Every menu and every command in it has a mnemonic, none used twice in one menu.
TEST_F(Accessibility, MenusHaveDistinctMnemonics) {
    OpenWindow();
    QSet<QChar> titles;
    for (QAction* menuAction : form->menuBar()->actions()) {
        SCOPED_TRACE(menuAction->text().toStdString());
        const QChar title = Mnemonic(menuAction->text());
        EXPECT_FALSE(title.isNull());
        EXPECT_FALSE(titles.contains(title));
        titles.insert(title);
        QSet<QChar> letters;
        for (QAction* command : menuAction->menu()->actions()) {
            if (command->isSeparator())
                continue;
            const QChar letter = Mnemonic(command->text());
            EXPECT_FALSE(letter.isNull()) << command->text().toStdString();
            EXPECT_FALSE(letters.contains(letter)) << command->text().toStdString();
            letters.insert(letter);
        }
    }
}

// The capacity gauge reads out what the compilation uses against the room on the disc; the buffer
// bar reads out its level.
TEST_F(Accessibility, GaugesReadOutTheirValues) {
    OpenWindow();
    TCDGauge* gauge = form->Gauge();
    gauge->SetFigures(123.5, 650.0);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(gauge);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), QAccessible::ProgressBar);
    EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Disc space"));
    EXPECT_EQ(iface->text(QAccessible::Value), gauge->FiguresText());
    QAccessibleValueInterface* value = iface->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_DOUBLE_EQ(value->currentValue().toDouble(), 123.5);
    EXPECT_DOUBLE_EQ(value->maximumValue().toDouble(), 650.0);

    TGradientGauge buffer;
    buffer.setAccessibleName(QStringLiteral("Drive buffer"));
    buffer.SetRange(0, 100);
    buffer.SetValue(42);
    QAccessibleInterface* bar = QAccessible::queryAccessibleInterface(&buffer);
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->role(), QAccessible::ProgressBar);
    ASSERT_NE(bar->valueInterface(), nullptr);
    EXPECT_EQ(bar->valueInterface()->currentValue().toInt(), 42);
    EXPECT_EQ(bar->text(QAccessible::Value), QStringLiteral("42 %"));
    // A position bar the user drags is a slider, and moving it through the reader moves it.
    TGradientGauge position;
    position.ShowThumb = true;
    QAccessibleInterface* slider = QAccessible::queryAccessibleInterface(&position);
    ASSERT_NE(slider, nullptr);
    EXPECT_EQ(slider->role(), QAccessible::Slider);
    slider->valueInterface()->setCurrentValue(30);
    EXPECT_EQ(position.Value(), 30);
}

} // namespace vemor::test
