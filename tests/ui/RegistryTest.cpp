// The settings store over its INI file: typed values written and read back by a fresh store,
// defaults, values of another type, the loose rectangle text, a damaged file, and window
// placements on real widgets.

#include "ui/base/Registry.h"

#include "AppTestSupport.h"

#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <climits>
#include <variant>

namespace vemor {
namespace {

// Key used throughout. The settings-file test shows that the part before the backslash names the
// file, Dravelin.ini, and the rest names the group, Vemor; appending "MainForm" gives the group
// VemorMainForm.
const QString kKey = QStringLiteral("Dravelin\\Vemor");

class RegistryTest : public testing::Test {
protected:
    // Each test starts with no settings file and no kept-aside copy, so nothing from an earlier
    // test is read, and the damaged-file test sees only the copy it makes.
    void SetUp() override {
        QFile::remove(TxRegistry::FileName());
        QFile::remove(TxRegistry::FileName() + ".damaged");
    }
    // Writes raw text as the settings file, for hand-edited and damaged contents. An ASSERT here
    // returns only from this helper, not from the calling test.
    static void WriteFile(const QByteArray& text) {
        QFile file(TxRegistry::FileName());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // Gives an empty array when the file does not exist, so the contains() checks then fail
    // plainly.
    static QByteArray ReadFile() {
        QFile file(TxRegistry::FileName());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
};

TEST_F(RegistryTest, SettingsFileLivesInTheConfigFolder) {
    // The name follows XDG_CONFIG_HOME, so the test environment's setting decides where every test
    // in this file reads and writes.
    EXPECT_EQ(TxRegistry::FileName(), qEnvironmentVariable("XDG_CONFIG_HOME") + "/Dravelin.ini");
    {
        // Both stores end with this block, before the file is read; the text checks below rely on
        // their writes being in the file by then.
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        reg.WriteInteger("TreeWidth", 185);
        TxRegistry placement;
        ASSERT_TRUE(placement.OpenKey(kKey + "MainForm", true));
        placement.WriteBool("Maximize", true);
    }
    const QByteArray text = ReadFile();
    // The group name drops the Dravelin part, and the value sits directly under its header.
    EXPECT_TRUE(text.contains("[Vemor]\nTreeWidth=185")) << text.constData();
    EXPECT_TRUE(text.contains("[VemorMainForm]\nMaximize=true")) << text.constData();
}

TEST_F(RegistryTest, ValuesReadBackAsWritten) {
    using Value = std::variant<QString, int, bool>;
    // Strings carrying characters the INI format treats specially (comma, semicolon, '=', '#',
    // quotes, backslash), a leading @Variant( that QSettings gives its own meaning, non-ASCII
    // text, a number held as a string, and the int extremes.
    const std::vector<std::pair<QString, Value>> cases = {
        {"RootFolder", QString("/home/user/My Pictures")},
        {"Speed", QString("24")},
        {"Commas", QString("a,b;c=d #e")},
        {"AtSign", QString("@Variant(x)")},
        {"Quotes", QString("say \"hi\"\\ there")},
        {"Unicode", QString::fromUtf8("Фото ☃ 日本")},
        {"Zero", 0},
        {"Negative", -5},
        {"Largest", INT_MAX},
        {"Smallest", INT_MIN},
        {"FormatCD", true},
        {"FinalizeCD", false},
    };
    {
        // Written by one store and read below by a fresh one, so the values must come from the
        // file and not from the writer's memory.
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        for (const auto& [name, value] : cases) {
            if (auto* s = std::get_if<QString>(&value))
                reg.WriteString(name, *s);
            else if (auto* i = std::get_if<int>(&value))
                reg.WriteInteger(name, *i);
            else
                reg.WriteBool(name, std::get<bool>(value));
        }
    }
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    for (const auto& [name, value] : cases) {
        SCOPED_TRACE(name.toStdString());
        // Each default differs from the stored value ("default", 77, the opposite Boolean), so a
        // value lost on the way fails the check instead of matching its default.
        if (auto* s = std::get_if<QString>(&value))
            EXPECT_EQ(reg.ReadStringDef(name, "default"), *s);
        else if (auto* i = std::get_if<int>(&value))
            EXPECT_EQ(reg.ReadIntegerDef(name, 77), *i);
        else
            EXPECT_EQ(reg.ReadBoolDef(name, !std::get<bool>(value)), std::get<bool>(value));
    }
}

TEST_F(RegistryTest, AbsentValuesAndClosedKeysGiveDefaults) {
    {
        TxRegistry reg;
        // With no file the key cannot be opened for reading; the reads that follow run with no key
        // open and give their defaults.
        EXPECT_FALSE(reg.OpenKey(kKey, false)) << "no file yet, so no key";
        EXPECT_EQ(reg.ReadIntegerDef("TreeWidth", 185), 185);
        EXPECT_EQ(reg.ReadStringDef("RootFolder", "/home"), "/home");
        EXPECT_TRUE(reg.ReadBoolDef("FormatCD", true));
        // Writing with no key open raises TRegistryError.
        EXPECT_THROW(reg.WriteInteger("TreeWidth", 1), TRegistryError);
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        // An empty string is stored, yet it reads back as the default below.
        reg.WriteString("RootFolder", "");
        reg.WriteInteger("FinalizeTime", 12);
    }
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // An empty stored string gives the default; absent values give theirs.
    EXPECT_EQ(reg.ReadStringDef("RootFolder", "/home"), "/home");
    EXPECT_EQ(reg.ReadIntegerDef("TreeWidth", 185), 185);
    EXPECT_FALSE(reg.ReadBoolDef("AdvancedCDDialog", false));
    EXPECT_EQ(reg.ReadIntegerDef("FinalizeTime", 40), 12);
    EXPECT_FALSE(reg.OpenKey("Dravelin\\Other", false));
    // Creation does not help a path outside Dravelin; the open still fails.
    EXPECT_FALSE(reg.OpenKey("Vemor", true)) << "keys live under Dravelin";
    // The failed opens also closed the key opened before, so a value that exists reads as its
    // default.
    EXPECT_EQ(reg.ReadIntegerDef("FinalizeTime", 40), 40) << "a failed open leaves no key open";
}

TEST_F(RegistryTest, ValueOfAnotherTypeRaisesTheRegistryError) {
    // TreeWidth and Maximize hold words, and Huge, 4294967296, is past the int range; Speed and
    // FormatCD are plain integers.
    WriteFile("[Vemor]\nTreeWidth=wide\nMaximize=maybe\nHuge=4294967296\nSpeed=24\nFormatCD=1\n");
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    // Each of the three fails both as an integer and as a Boolean; a default applies only to an
    // absent value, not to one of the wrong type.
    for (const char* name : {"TreeWidth", "Maximize", "Huge"}) {
        SCOPED_TRACE(name);
        EXPECT_THROW(reg.ReadIntegerDef(name, 0), TRegistryError);
        EXPECT_THROW(reg.ReadBoolDef(name, false), TRegistryError);
        EXPECT_THROW(reg.ReadInteger(name), TRegistryError);
    }
    try {
        reg.ReadIntegerDef("TreeWidth", 185);
        FAIL() << "no error raised";
    } catch (const TRegistryError& e) {
        EXPECT_STREQ(e.what(), "Invalid data type for 'TreeWidth'");
    }
    // An integer written by hand is a Boolean the way the registry stores one.
    EXPECT_TRUE(reg.ReadBoolDef("FormatCD", false));
    EXPECT_EQ(reg.ReadIntegerDef("Speed", 0), 24);
    // ReadInteger has no default, so an absent value is an error too.
    EXPECT_THROW(reg.ReadInteger("Absent"), TRegistryError);
}

TEST_F(RegistryTest, RectangleTextIsParsedFieldByField) {
    const QRect def(1, 2, 3, 4);
    // Any of [ { ( may open and ] ) may close, or none; spaces around fields are skipped; and a
    // field that is missing or not a number keeps def's value, so "[x,20,y,40]" keeps left 1 and
    // width 3. A lone field gives def whole, and a fifth field costs the height, which falls back
    // to 4. Digits past ten are dropped, so 12345678901 gives 1234567890, while a ten-digit value
    // past int range, 9999999999, falls back to 1.
    const std::vector<std::pair<QString, QRect>> cases = {
        {"[10,20,300,400]", QRect(10, 20, 300, 400)},
        {"[10,20,300]", QRect(10, 20, 3, 4)},
        {"{5,5,400,300)", QRect(5, 5, 400, 300)},
        {"( 7 , 8 ,  9 , 10 ]", QRect(7, 8, 9, 10)},
        {"-5,-6,70,80", QRect(-5, -6, 70, 80)},
        {"[x,20,y,40]", QRect(1, 20, 3, 40)},
        {"[10]", def},
        {"[10,20]", QRect(10, 2, 3, 4)},
        {"[10,20,30,40,50]", QRect(10, 20, 30, 4)},
        {"[12345678901,20,30,40]", QRect(1234567890, 20, 30, 40)},
        {"[99999999999,20,30,40]", QRect(1, 20, 30, 40)},
        {"", def},
    };
    {
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        for (std::size_t i = 0; i < cases.size(); ++i)
            reg.WriteString(QString("Rect%1").arg(i), cases[i].first);
        // WriteRect stores the rectangle as quoted, bracketed text, which ReadRect reads back.
        reg.WriteRect("Written", QRect(-10, 20, 640, 480));
    }
    EXPECT_TRUE(ReadFile().contains("Written=\"[-10,20,640,480]\"")) << ReadFile().constData();
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(reg.ReadRect(QString("Rect%1").arg(i), def), cases[i].second)
            << cases[i].first.toStdString();
    EXPECT_EQ(reg.ReadRect("Written", def), QRect(-10, 20, 640, 480));
    EXPECT_EQ(reg.ReadRect("Absent", def), def);
}

TEST_F(RegistryTest, HandEditedRectangleWithoutQuotesIsRead) {
    // The rectangle without the quotes WriteRect puts around it, as someone editing the file might
    // write it.
    WriteFile("[VemorMainForm]\nRect=[11,22,333,444]\n");
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey + "MainForm", false));
    EXPECT_EQ(reg.ReadRect("Rect", QRect()), QRect(11, 22, 333, 444));
}

TEST_F(RegistryTest, DamagedFileGivesDefaultsAndIsKeptAside) {
    // A header missing its ']', a line of non-text bytes, then a valid [Vemor] group. The later
    // TreeWidth=9 is never read, so the whole file counts as damaged, not just the bad lines.
    const QByteArray damaged("[Vemor\nTreeWidth=1\n\x01\x02\xff garbage\n[Vemor]\nTreeWidth=9\n");
    WriteFile(damaged);
    {
        TxRegistry reg;
        // The damaged file is treated as empty: no key exists, and reads give their defaults.
        EXPECT_FALSE(reg.KeyExists(kKey));
        EXPECT_FALSE(reg.OpenKey(kKey, false));
        EXPECT_EQ(reg.ReadIntegerDef("TreeWidth", 185), 185);
    }
    {
        TxRegistry reg;
        // Opening with creation starts from an empty store, so TreeWidth is still the default
        // before 200 is written.
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        EXPECT_EQ(reg.ReadIntegerDef("TreeWidth", 185), 185);
        reg.WriteInteger("TreeWidth", 200);
    }
    // The damaged text is kept byte for byte beside the settings file, under its name with
    // .damaged added, while the settings file holds the new value.
    QFile aside(TxRegistry::FileName() + ".damaged");
    ASSERT_TRUE(aside.open(QIODevice::ReadOnly));
    EXPECT_EQ(aside.readAll(), damaged);
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey, false));
    EXPECT_EQ(reg.ReadIntegerDef("TreeWidth", 185), 200);
}

