/*
 * Registers the thumbnails command. MakeThumbnails makes sure a QCoreApplication exists, gives a
 * folder's picture slots to a TThumbModel, and runs a local event loop until the model emits
 * AllReady, noting when the first ThumbnailReady arrived. PrintThumbnails then walks the model's
 * rows, printing each thumbnail's size or error and optionally saving it as a PNG. The exit status
 * is 1 only when the output folder cannot be made or a PNG cannot be written; unreadable pictures
 * still leave 0.
 */
#include "Command.h"
#include "photo/ThumbModel.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <cstdio>
#include <memory>

namespace vemor::cli {
namespace {

// One line per slot; with `out`, each thumbnail made is written there as <file name>.png.
int PrintThumbnails(const TThumbModel& model, const QString& out) {
    int status = 0;
    for (int row = 0; row < model.rowCount(); ++row) {
        const QString name = model.Slot(row).Name;
        const QImage thumb = model.Thumbnail(row);
        if (thumb.isNull()) {
            std::printf("%s unreadable: %s\n", qPrintable(name), qPrintable(model.Error(row)));
            // An unreadable picture is reported on standard output and does not change the status;
            // the loop goes on to the next row.
            continue;
        }
        std::printf("%s %dx%d\n", qPrintable(name), thumb.width(), thumb.height());
        // A save is tried only when an output folder was given. A failed save sets status 1, but
        // later rows are still printed and saved.
        if (!out.isEmpty() && !thumb.save(QDir(out).filePath(name + ".png"), "PNG")) {
            std::fprintf(stderr, "vemor-cli thumbnails: cannot write %s.png\n", qPrintable(name));
            status = 1;
        }
    }
    return status;
}

// The thumbnails Photo mode's source view shows for a folder, made the way it makes them: by the
// thumbnail model, on worker threads. One line per picture in the view's order: its file name and
// the thumbnail's size, or why it cannot be read.
int MakeThumbnails(const std::string& folder, const std::string& output, bool timing) {
    std::unique_ptr<QCoreApplication> app;
    // An application is created only when none exists, and the unique_ptr destroys it on return.
    // argc and argv are static because QCoreApplication needs them to stay valid for as long as it
    // lives.
    if (!QCoreApplication::instance()) {
        static int argc = 1;
        static char name[] = "vemor-cli";
        static char* argv[] = {name, nullptr};
        app = std::make_unique<QCoreApplication>(argc, argv);
    }
    const QString out = QString::fromStdString(output);
    // mkpath also creates missing parent folders. An empty output means the thumbnails are only
    // printed.
    if (!out.isEmpty() && !QDir().mkpath(out)) {
        std::fprintf(stderr, "vemor-cli thumbnails: cannot create %s\n", output.c_str());
        return 1;
    }
    QElapsedTimer clock;
    clock.start();
    // first stays at -1 until the first ThumbnailReady, so -1 means that no thumbnail arrived
    // while the loop ran.
    double first = -1, last = 0;
    TThumbModel model;
    QEventLoop loop;
    // The lambda runs for every thumbnail, but only the first one sets the time. The loop is the
    // connection's context object.
    QObject::connect(&model, &TThumbModel::ThumbnailReady, &loop, [&] {
        if (first < 0)
            first = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(&model, &TThumbModel::AllReady, &loop, &QEventLoop::quit);
    model.SetSlots(FolderPictureSlots(QFileInfo(QString::fromStdString(folder)).absoluteFilePath()));
    // The loop is entered only when the model has pending thumbnails; otherwise the time is taken
    // at once.
    if (model.Pending() > 0)
        loop.exec();
    last = clock.nsecsElapsed() / 1e9;

    const int status = PrintThumbnails(model, out);
    if (timing) {
        // When no ThumbnailReady came, the first time falls back to the last, so a folder without
        // pictures prints two equal times.
        std::printf("first thumbnail: %.3f s\n", first < 0 ? last : first);
        std::printf("last thumbnail: %.3f s\n", last);
    }
    return status;
}

CommandRegistration thumbnails("thumbnails", "make the thumbnails Photo mode shows for a folder's pictures",
                               [](CLI::App& sub) -> CommandRunner {
                                   auto folder = std::make_shared<std::string>();
                                   auto output = std::make_shared<std::string>();
                                   auto timing = std::make_shared<bool>(false);
                                   // ExistingDirectory lets the parser refuse a missing folder
                                   // before MakeThumbnails is ever called.
                                   sub.add_option("folder", *folder, "the folder of pictures")
                                       ->required()
                                       ->check(CLI::ExistingDirectory);
                                   sub.add_option("-o,--output", *output,
                                                  "write each thumbnail as <file name>.png into this folder");
                                   sub.add_flag("--timing", *timing,
                                                "print the time to the first and to the last thumbnail");
                                   // The lambda copies the shared_ptrs, so the values the parser
                                   // filled stay alive until the runner is called.
                                   return [=] { return MakeThumbnails(*folder, *output, *timing); };
                               });

} // namespace
} // namespace vemor::cli
