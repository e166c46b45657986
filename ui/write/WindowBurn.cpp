// vemor-window-burn: files and folders burned through the write window the way the program's
// command line burns them (a rewritable disc erased first, no question asked, the disc left in),
// until the main window takes the command line over. It also measures how long the window's
// event loop was ever kept from running while the write ran. --verify reads the disc back after
// the write and compares it, as `vemor-cli burn --verify` does.
//   vemor-window-burn [-v LABEL] [-d LETTER] [--verify] PATH...

#include "drive/ASPI.h"
#include "model/FileSearch.h"
#include "model/Folder.h"
#include "model/Transfer.h"
#include "ui/base/DataModule.h"
#include "ui/write/WriteCD.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

using namespace vemor;

namespace {

// The longest gap between two ticks of a 5 ms timer while `during` holds: how long the event
// loop was kept from running.
class TStallMeter {
public:
    explicit TStallMeter(std::function<bool()> during) {
        QObject::connect(&timer_, &QTimer::timeout, [this, during] {
            if (clock_.isValid() && during())
                longest_ = std::max(longest_, clock_.nsecsElapsed() / 1000000.0);
            clock_.restart();
        });
        timer_.start(5);
    }
    double LongestMs() const { return longest_; }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    double longest_ = 0;
};

// The first drive that can write, as the main window picks one.
bool SelectWriter(TZelBurner& zel) {
    for (const std::string& line : zel.DeviceList) {
        zel.SelectDevice(line);
        if (zel.Capabilities & WriteCapabilities)
            return true;
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vemor"));
    SetProgramFolder(QCoreApplication::applicationDirPath().toStdString());
    TdmData dm;
    if (!dm.zel.InitializeASPI(true) || !SelectWriter(dm.zel)) {
        std::fprintf(stderr, "vemor-window-burn: no drive that can write\n");
        return 1;
    }
    dm.zel.JolietFileSystem = true;
    TFolder root;
    TScanCallbacks quiet;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--verify") {
            dm.VerifyDisc = true;
            continue;
        }
        if ((arg == "-v" || arg == "-d") && i + 1 < argc) {
            const std::string value = argv[++i];
            if (arg == "-v")
                dm.zel.IdVolume = value;
            else if (value.empty() || !dm.zel.SelectDeviceByLetter(value[0])) {
                // The files were meant for another drive: the first one is not touched.
                std::fprintf(stderr, "vemor-window-burn: no drive %s:, nothing was burned\n", value.c_str());
                return 1;
            }
            continue;
        }
        // A name given twice, or a pipe, is listed with what the burn leaves out.
        std::vector<std::string> special;
        if (!AddNamedPaths(root, {arg}, false, special, quiet).empty()) {
            std::fprintf(stderr, "vemor-window-burn: %s not found\n", arg.c_str());
            return 1;
        }
        for (const std::string& path : special)
            root.LeftOut.push_back({path, TLeftOutKind::SpecialFile, {}});
    }
    // The write itself: from its start to its OnWriteDone.
    TStallMeter meter([&dm] { return dm.zel.Burning() || dm.zel.Verifying(); });
    QElapsedTimer clock;
    clock.start();
    const int status = RunCommandLineBurn(dm, root);
    if (status == NoCommandLineBurn) {
        std::fprintf(stderr, "vemor-window-burn: nothing to burn\n");
        return 1;
    }
    const double seconds = clock.nsecsElapsed() / 1e9;
    std::printf("window burn: %.1f MB in %.2f s, longest event-loop stall during the write and the "
                "verification %.1f ms\n",
                dm.zel.BytesWritten() / 1048576.0, seconds, meter.LongestMs());
    return status;
}
