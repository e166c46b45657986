/*
 * Turns a TLeftOutSummary into the dialog that asks for confirmation before a burn that would
 * leave entries out or rename them. LeftOutQuestion builds the question from the counts: it picks
 * one of three sentences and adds notes for Rock Ridge and for folders that are too deep. The form
 * puts that text above a list of the summary's Lines, which are split into headed groups by
 * position. The Lines are taken as the skipped entries first, one more line if anything is
 * unlisted, then the renamed entries, then the deep folders. ConfirmLeftOut returns true only for
 * Write anyway.
 */
#include "ui/write/LeftOutDialog.h"

#include "model/Transfer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemor {

namespace {

// Only a count of exactly one is singular; 0 gives "0 entries".
QString Entries(std::int64_t count) {
    return count == 1 ? QStringLiteral("1 entry") : QStringLiteral("%1 entries").arg(count);
}

} // namespace

QString LeftOutQuestion(const TLeftOutSummary& leftOut) {
    // Unlisted entries count as left out: 3 skipped and 2 unlisted give "5 entries of the
    // compilation are left out".
    const std::int64_t skipped = leftOut.Skipped + leftOut.Unlisted;
    const std::int64_t renamed = leftOut.Renamed;
    const auto are = [](std::int64_t count) {
        return count == 1 ? QStringLiteral("is") : QStringLiteral("are");
    };
    QString text;
    // With nothing skipped or renamed, the text stays empty, and only the depth note below can
    // fill it.
    if (skipped > 0 && renamed > 0)
        text = QStringLiteral("%1 of the compilation %2 left out of the disc and %3 written under another "
                              "name.\nWrite the disc without the left-out entries and with the new %4?")
                   .arg(Entries(skipped), are(skipped), Entries(renamed) + " " + are(renamed),
                        renamed == 1 ? QStringLiteral("name") : QStringLiteral("names"));
    else if (skipped > 0)
        text = QStringLiteral("%1 of the compilation %2 left out of the disc.\nWrite the disc without %3?")
                   .arg(Entries(skipped), are(skipped),
                        skipped == 1 ? QStringLiteral("it") : QStringLiteral("them"));
    else if (renamed > 0)
        text = QStringLiteral("%1 of the compilation %2 written under another name.\nWrite the disc with the "
                              "new %3?")
                   .arg(Entries(renamed), are(renamed),
                        renamed == 1 ? QStringLiteral("name") : QStringLiteral("names"));
    if (renamed > 0 && leftOut.RockRidge)
        text += QStringLiteral("\nThe new names are those Windows shows; Linux reads the names as they are "
                               "(Rock Ridge).");
    // Only this note checks for empty text, because it may stand alone: with Deep 2 and nothing
    // else, the whole text is "2 branches of folders lie deeper...".
    if (leftOut.Deep > 0)
        text += (text.isEmpty() ? QString() : QStringLiteral("\n")) +
                QStringLiteral("%1 branches of folders lie deeper than the 8 levels ISO 9660 allows.")
                    .arg(leftOut.Deep);
    return text;
}

TLeftOutForm::TLeftOutForm(const TLeftOutSummary& leftOut, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LeftOutForm"));
    setWindowTitle(QStringLiteral("Not everything goes onto the disc as it is"));
    lbInfo_ = new QLabel(LeftOutQuestion(leftOut), this);
    lbInfo_->setObjectName(QStringLiteral("lbInfo"));
    lbInfo_->setWordWrap(true);
    lbEntries_ = new QListWidget(this);
    lbEntries_->setObjectName(QStringLiteral("lbEntries"));
    lbEntries_->setAccessibleName(QStringLiteral("Entries left out or renamed"));
    // A long path wraps, so that the reason at the end of its line is seen without scrolling.
    lbEntries_->setWordWrap(true);
    lbEntries_->setTextElideMode(Qt::ElideNone);
    lbEntries_->setResizeMode(QListView::Adjust);
    lbEntries_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lbInfo_->setBuddy(lbEntries_);
    // Each group under a heading that says whose paths it shows: a skipped entry by its source on
    // this computer, a renamed one by its place on the disc.
    const std::size_t skippedLines =
        static_cast<std::size_t>(leftOut.Skipped) + (leftOut.Unlisted > 0 ? 1 : 0);
    const std::size_t renamedLines = skippedLines + static_cast<std::size_t>(leftOut.Renamed);
    for (std::size_t i = 0; i < leftOut.Lines.size(); ++i) {
        // A heading goes before the first line of each group that has lines. The i < renamedLines
        // test keeps the renamed heading out when Renamed is 0, so the deep heading can take that
        // same index.
        const char* heading = i == 0 && skippedLines > 0 ? "Left out (paths on this computer):"
                              : i == skippedLines && i < renamedLines
                                  ? "Under another name (paths on the disc):"
                              : i == renamedLines && leftOut.Deep > 0 ? "Too deep (folders on the disc):"
                                                                      : nullptr;
        if (heading) {
            auto* item = new QListWidgetItem(QString::fromLatin1(heading), lbEntries_);
            QFont bold = item->font();
            bold.setBold(true);
            item->setFont(bold);
            // Setting only the enabled flag makes the heading unselectable, so it cannot be picked
            // like an entry.
            item->setFlags(Qt::ItemIsEnabled);
        }
        // The two-space indent sets each entry apart from its bold heading.
        lbEntries_->addItem(QStringLiteral("  ") + QString::fromStdString(leftOut.Lines[i]));
    }
    auto* bnWrite = new QPushButton(QStringLiteral("Write anyway"), this);
    bnWrite->setObjectName(QStringLiteral("bnWrite"));
    auto* bnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bnCancel->setObjectName(QStringLiteral("bnCancel"));
    // Nothing is left out without a yes: Enter cancels.
    bnCancel->setDefault(true);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(bnWrite);
    buttons->addWidget(bnCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbInfo_);
    layout->addWidget(lbEntries_, 1);
    layout->addLayout(buttons);
    resize(560, 320);
    connect(bnWrite, &QPushButton::clicked, this, &QDialog::accept);
    connect(bnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

bool ConfirmLeftOut(const TLeftOutSummary& leftOut, QWidget* parent) {
    TLeftOutForm form(leftOut, parent);
    return form.exec() == QDialog::Accepted;
}

} // namespace vemor
