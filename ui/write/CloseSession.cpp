/*
 * Spots a burn refusal that carries the command-line hint for a session left open. When asking the
 * user, it rewrites that hint into the window's own menu command. It runs the close on a worker
 * thread while the main thread turns a local event loop that ignores user input. The worker posts
 * quit through a main-thread relay, and the main thread joins it before reading the result.
 */
#include "ui/write/CloseSession.h"

#include "drive/DrvLib.h"
#include "job/CloseSession.h"
#include "model/MainThread.h"
#include "ui/base/Texts.h"

#include <QApplication>
#include <QEventLoop>
#include <thread>

namespace vemor {

namespace {

// How a refusal of the burn job names the command line's remedy.
constexpr const char* CommandLineHint = "(vemor-cli close-session)";
constexpr const char* WindowHint = "(CD menu, \"Close Session\")";

} // namespace

bool SaysSessionLeftOpen(const std::string& refusal) {
    return refusal.find(CommandLineHint) != std::string::npos;
}

std::string CloseSessionQuestion(const std::string& refusal) {
    std::string text = refusal;
    if (const auto at = text.find(CommandLineHint); at != std::string::npos)
        text.replace(at, std::char_traits<char>::length(CommandLineHint), WindowHint);
    return text + ".\rClose the session now?";
}

bool RunCloseSession(TSCSIDevice& device, QWidget* parent) {
    TCloseSessionResult result;
    {
        // The drive may take minutes to close; the window keeps drawing meanwhile.
        QEventLoop loop;
        TMainThreadRelay relay(&loop);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        std::thread worker([&device, &result, &relay, &loop] {
            result = CloseUnfinishedSession(device);
            relay.Post([&loop] { loop.quit(); });
        });
        // Quit is posted only after result has been assigned, so once exec returns the worker is
        // only finishing, and join waits for it before result is read.
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        worker.join();
        relay.Detach();
        QApplication::restoreOverrideCursor();
    }
    if (!result.Problem.empty())
        ShowPlainMessage(parent, "The session could not be closed: " + result.Problem);
    else if (result.Closed)
        ShowPlainMessage(parent, PaddingText(result) + (result.PaddedBlocks > 0 ? "\r" : "") +
                                     "The open session is closed: the disc takes the next session.");
    else
        ShowPlainMessage(parent, "The disc has no unfinished session: nothing to close.");
    return result.Closed;
}

} // namespace vemor
