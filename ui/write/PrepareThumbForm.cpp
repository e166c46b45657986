/*
 * Builds the album database of a photo compilation behind a progress window and, for Test CD,
 * opens the viewer on it. The build calls back into the window for each picture, and the window
 * answers with its cancel flag. Before the done callback, Escape or a close only set that flag.
 * The window lives on the stack of PrepareThumbnails, and a QPointer lets the callbacks notice if
 * it has gone.
 */
#include "ui/write/PrepareThumbForm.h"

#include "drive/ASPI.h"
#include "photo/AlbumDatabase.h"
#include "photo/PhotoDisc.h"
#include "ui/base/Msg.h"
#include "ui/base/Texts.h"

#include <QApplication>
#include <QCloseEvent>
#include <QLabel>
#include <QPointer>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace vemor {

namespace {

class TThumbBuildCallbacks : public TScanCallbacks {
public:
    // Run by the build between pictures so that the window repaints and its Cancel click is seen.
    void ProcessMessages() override { QApplication::processEvents(); }
};

} // namespace

TPrepareThumbForm::TPrepareThumbForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PrepareThumbForm"));
    setWindowTitle(QStringLiteral("Prepare"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* lbInfo = new QLabel(QStringLiteral("Prepaing thumbnails"), this);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbFile_ = new QLabel(this);
    lbFile_->setObjectName(QStringLiteral("lbFile"));
    lbFile_->setMinimumWidth(300);
    Bar = new QProgressBar(this);
    Bar->setObjectName(QStringLiteral("Bar"));
    Bar->setRange(0, 100);
    auto* bnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bnCancel->setObjectName(QStringLiteral("bnCancel"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lbInfo);
    layout->addWidget(lbFile_);
    layout->addWidget(Bar);
    layout->addWidget(bnCancel, 0, Qt::AlignHCenter);
    connect(bnCancel, &QPushButton::clicked, this, [this] { bnCancelClick(); });
}

void TPrepareThumbForm::bnCancelClick() {
    cancel_ = true;
}

bool TPrepareThumbForm::Progress(int percent, const std::string& path) {
    Bar->setValue(percent);
    // The path is shortened in the middle to the label's current width, keeping both ends
    // readable.
    lbFile_->setText(
        lbFile_->fontMetrics().elidedText(QString::fromStdString(path), Qt::ElideMiddle, lbFile_->width()));
    return cancel_;
}

void TPrepareThumbForm::Done(int) {
    done_ = true;
    hide();
}

void TPrepareThumbForm::reject() {
    // Once the build has ended, Escape closes as usual; before that it only cancels.
    if (done_)
        return QDialog::reject();
    bnCancelClick();
}

void TPrepareThumbForm::closeEvent(QCloseEvent* event) {
    if (done_)
        return QDialog::closeEvent(event);
    // The close is refused until the build is done, so the window stays shown while the build
    // still calls it.
    event->ignore();
    bnCancelClick();
}

bool PrepareThumbnails(TFolder& root, QWidget* parent) {
    // The build calls the window until its end, so the window lives as long as the build; a
    // window that went all the same (its parent closed) stops the build.
    TPrepareThumbForm window(parent);
    QPointer<TPrepareThumbForm> form(&window);
    form->show();
    TThumbBuildCallbacks callbacks;
    const AlbumBuildResult r = BuildAlbumDatabase(
        root, AlbumDatabasePath(),
        [form](int code) {
            if (form)
                form->Done(code);
        },
        [form](int percent, const std::string& path) { return !form || form->Progress(percent, path); },
        &callbacks);
    if (!r.ok && !r.cancelled)
        ShowPlainMessage(parent, r.error);
    // A cancelled build counts as not done, but shows no message.
    return r.ok && !r.cancelled;
}

bool RunTestCD(TFolder& root, QWidget* parent) {
    if (!PrepareThumbnails(root, parent))
        return false;
    const QString viewer = QString::fromStdString(HelperFile(ViewerFileName));
    QProcess process;
    process.setProgram(viewer);
    process.setArguments({QString::fromStdString(AlbumDatabasePath())});
    if (!process.startDetached()) {
        ShowErrorMessage(process.errorString());
        return false;
    }
    return true;
}

} // namespace vemor
