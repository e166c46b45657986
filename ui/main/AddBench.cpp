/*
 * Times an Add All through the main window. It points the shell list at a folder and waits until
 * the list has items. It then triggers the add while a 1 ms timer runs; the timer ticks only when
 * the add lets events through, so the widest gap between ticks is the longest stall. It prints the
 * total, that stall and the file count.
 */
#include "ui/main/AddBench.h"

#include "ui/main/Main.h"
#include "ui/views/ShellView.h"

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <cstdio>

namespace vemor {

int RunAddBench(TMainForm& form, const QString& parent) {
    form.SelectShellFolder(parent);
    form.RefreshShellView(true);
    QElapsedTimer waited;
    waited.start();
    QStringList paths;
    // The list fills only while events are processed, so the loop spins the event loop in 50 ms
    // slices, for at most 20 seconds.
    while (form.ShellView() && paths.isEmpty() && waited.elapsed() < 20000) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        paths.clear();
        form.ShellView()->GetPaths(paths, false);
    }
    if (paths.isEmpty()) {
        std::fprintf(stderr, "vemor: nothing listed in %s\n", parent.toLocal8Bit().constData());
        return 1;
    }
    // A timer that fires as often as it can: the gaps between its ticks are the event loop's stalls.
    QElapsedTimer clock;
    qint64 lastTick = 0, longest = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const qint64 now = clock.elapsed();
        longest = std::max(longest, now - lastTick);
        lastTick = now;
    });
    ticker.start(1);
    clock.start();
    form.bnAddAll->trigger();
    const qint64 total = clock.elapsed();
    ticker.stop();
    // The time after the last tick counts as a stall as well: a last tick at 300 ms of a 900 ms
    // add gives 600.
    longest = std::max(longest, total - lastTick);
    std::printf("add ms=%lld longest-stall ms=%lld files=%d\n", static_cast<long long>(total),
                static_cast<long long>(longest), form.RootFolder().CountFiles());
    return 0;
}

} // namespace vemor
