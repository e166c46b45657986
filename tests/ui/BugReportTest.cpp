// The error-report mail: the link reads back as the report that went in, whatever the message
// holds, and a link that cannot be opened is reported in the message dialog.

#include "ui/base/BugReport.h"

#include "AppTestSupport.h"
#include "ui/base/About.h"
#include "ui/base/Msg.h"

#include <QLabel>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <stdexcept>

using namespace vemor;

// ReportVersion cuts a four-field version after the third field's dot; a version with fewer
// fields, such as "1.2", comes back unchanged.
TEST(BugReport, VersionLosesItsFourthField) {
    EXPECT_EQ(ReportVersion("0.1.0.0"), "0.1.0.");
    EXPECT_EQ(ReportVersion("2.5.17.311"), "2.5.17.");
    EXPECT_EQ(ReportVersion("1.2"), "1.2");
}

TEST(BugReport, MailLinkCarriesTheMessageWhole) {
    // Each message holds something a raw mailto link would misread: '&', '#', '?', '%', '=', line
    // breaks or non-ASCII text.
    const QString messages[] = {
        "Access violation at address 0040A1B2", "a & b = c",     "what? where #3",       "100% done",
        "first line\nsecond line\r\nthird",     "Subj=x&Body=y", "Umlaute äöü and 日本",
    };
    for (const QString& message : messages) {
        SCOPED_TRACE(message.toStdString());
        const QUrl url = BugReportUrl("Vemor", message, "0.1.0.");
        ASSERT_TRUE(url.isValid()) << url.errorString().toStdString();
        EXPECT_EQ(url.scheme(), "mailto");
        EXPECT_EQ(url.path(), "support@vemor.example");
        const QByteArray encoded = url.toEncoded();
        // Only the link's own separators may stay literal, one '?' before the query and one '&'
        // between Subj and Body, so the message's own characters must arrive percent-encoded.
        EXPECT_EQ(encoded.count('&'), 1) << encoded.constData();
        EXPECT_EQ(encoded.count('#'), 0) << encoded.constData();
        EXPECT_EQ(encoded.count('?'), 1) << encoded.constData();
        EXPECT_FALSE(encoded.contains(' ') || encoded.contains('\n') || encoded.contains('\r'));
        const QUrlQuery query(url);
        EXPECT_EQ(query.queryItems().size(), 2);
        EXPECT_EQ(query.queryItemValue("Subj", QUrl::FullyDecoded), "Bug Report");
        const QString body = query.queryItemValue("Body", QUrl::FullyDecoded);
        // Decoding the Body item gives back exactly what BugReportBody builds, so nothing of the
        // message is lost or changed on the way.
        EXPECT_EQ(body, BugReportBody("Vemor", message, "0.1.0."));
        EXPECT_TRUE(body.contains("(" + message + ") in version 0.1.0.\r\n"));
        EXPECT_TRUE(body.startsWith("Hello Vemor's Developers!\r\n  I would like to report a bug ("));
    }
}

TEST(BugReport, ExceptionOpensTheMailAndAFailureIsShown) {
    std::vector<QUrl> opened;
    bool succeed = true;
    // LinkOpener hands out a reference to the opener in use; the saved one is put back at the end.
    const auto saved = LinkOpener();
    LinkOpener() = [&](const QUrl& url) {
        opened.push_back(url);
        return succeed;
    };
    // As the event loop's handler meets it: the program goes on, the mail carries the message.
    EXPECT_FALSE(CallReportingExceptions([]() -> bool { throw std::runtime_error("disk & drive"); }));
    // A call that returns normally passes its result through and opens no link, so only the throw
    // above adds to opened.
    EXPECT_TRUE(CallReportingExceptions([] { return true; }));
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(QUrlQuery(opened[0])
                    .queryItemValue("Body", QUrl::FullyDecoded)
                    .contains("(disk & drive) in version"));

    // From now on, opening the link fails, so ReportException has to fall back to a modal message
    // dialog.
    succeed = false;
    QString shown, title;
    // The single shot fires inside the dialog's modal loop; without closing the dialog there,
    // ReportException would never return.
    QTimer::singleShot(0, [&] {
        QWidget* dialog = nullptr;
        // If no dialog shows within 10 seconds, title stays empty and the checks below fail rather
        // than hang.
        if (!QTest::qWaitFor([&] { return (dialog = QApplication::activeModalWidget()) != nullptr; }, 10000))
            return;
        title = dialog->windowTitle();
        if (auto* label = dialog->findChild<QLabel*>("Message"))
            shown = label->text();
        dialog->close();
    });
    ReportException("again");
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_EQ(title, "Error");
    EXPECT_TRUE(shown.contains("mailto:support@vemor.example?Subj=Bug")) << shown.toStdString();
    LinkOpener() = saved;
}
