/*
 * Drives the main window from scripts. TakeScreenshots fills a compilation in each mode in turn
 * and grabs the window into PNG files. RunBench fills synthetic compilations and times the tree
 * rebuild, the filling of the file list and the mode switches. Both call an Enter*Mode method
 * first, then add entries to RootFolder, then call RebuildDataTree, since entries added to the
 * model appear only after a rebuild.
 */
#include "ui/main/MainProbe.h"

#include "audio/AudioStream.h"
#include "ui/main/Main.h"
#include "ui/views/DataView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPainter>
#include <QTreeView>
#include <QTreeWidget>
#include <cstdio>

namespace vemor {

namespace {

// Lets the window paint and the file lists, which load on a thread of their own, fill in.
void LetPaint() {
    // Spins the event loop for 300 ms, each pass handling events for up to 50 ms, so layouts,
    // painting and directory models that load in the background settle before a grab.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 300)
        QApplication::processEvents(QEventLoop::AllEvents, 50);
}

bool Save(QWidget& window, const QString& file) {
    LetPaint();
    // The grab captures the widget's own painting; the result line on stdout is what the scripts
    // read.
    const bool saved = window.grab().save(file);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", file.toLocal8Bit().constData());
    return saved;
}

// An album picture for the screenshot: a gradient with the album's number.
std::unique_ptr<QImage> AlbumPicture(int number) {
    // The hue steps 70 degrees per album and wraps at 360, so neighbouring albums differ. The end
    // colour is 40 degrees further on and darker. The label counts from 1.
    auto picture = std::make_unique<QImage>(PictureSize, PictureSize, QImage::Format_RGB32);
    QPainter painter(picture.get());
    QLinearGradient gradient(0, 0, PictureSize, PictureSize);
    gradient.setColorAt(0, QColor::fromHsv((number * 70) % 360, 160, 230));
    gradient.setColorAt(1, QColor::fromHsv((number * 70 + 40) % 360, 200, 140));
    painter.fillRect(picture->rect(), gradient);
    painter.setPen(Qt::white);
    painter.drawText(picture->rect(), Qt::AlignCenter, QString::number(number + 1));
    return picture;
}

// Adds only folders or only files, as `folders` says, so calling once for each kind puts folders
// before files. A path that FindFile does not find is skipped, and with audioOnly so is any
// non-audio name. Scans use default callbacks, so they show nothing and are never cancelled.
void AddPaths(TFolder& root, const QStringList& paths, bool folders, bool audioOnly = false) {
    TScanCallbacks quiet;
    for (const QString& path : paths) {
        if (audioOnly && !IsAudioFileName(path.toStdString()))
            continue;
        const std::optional<TFileInfo> rec = FindFile(QFileInfo(path).absoluteFilePath().toStdString());
        if (!rec || rec->IsDirectory != folders)
            continue;
        const std::string full = QFileInfo(path).absoluteFilePath().toStdString();
        if (folders)
            root.AddSourceDir(full, *rec, quiet);
        else
            root.AddSourceFile(full, *rec);
    }
}

// nsecsElapsed gives sub-millisecond precision: 1234567 ns becomes 1.234567 ms.
double Milliseconds(const QElapsedTimer& timer) {
    return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

template <typename Work>
double Timed(Work work) {
    QElapsedTimer timer;
    timer.start();
    work();
    return Milliseconds(timer);
}

void AddSyntheticFolders(TFolder& root, int count) {
    for (int i = 0; i < count; ++i) {
        auto entry = std::make_unique<TFileRec>();
        // The number is zero-padded to five digits, so 7 becomes "Folder 00007" and names sort in
        // number order.
        entry->Name = QStringLiteral("Folder %1").arg(i, 5, 10, QLatin1Char('0')).toStdString();
        entry->SourcePath = "/nonexistent/" + entry->Name;
        entry->Folder = std::make_unique<TFolder>();
        root.Items.push_back(std::move(entry));
    }
}

// Entries of one real track under many names: the audio list measures each, as it would a disc's.
void AddSyntheticFiles(TFolder& folder, int count, const std::string& track) {
    // FindFile runs once for all entries; if the track is missing, every entry gets size and date
    // 0.
    const std::optional<TFileInfo> rec = FindFile(track);
    for (int i = 0; i < count; ++i) {
        auto entry = std::make_unique<TFileRec>();
        entry->Name = QStringLiteral("Track %1.wav").arg(i, 5, 10, QLatin1Char('0')).toStdString();
        entry->SourcePath = track;
        entry->Size = rec ? rec->Size : 0;
        entry->Date = rec ? rec->Time : 0;
        folder.Items.push_back(std::move(entry));
    }
}

} // namespace

int TakeScreenshots(TMainForm& form, const QString& folder, const QStringList& paths) {
    QDir().mkpath(folder);
    // A fixed window size keeps the screenshots comparable from run to run.
    form.resize(1000, 720);
    if (!paths.isEmpty()) {
        // The pictures show the sample folder only, not the rest of this machine's folders.
        const QString sample = QFileInfo(paths.last()).absolutePath();
        // Roots the shell tree at the sample folder's parent, if the tree and its file-system
        // model are found.
        if (auto* tree = form.findChild<QTreeView*>(QStringLiteral("ShellTree")))
            if (auto* model = qobject_cast<QFileSystemModel*>(tree->model()))
                tree->setRootIndex(model->index(sample).parent());
        form.SelectShellFolder(sample);
    }
    // Folders first, then files, into the Data-mode compilation.
    AddPaths(form.RootFolder(), paths, true);
    AddPaths(form.RootFolder(), paths, false);
    form.RebuildDataTree();
    bool ok = Save(form, folder + QStringLiteral("/data-mode.png"));

    // EnterPhotoMode clears the compilation, so the albums are added anew. The shell folder is
    // kept here so it can be restored before Audio mode.
    form.EnterPhotoMode();
    const QString sampleFolder = form.SelectedShellFolder();
    for (const QString& path : paths)
        if (QFileInfo(path).isDir()) {
            form.SelectShellFolder(QFileInfo(path).absoluteFilePath()); // its pictures in the grid
            break;
        }
    AddPaths(form.RootFolder(), paths, true);
    // Each top-level folder gets a generated picture numbered by its place in the root.
    for (int i = 0; i < form.RootFolder().Count(); ++i)
        if (form.RootFolder().Item(i).IsFolder())
            form.RootFolder().Item(i).Folder->Picture = AlbumPicture(i);
    form.RebuildDataTree();
    // ok stays false once any save fails; the exit code is 0 only when all three files were
    // written.
    ok = Save(form, folder + QStringLiteral("/photo-mode.png")) && ok;

    form.SelectShellFolder(sampleFolder);
    form.EnterAudioMode();
    // Only audio file names are added, since Audio mode holds tracks only.
    AddPaths(form.RootFolder(), paths, false, true);
    form.RebuildDataTree();
    ok = Save(form, folder + QStringLiteral("/audio-mode.png")) && ok;
    return ok ? 0 : 1;
}

int RunBench(TMainForm& form, int folders, int files, const QString& track) {
    // Without a track FindFile can see, the bench returns 1 before touching the window.
    if (!FindFile(track.toStdString())) {
        std::fprintf(stderr, "vemor: the bench needs a WAVE file to list in Audio mode: %s\n",
                     track.toLocal8Bit().constData());
        return 1;
    }
    form.EnterDataMode();
    TFolder& root = form.RootFolder();
    root.Clear();
    AddSyntheticFolders(root, folders);
    // Only the rebuild is timed, not the filling of the synthetic folders.
    const double rebuild = Timed([&] { form.RebuildDataTree(); });
    std::printf("RebuildDataTree folders=%d ms=%.1f\n", folders, rebuild);

    root.Clear();
    AddSyntheticFiles(root, files, QFileInfo(track).absoluteFilePath().toStdString());
    // The rebuild runs before the timed ShowFolder, so the timing covers filling the list alone.
    form.RebuildDataTree();
    double show = 0;
    // Without a data view, the ShowFolder time prints as 0.
    if (TDataViewFrame* view = form.DataView())
        show = Timed([&] { view->ShowFolder(&root); });
    std::printf("ShowFolder files=%d ms=%.1f\n", files, show);

    // Both switches run on the file compilation. The counts are printed after both switches, once
    // Audio mode has kept only the entries it accepts.
    const double toAudio = Timed([&] { form.EnterAudioMode(); });
    const double toData = Timed([&] { form.EnterDataMode(); });
    std::printf("EnterAudioMode files=%d ms=%.1f\n", root.Count(), toAudio);
    std::printf("EnterDataMode files=%d ms=%.1f\n", root.Count(), toData);
    return 0;
}

} // namespace vemor
