// vemor: the program with windows. The data module first, then the main window; the window's first
// show takes the command line.
//
// Options for scripts, taken out before the command line reaches the window:
//   --screenshots=FOLDER   writes a screenshot of each mode into FOLDER and ends
//   --bench=FOLDERS,FILES,TRACK.wav  prints the timings of RunBench and ends
//   --add-bench=FOLDER     runs Add All on FOLDER in the shell list, prints its timings and ends
//   --shown-time           prints the wall-clock time (ns since the epoch) once the window is shown,
//                          and ends
// and for the desktop:
//   --burn-iso FILE        opens the Burn ISO dialog with FILE (the desktop entry's "Open with";
//                          without a file, as from the menu, the window opens as usual)
//   --version              prints the version and ends

#include "ui/main/Main.h"

#include "ui/base/BugReport.h"
#include "ui/base/DataModule.h"
#include "ui/main/AddBench.h"
#include "ui/main/CommandLine.h"
#include "ui/main/MainProbe.h"

#include <QTimer>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

namespace {

struct TScriptOptions {
    QString screenshots;
    int benchFolders = -1, benchFiles = -1;
    QString benchTrack;
    QString addBench;
    bool shownTime = false;
    QString burnIso;
};

QStringList TakeScriptOptions(QStringList arguments, TScriptOptions& options) {
    QStringList rest;
    bool takeImage = false; // the argument after --burn-iso is its file
    for (const QString& argument : arguments) {
        if (argument.startsWith(QLatin1String("--screenshots="))) {
            options.screenshots = argument.section(QLatin1Char('='), 1);
        } else if (argument.startsWith(QLatin1String("--bench="))) {
            const QStringList counts = argument.section(QLatin1Char('='), 1).split(QLatin1Char(','));
            options.benchFolders = counts.value(0).toInt();
            options.benchFiles = counts.value(1).toInt();
            options.benchTrack = counts.value(2);
        } else if (argument.startsWith(QLatin1String("--add-bench="))) {
            options.addBench = argument.section(QLatin1Char('='), 1);
        } else if (argument == QLatin1String("--shown-time")) {
            options.shownTime = true;
        } else if (argument.startsWith(QLatin1String("--burn-iso="))) {
            options.burnIso = argument.section(QLatin1Char('='), 1);
        } else if (argument == QLatin1String("--burn-iso")) {
            takeImage = true;
        } else if (takeImage) {
            options.burnIso = argument;
            takeImage = false;
        } else {
            rest << argument;
        }
    }
    return rest;
}

long long WallClockNs() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
    // A file past the size limit (ulimit -f) fails its write with EFBIG, which is reported like a
    // full disk, instead of the signal ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
    // Asked for its usage from a shell, the program answers there, as Linux programs do; it needs
    // no display for that and opens no window.
    for (int i = 1; i < argc; ++i) {
        if (vemor::IsHelpSwitch(QString::fromLocal8Bit(argv[i]))) {
            std::printf("%s\n", vemor::UsageLines().join(QLatin1Char('\n')).toLocal8Bit().constData());
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("vemor %s\n", VEMOR_VERSION);
            return 0;
        }
    }
    vemor::TVemorApplication app(argc, argv);
    // One look on every desktop, in place of the toolbar theme.
    QApplication::setStyle(QStringLiteral("Fusion"));
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // the scripts read the lines as they come
    QApplication::setApplicationName(QStringLiteral("Vemor"));
    TScriptOptions options;
    const QStringList arguments = TakeScriptOptions(QCoreApplication::arguments().mid(1), options);
    auto data = std::make_unique<vemor::TdmData>();
    auto form = std::make_unique<vemor::TMainForm>(*data);
    if (!form->ASPIInitialized())
        return 1;
    form->ConnectBurnCommands();
    form->SetCommandLine(options.screenshots.isEmpty() ? arguments : QStringList());
    form->show();
    if (!form->isVisible()) // a command-line burn ended the program during the first show
        return form->ExitCode();
    int result = 0;
    if (!options.screenshots.isEmpty()) {
        result = vemor::TakeScreenshots(*form, options.screenshots, arguments);
    } else if (options.benchFolders >= 0) {
        result = vemor::RunBench(*form, options.benchFolders, options.benchFiles, options.benchTrack);
    } else if (!options.addBench.isEmpty()) {
        result = vemor::RunAddBench(*form, options.addBench);
    } else if (!options.burnIso.isEmpty()) {
        QTimer::singleShot(0, form.get(), [&form, &options] { form->OpenImageFile(options.burnIso); });
        result = QApplication::exec();
    } else if (options.shownTime) {
        QTimer::singleShot(0, [] {
            std::printf("%lld\n", WallClockNs());
            QApplication::quit();
        });
        result = QApplication::exec();
    } else {
        result = QApplication::exec();
    }
    form->close();
    form.reset();
    data.reset();
    return result;
}
