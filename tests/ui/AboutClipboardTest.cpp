// The About window's texts and links, and file lists on the clipboard as file managers and other
// programs write and read them.

#include "AppTestSupport.h"
#include "ui/base/About.h"
#include "ui/base/Msg.h"
#include "ui/views/Clipboard.h"

#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>

namespace vemor {
namespace {

TEST(AboutTest, TheVersionShowsItsFirstTwoFields) {
    const std::pair<const char*, const char*> cases[] = {
        {"2.1.0.17", "2.1"}, {"0.1.0.0", "0.1"}, {"7", "7"}, {"3.4", "3.4"}, {".5.6.7", "5"},
    };
    for (const auto& [file, shown] : cases)
        EXPECT_EQ(ShortVersionText(QString::fromLatin1(file)).toStdString(), shown) << file;
    // The program's own version has four fields.
    EXPECT_EQ(FileVersion().count('.'), 3) << FileVersion().toStdString();
}

class AboutWindowTest : public testing::Test {
protected:
    void SetUp() override {
        saved = LinkOpener();
        // For each test, link opening goes to a recorder, and openWorks sets the result it
        // reports; TearDown puts the original opener back.
        LinkOpener() = [this](const QUrl& url) {
            opened << url;
            return openWorks;
        };
    }
    void TearDown() override { LinkOpener() = saved; }

    std::function<bool(const QUrl&)> saved;
    QList<QUrl> opened;
    bool openWorks = true;
};

TEST_F(AboutWindowTest, ShowsTheProductItsVersionAndOpensItsLinks) {
    TAboutForm form(QStringLiteral("Vemor"));
    EXPECT_EQ(form.windowTitle(), "About");
    EXPECT_EQ(form.findChild<QLabel*>("lbProduct")->text(), "Vemor");
    EXPECT_EQ(form.findChild<QLabel*>("lbVersion")->text(), "Version  " + ShortVersionText(FileVersion()));
    // Emitting linkActivated acts like a click on each link; both URLs must reach the opener, in
    // this order.
    emit form.findChild<QLabel*>("lbWriteUs")->linkActivated(SupportMailUrl().toString());
    emit form.findChild<QLabel*>("lbHomePage")->linkActivated(HomePageUrl().toString());
    EXPECT_EQ(opened, (QList<QUrl>{QUrl("mailto:support@vemor.example"), QUrl("https://vemor.example/")}));
}

TEST_F(AboutWindowTest, ALinkNoProgramOpensIsReportedAsAnError) {
    openWorks = false;
    QString shown;
    // This runs once OpenLink's modal message has started its event loop: it records the title and
    // text, then clicks the default button so that OpenLink can return false.
    QTimer::singleShot(0, [&] {
        auto* dialog = qobject_cast<TMessageForm*>(QApplication::activeModalWidget());
        ASSERT_NE(dialog, nullptr);
        shown = dialog->windowTitle() + '|' + dialog->findChild<QLabel*>("Message")->text();
        dialog->DefaultButton()->click();
    });
    EXPECT_FALSE(OpenLink(HomePageUrl()));
    EXPECT_TRUE(shown.startsWith("Error|")) << shown.toStdString();
    EXPECT_TRUE(shown.contains("https://vemor.example/")) << shown.toStdString();
}

TEST_F(AboutWindowTest, CloseEndsTheWindow) {
    TAboutForm form(QStringLiteral("Vemor"));
    QTimer::singleShot(0, [&] { form.findChild<QPushButton*>("bnClose")->click(); });
    // exec runs until the queued click on Close accepts the dialog.
    EXPECT_EQ(form.exec(), QDialog::Accepted);
}

TEST(ClipboardTest, CopiedFilesArePastedBackAndOfferedToFileManagers) {
    const QStringList paths{"/tmp/a b/#1 100%.txt", "/tmp/dir"};
    CopyFilesToClipboard(paths);
    EXPECT_EQ(FilesOnClipboard(), paths);
    const std::unique_ptr<QMimeData> data(FileListMimeData(paths));
    // The file-manager format is "copy" followed by one percent-encoded file URL per line, with no
    // line end after the last: a blank becomes %20, # becomes %23 and % becomes %25.
    EXPECT_EQ(data->data("x-special/gnome-copied-files"),
              "copy\nfile:///tmp/a%20b/%231%20100%25.txt\nfile:///tmp/dir");
    EXPECT_EQ(data->text(), paths.join('\n'));
    EXPECT_EQ(data->urls().size(), 2);
}

TEST(ClipboardTest, FilesComeFromUrlsOrTheFileManagersFormatAndOnlyLocalOnes) {
    QMimeData urls;
    urls.setUrls({QUrl::fromLocalFile("/x/y"), QUrl("https://example.org/z")});
    EXPECT_EQ(FilesFromMimeData(&urls), QStringList{"/x/y"});
    QMimeData fileManager;
    // A "cut" list is read the same way, with empty lines skipped and remote URLs dropped; plain
    // text that names a path does not count as a file, and no data gives an empty list.
    fileManager.setData("x-special/gnome-copied-files", "cut\nfile:///x/a%20b\n\nfile:///x/c\n");
    EXPECT_EQ(FilesFromMimeData(&fileManager), (QStringList{"/x/a b", "/x/c"}));
    QMimeData text;
    text.setText("/x/y");
    EXPECT_TRUE(FilesFromMimeData(&text).isEmpty());
    EXPECT_TRUE(FilesFromMimeData(nullptr).isEmpty());
}

} // namespace
} // namespace vemor
