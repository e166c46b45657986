#pragma once
// The debug channel of the burners: every line goes to an optional memo and to OnDebugMessage.
// Type 0 marks a failed command or an error, 1 an informational line; the image builder also
// uses 3 (limits) and 4 (invalid paths, import errors).

#include <cstdint>
#include <functional>
#include <string>

namespace vemor {

// Something that shows lines, such as a log view in a window.
class TDebugMemo {
public:
    virtual ~TDebugMemo() = default;
    virtual void AppendLine(const std::string& line) = 0;
};

using TOnDebugMsg = std::function<void(void* sender, const std::string& msg, std::uint8_t type)>;

class TDebugChannel {
public:
    virtual ~TDebugChannel() = default;

    TDebugMemo* DebugWindow = nullptr;
    TOnDebugMsg OnDebugMessage;

    // Called on the thread that produced the line.
    void DebugMessage(const std::string& msg, std::uint8_t type) {
        if (DebugWindow)
            DebugWindow->AppendLine(msg);
        if (OnDebugMessage)
            OnDebugMessage(this, msg, type);
    }
};

} // namespace vemor
