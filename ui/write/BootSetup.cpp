/*
 * Builds the boot image dialog and sends its Browse button through a replaceable chooser. A
 * function-local static holds the chooser, which starts as the Qt open-file dialog and which
 * SetOpenFileChooser can swap. RunBootSetup fills the field from the burner's BootImage, runs the
 * dialog modally, and then writes both Bootable and BootImage back whatever the outcome.
 */
#include "ui/write/BootSetup.h"

#include "isowriter/CDBC.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace vemor {

namespace {

const QString BootImageFilter = QStringLiteral("Boot-Image-Files (*.IMA);;All Files (*)");

QString ChooseWithFileDialog(QWidget* parent, const QString& filter) {
    return QFileDialog::getOpenFileName(parent, QString(), QString(), filter);
}

// Being a function-local static, the default chooser exists on first use, and every caller shares
// whichever chooser was installed last.
TOpenFileChooser& Chooser() {
    static TOpenFileChooser chooser = ChooseWithFileDialog;
    return chooser;
}

} // namespace

void SetOpenFileChooser(TOpenFileChooser chooser) {
    // Calling an empty std::function would throw std::bad_function_call, so an empty argument puts
    // the file dialog back instead.
    Chooser() = chooser ? std::move(chooser) : TOpenFileChooser(ChooseWithFileDialog);
}

QString ChooseOpenFile(QWidget* parent, const QString& filter) {
    return Chooser()(parent, filter);
}

TBootSetupDlg::TBootSetupDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("BootSetupDlg"));
    setWindowTitle(QStringLiteral("Bootable Disc"));
    auto* caption = new QLabel(QStringLiteral("Boot &image file"), this);
    edFile_ = new QLineEdit(this);
    edFile_->setObjectName(QStringLiteral("edFile"));
    caption->setBuddy(edFile_);
    bnBrowse_ = new QPushButton(QStringLiteral("&Browse..."), this);
    bnBrowse_->setObjectName(QStringLiteral("bnBrowse"));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    ok->setObjectName(QStringLiteral("bnOK"));
    // OK is the default button, so Enter in the name field accepts the dialog.
    ok->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("bnCancel"));

    auto* layout = new QGridLayout(this);
    layout->addWidget(caption, 0, 0, 1, 2);
    layout->addWidget(edFile_, 1, 0);
    layout->addWidget(bnBrowse_, 1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons, 2, 0, 1, 2);
    resize(369, 102);

    connect(bnBrowse_, &QPushButton::clicked, this, [this] { bnBrowseClick(); });
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QString TBootSetupDlg::FileName() const {
    return edFile_->text();
}

void TBootSetupDlg::SetFileName(const QString& name) {
    edFile_->setText(name);
}

void TBootSetupDlg::bnBrowseClick() {
    const QString chosen = ChooseOpenFile(this, BootImageFilter);
    // A chooser that was cancelled returns an empty text, and that leaves the name already in the
    // field untouched.
    if (!chosen.isEmpty())
        edFile_->setText(chosen);
}

bool RunBootSetup(TZelBurner& burner, QWidget* parent) {
    TBootSetupDlg dlg(parent);
    // The field starts from the burner's current image, so reopening the dialog shows the name
    // given last time.
    dlg.SetFileName(QString::fromStdString(burner.BootImage));
    const bool ok = dlg.exec() == QDialog::Accepted;
    burner.Bootable = ok;
    burner.BootImage = dlg.FileName().toStdString();
    return ok;
}

} // namespace vemor