// Placements are stored under the key plus the widget's object name, so a window named MainForm
// uses the VemorMainForm group.
class PlacementTest : public RegistryTest {
protected:
    static std::unique_ptr<QWidget> Window() {
        auto window = std::make_unique<QWidget>();
        window->setObjectName("MainForm");
        return window;
    }
};

TEST_F(PlacementTest, NormalWindowRoundTrips) {
    const QRect def(100, 100, 500, 400);
    auto first = Window();
    // The last argument is the Maximize state used when none is stored; it is false here, so the
    // window opens normal at def.
    RestorePlacement(first.get(), def, kKey, false);
    EXPECT_EQ(first->geometry(), def) << "no stored placement yet";
    first->setGeometry(130, 140, 620, 410);
    first->show();
    // Saved while shown, so the stored rectangle is the one just set.
    SavePlacement(first.get(), kKey);

    auto second = Window();
    RestorePlacement(second.get(), def, kKey, false);
    second->show();
    EXPECT_EQ(second->geometry(), QRect(130, 140, 620, 410));
    EXPECT_FALSE(second->isMaximized());
    EXPECT_TRUE(ReadFile().contains("[VemorMainForm]")) << ReadFile().constData();
}

TEST_F(PlacementTest, MaximizedWindowReopensMaximizedOverItsLastNormalRectangle) {
    const QRect def(100, 100, 500, 400);
    auto first = Window();
    first->setGeometry(50, 60, 300, 200);
    first->show();
    // Saved once normal, then again maximized; the second save must keep the normal rectangle
    // rather than the maximized one.
    SavePlacement(first.get(), kKey);
    first->showMaximized();
    ASSERT_TRUE(first->isMaximized());
    SavePlacement(first.get(), kKey);

    auto second = Window();
    RestorePlacement(second.get(), def, kKey, false);
    // Restored maximized; showNormal then reveals the normal rectangle beneath it, the one from
    // the first save.
    EXPECT_TRUE(second->windowState() & Qt::WindowMaximized);
    second->showNormal();
    EXPECT_EQ(second->normalGeometry(), QRect(50, 60, 300, 200));
}

