#pragma once
// Keeps the computer from sleeping while a disc is written, erased or read back: a laptop that
// suspends in the middle of a write leaves a spoiled disc. The lock is systemd-logind's inhibitor
// ("sleep:idle"), held for as long as the object lives and released when it goes, however the
// work ended. Where there is no logind (a container, another init), nothing is held and Problem()
// says why; the work goes on.

#include <string>

namespace vemor {

class TKeepAwake {
public:
    // Asks logind at once; `why` is what the desktop shows as the reason.
    explicit TKeepAwake(const std::string& why = "Writing a disc");
    ~TKeepAwake();
    TKeepAwake(const TKeepAwake&) = delete;
    TKeepAwake& operator=(const TKeepAwake&) = delete;

    bool Held() const { return fd_ >= 0; }
    // Why nothing is held, for the one line a user sees; empty while the lock is held.
    const std::string& Problem() const { return problem_; }
    // The line to show when the lock could not be taken.
    std::string Warning() const;

private:
    int fd_ = -1;
    std::string problem_;
};

} // namespace vemor
