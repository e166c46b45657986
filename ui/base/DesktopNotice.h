#pragma once
// A notice on the desktop (org.freedesktop.Notifications on the session bus) when a write, an
// erase or a verification that took a while ends while the user looks elsewhere, so that nobody
// has to watch the window through a long burn. Without a notification service nothing is shown.

#include "job/BurnJob.h"

#include <QString>

namespace vemor {

// Work shorter than this ends under the user's eyes; it gets no notice.
constexpr double NoticeAfterSeconds = 5.0;

// Whether work that took `seconds` and ended now deserves a notice: long enough, and no window
// of the program is the active one.
bool WorthADesktopNotice(double seconds);

// Sends the notice; returns false when no notification service took it.
bool ShowDesktopNotice(const QString& summary, const QString& body);

// The notice for a burn job's end: success (and the verification), the failure text, or the stop.
void NoticeBurnEnd(const TBurnResult& result);
// The notice for the end of an erase of `seconds`; `failure` is empty when it succeeded.
void NoticeEraseEnd(double seconds, const QString& failure);

} // namespace vemor