TEST_F(PlacementTest, StoredSizeIsCutToTheScreenAndLeftIsKept) {
    const QSize screen = QGuiApplication::primaryScreen()->geometry().size();
    {
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey + "MainForm", true));
        // 500 wider and 1 taller than the primary screen, placed at 40, 30.
        reg.WriteRect("Rect", QRect(40, 30, screen.width() + 500, screen.height() + 1));
    }
    auto window = Window();
    // The last argument, true, is the Maximize default, which applies since only Rect was stored.
    RestorePlacement(window.get(), QRect(100, 100, 200, 200), kKey, true);
    // Width and height are cut to the screen's, while left and top stay 40 and 30.
    EXPECT_EQ(window->geometry(), QRect(40, 30, screen.width(), screen.height()));
    EXPECT_TRUE(window->windowState() & Qt::WindowMaximized) << "Maximize absent: the default holds";
}

TEST_F(PlacementTest, MinimizedWindowStoresOnlyMaximizeFalse) {
    {
        TxRegistry reg;
        ASSERT_TRUE(reg.OpenKey(kKey + "MainForm", true));
        reg.WriteRect("Rect", QRect(1, 2, 300, 400));
        reg.WriteBool("Maximize", true);
    }
    auto window = Window();
    window->setGeometry(500, 500, 100, 100);
    // A minimized window's geometry is not stored: the save writes Maximize false and leaves the
    // earlier Rect, 1, 2, 300, 400, in place of 500, 500, 100, 100.
    window->setWindowState(Qt::WindowMinimized);
    SavePlacement(window.get(), kKey);
    TxRegistry reg;
    ASSERT_TRUE(reg.OpenKey(kKey + "MainForm", false));
    EXPECT_FALSE(reg.ReadBoolDef("Maximize", true));
    EXPECT_EQ(reg.ReadRect("Rect", QRect()), QRect(1, 2, 300, 400));
}

} // namespace
} // namespace vemor
