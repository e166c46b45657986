// The photo disc's viewer. Started from the disc it reads the album database attached to its own
// file; started with a file name it reads that database instead.

#include "ViewerWindow.h"
#include "isowriter/Names.h"
#include "photo/AlbumCatalog.h"
#include "photo/PhotoDisc.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QMessageBox>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

using namespace vemor;

int main(int argc, char** argv) {
    // Listing and help need no display: only a window needs the full application object.
    bool listOnly = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        listOnly = listOnly || arg == "--list" || arg == "--help" || arg == "-h" || arg == "-?";
    }
    std::unique_ptr<QCoreApplication> app = listOnly ? std::make_unique<QCoreApplication>(argc, argv)
                                                     : std::make_unique<QApplication>(argc, argv);
    QCoreApplication::setApplicationName("VurerAvuzad");
    if (!listOnly)
        QApplication::setStyle("Fusion");
    QCommandLineParser parser;
    parser.setApplicationDescription("Shows the photo albums of a disc.");
    parser.addHelpOption();
    QCommandLineOption list("list", "Print each album's name and picture count, one a line, and exit.");
    parser.addOption(list);
    parser.addPositionalArgument("database", "An album database to show instead of the attached one.");
    parser.process(*app);

    const std::string self = QCoreApplication::applicationFilePath().toStdString();
    std::string error;
    std::optional<AlbumCatalog> catalog;
    const QStringList args = parser.positionalArguments();
    if (!args.isEmpty()) {
        catalog = AlbumCatalog::OpenFile(args.first().toStdString(), error);
    } else if (auto bytes = ReadAttachedDatabase(self)) {
        catalog = AlbumCatalog::OpenBytes(std::move(*bytes), error);
    } else {
        error = "this program carries no album database and none was named";
    }

    if (!catalog) {
        const QString text =
            QString("The photo albums cannot be shown: %1").arg(QString::fromStdString(error));
        if (parser.isSet(list)) {
            std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
        } else {
            QMessageBox::critical(nullptr, "Photo albums", text);
        }
        return 1;
    }

    if (parser.isSet(list)) {
        const auto albums = catalog->Albums(error);
        if (!error.empty()) {
            std::fprintf(stderr, "The album list cannot be read: %s\n", error.c_str());
            return 1;
        }
        // Names come from the disc: one that holds a line break or a terminal's control codes is
        // printed quoted, with C escapes, so that it can neither forge a line nor act on the terminal.
        for (const AlbumInfo& album : albums)
            std::printf("%s\t%d\n", QuotedName(album.name).c_str(), album.pictures);
        return 0;
    }

    ViewerWindow window(std::move(*catalog), std::filesystem::path(self).parent_path().string());
    window.show();
    return QApplication::exec();
}
