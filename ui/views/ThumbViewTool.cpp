// vemor-thumbview: the Photo-mode source view on one folder, as a program of its own. It shows the
// thumbnail grid, waits until every thumbnail is made and prints how long the first and the last
// took and the longest time the window's event loop was held up meanwhile (the folder listing
// included). Runs on the offscreen platform as well: QT_QPA_PLATFORM=offscreen.

#include "ui/views/ImageShellView.h"
#include "ui/widgets/ThumbGrid.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace vemor;

namespace {

// Ticks of a precise timer: the longest gap between two of them, less the interval, is the
// longest time nothing else could run on the main thread.
class TStallMeter : public QObject {
public:
    static constexpr int Interval = 5; // ms
    explicit TStallMeter(const QElapsedTimer& clock) : m_clock(clock) {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(Interval);
        connect(&m_timer, &QTimer::timeout, this, [this] { Tick(); });
    }
    void Start() {
        m_last = m_clock.nsecsElapsed();
        m_timer.start();
    }
    void Tick() {
        const qint64 now = m_clock.nsecsElapsed();
        m_longest = std::max(m_longest, now - m_last - qint64(Interval) * 1000000);
        m_last = now;
    }
    double LongestMs() const { return m_longest / 1e6; }

private:
    const QElapsedTimer& m_clock;
    QTimer m_timer;
    qint64 m_last = 0;
    qint64 m_longest = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    if (args.size() != 2 || !QFileInfo(args[1]).isDir()) {
        std::fprintf(stderr,
                     "usage: vemor-thumbview FOLDER\n"
                     "Shows the folder's pictures as thumbnails and prints the time to the first and\n"
                     "the last thumbnail and the longest event-loop stall meanwhile.\n");
        return 2;
    }
    TImageShellViewFrame view;
    view.resize(800, 600);
    view.show();
    QApplication::processEvents();

    TThumbModel* model = view.ImageView()->Model();
    QElapsedTimer clock;
    double first = -1, last = -1;
    QObject::connect(model, &TThumbModel::ThumbnailReady, &app, [&] {
        if (first < 0)
            first = clock.nsecsElapsed() / 1e9;
    });
    QObject::connect(model, &TThumbModel::AllReady, &app, [&] {
        last = clock.nsecsElapsed() / 1e9;
        QTimer::singleShot(0, &app, &QApplication::quit); // one more round: the last repaint counts
    });
    TStallMeter stalls(clock);
    clock.start();
    stalls.Start();
    view.ShowFolder(QFileInfo(args[1]).absoluteFilePath());
    const int count = model->rowCount();
    if (count > 0 && model->Pending() > 0)
        QApplication::exec();
    else
        last = first = clock.nsecsElapsed() / 1e9;
    stalls.Tick();

    int unreadable = 0;
    for (int row = 0; row < count; ++row)
        unreadable += model->State(row) == TThumbState::Unreadable ? 1 : 0;
    std::printf("pictures: %d (unreadable %d)\n", count, unreadable);
    std::printf("first thumbnail: %.3f s\n", first);
    std::printf("last thumbnail: %.3f s\n", last);
    std::printf("per picture: %.4f s\n", count > 0 ? last / count : 0.0);
    std::printf("longest event-loop stall: %.1f ms\n", stalls.LongestMs());
    return 0;
}
