#pragma once
// "Close Session": closes the session an interrupted burn left open, so that the disc takes the
// next one, and says how it went.

#include <string>

class QWidget;

namespace vemor {

class TSCSIDevice;

// Closes the open session of the disc in `device`'s drive on a worker thread while the window
// waits without taking input, then shows the outcome in a message. True when a session was closed.
bool RunCloseSession(TSCSIDevice& device, QWidget* parent);

// Whether a burn's refusal says the disc's last session was left open.
bool SaysSessionLeftOpen(const std::string& refusal);
// The refusal as the window shows it: the window's own command named instead of the command line's,
// and the question whether to close the session now.
std::string CloseSessionQuestion(const std::string& refusal);

} // namespace vemor
