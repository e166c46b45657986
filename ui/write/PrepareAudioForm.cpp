/*
 * Decodes the MP3 entries of an audio compilation before a write and hands the burner its tracks.
 * PrepareAudioFiles clears any earlier preparation, then runs the decoding under a non-modal
 * progress window whose Cancel is polled from the progress callback. It keeps the result in a
 * file-local holder. AddAudioTracks feeds the burner from that held result, or builds each WAVE
 * name in the work folder when none is held. RemoveAudioWorkFiles deletes the held files and
 * empties the holder.
 */
#include "ui/write/PrepareAudioForm.h"

#include "audio/CueBurner.h"
#include "audio/PrepareAudio.h"
#include "audio/WorkFolder.h"
#include "model/Folder.h"
#include "ui/base/Texts.h"

#include <QApplication>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>
#include <memory>

namespace vemor {

namespace {

// The preparation of the last audio write, kept until that write has ended.
std::unique_ptr<TPrepareResult>& Prepared() {
    // A function-local static, so the held result outlives each call and is shared by the
    // functions below; an empty pointer means no preparation is held.
    static std::unique_ptr<TPrepareResult> prepared;
    return prepared;
}

} // namespace

TPrepareAudioForm::TPrepareAudioForm(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("PrepareAudioForm"));
    setWindowTitle(QStringLiteral("Preparing audio files"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* lbInfo = new QLabel(QStringLiteral("Current file"), this);
    lbInfo->setObjectName(QStringLiteral("lbInfo"));
    lbFile_ = new QLabel(this);
    lbFile_->setObjectName(QStringLiteral("lbFile"));
    Bar = new QProgressBar(this);
    Bar->setObjectName(QStringLiteral("Bar"));
    Bar->setRange(0, 100);
    lbTotal_ = new QLabel(this);
    lbTotal_->setObjectName(QStringLiteral("lbTotal"));
    barTotal = new QProgressBar(this);
    barTotal->setObjectName(QStringLiteral("barTotal"));
    auto* bnCancel = new QPushButton(QStringLiteral("Cancel"), this);
    bnCancel->setObjectName(QStringLiteral("bnCancel"));
    bnCancel->setDefault(true);
    auto* layout = new QGridLayout(this);
    layout->addWidget(lbInfo, 0, 0);
    layout->addWidget(lbFile_, 0, 1);
    layout->addWidget(Bar, 1, 0, 1, 2);
    layout->addWidget(lbTotal_, 2, 0, 1, 2);
    layout->addWidget(barTotal, 3, 0, 1, 2);
    layout->addWidget(bnCancel, 4, 0, 1, 2, Qt::AlignHCenter);
    connect(bnCancel, &QPushButton::clicked, this, [this] { bnCancelClick(); });
}

void TPrepareAudioForm::bnCancelClick() {
    cancel_ = true;
}

void TPrepareAudioForm::ShowEntry(int index, int count, const std::string& fileName) {
    lbTotal_->setText(QStringLiteral("Total files: %1").arg(count));
    // A maximum of at least 1 keeps an empty list (count 0) from giving a 0..0 range, which a
    // progress bar shows as busy rather than empty.
    barTotal->setMaximum(std::max(count, 1));
    barTotal->setValue(index);
    lbFile_->setText(QFileInfo(QString::fromStdString(fileName)).fileName());
}

void TPrepareAudioForm::ShowPercent(int percent) {
    Bar->setValue(std::clamp(percent, 0, 100));
}

bool PrepareAudioFiles(TFolder& root, QWidget* parent) {
    // Files from an earlier preparation are deleted before a new result replaces it in the holder.
    RemoveAudioWorkFiles();
    std::vector<std::string> entries;
    for (const auto& item : root.Items)
        if (!item->IsFolder())
            entries.push_back(item->SourcePath);
    auto* form = new TPrepareAudioForm(parent);
    // The window deletes itself once closed, so the pointer is not used after the close below.
    form->setAttribute(Qt::WA_DeleteOnClose);
    form->setModal(false);
    form->show();
    auto result =
        std::make_unique<TPrepareResult>(vemor::PrepareAudioFiles(entries, [form](const TPrepareProgress& p) {
            form->ShowEntry(p.fileIndex, p.fileCount, p.fileName);
            form->ShowPercent(p.percent);
            // Lets the Cancel click reach the window during the decoding; the returned flag asks
            // the decoding to stop.
            QApplication::processEvents();
            return form->CancelPressed();
        }));
    // Read before close, after which the window is deleted.
    const bool cancelled = form->CancelPressed() || result->cancelled;
    form->close();
    std::string problem = result->error;
    // Only the first failing entry is reported, as "source: error", and only when the preparation
    // as a whole gave no error of its own.
    for (const TPreparedEntry& e : result->entries)
        if (problem.empty() && !e.error.empty())
            problem = e.source + ": " + e.error;
    // Held even on failure or Cancel, so that RemoveAudioWorkFiles can delete whatever was already
    // decoded.
    Prepared() = std::move(result);
    if (cancelled || !problem.empty()) {
        if (!cancelled)
            ShowPlainMessage(parent, problem);
        RemoveAudioWorkFiles();
        return false;
    }
    return true;
}

std::string AddAudioTracks(TCueBurner& burner, TFolder& root) {
    if (Prepared())
        return AddPreparedTracks(burner, *Prepared());
    // Without a preparation of this run, an MP3 entry's decoded file is looked for in the work
    // folder under the entry's name.
    burner.ClearTracks();
    const TFolderResult work = WorkFolder();
    for (const auto& item : root.Items) {
        std::string file = item->SourcePath;
        if (IsMp3File(file) && work.Ok())
            file =
                work.path + QFileInfo(QString::fromStdString(file)).completeBaseName().toStdString() + ".wav";
        if (!burner.AddFile(file, ftWave) || !burner.AddTrack(ttAudio) || !burner.AddIndex(0, 0, 0) ||
            !burner.SetPregap(150))
            return item->SourcePath + ": " + burner.FileError();
    }
    return {};
}

void RemoveAudioWorkFiles() {
    if (!Prepared())
        return;
    std::string error;
    RemovePreparedFiles(*Prepared(), error);
    Prepared().reset();
}

} // namespace vemor
