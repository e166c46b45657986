#include "ui/write/LeftOutDialog.h"

#include "model/Transfer.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemor {

TLeftOutForm::TLeftOutForm(const TLeftOutSummary& leftOut, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("LeftOutForm"));
    setWindowTitle(QStringLiteral("Not everything goes onto the disc as it is"));
    const std::int64_t skipped = leftOut.Skipped + leftOut.Unlisted;
    lbInfo_ = new QLabel(QStringLiteral("%1 entries of the compilation are left out of the disc and %2 are "
                                        "written under another name.\nWrite the disc without them?")
                             .arg(skipped)
                             .arg(leftOut.Renamed),
                         this);
    if (leftOut.Deep > 0)
        lbInfo_->setText(
            lbInfo_->text() +
            QStringLiteral("\n%1 branches of folders lie deeper than the 8 levels ISO 9660 allows.")
                .arg(leftOut.Deep));
    lbInfo_->setObjectName(QStringLiteral("lbInfo"));
    lbInfo_->setWordWrap(true);
    lbEntries_ = new QListWidget(this);
    lbEntries_->setObjectName(QStringLiteral("lbEntries"));
    for (const std::string& line : leftOut.Lines)
        lbEntries_->addItem(QString::fromStdString(line));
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
