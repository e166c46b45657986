#pragma once
// The progress of a write on a terminal: figures formatted the way the write window shows them,
// and a status line that is redrawn in place on a terminal and printed as plain lines elsewhere.
// Header only, so that every command can use it without a change to the build.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <unistd.h>

namespace vemor::cli {

// A byte count as megabytes with thousands separators and two decimals: "1,234.56".
std::string MegaBytes(double bytes);
// Seconds as hours, minutes and seconds: "0:01:05".
std::string ClockTime(std::int64_t seconds);
// Percent of `done` in `total`, 0..100.
int Percent(double done, double total);
// A bar of `width` cells for a percentage: "[#####-----]".
std::string Bar(int percent, int width);

// One status line, safe to use from several threads (events arrive on the writer thread).
class TProgressLine {
public:
    explicit TProgressLine(std::FILE* out);
    bool Terminal() const { return terminal_; }
    // Replaces the status line (on a terminal); elsewhere prints it as a line of its own.
    void Status(const std::string& text);
    // A message of its own on `stream`; the status line is redrawn after it on a terminal.
    void Message(std::FILE* stream, const std::string& text);
    // Ends the status line so that what follows starts on a new line.
    void Finish();

private:
    void ClearLine();
    std::FILE* out_;
    bool terminal_;
    std::mutex lock_;
    std::string shown_;
};

// ---- definitions ----

inline std::string MegaBytes(double bytes) {
    const auto hundredths = static_cast<long long>(std::llround(bytes / 1048576.0 * 100));
    std::string whole = std::to_string(hundredths / 100);
    for (int at = static_cast<int>(whole.size()) - 3; at > 0; at -= 3)
        whole.insert(static_cast<std::size_t>(at), ",");
    char cents[4];
    std::snprintf(cents, sizeof cents, "%02lld", hundredths % 100);
    return whole + "." + cents;
}

inline std::string ClockTime(std::int64_t seconds) {
    if (seconds < 0)
        seconds = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return buf;
}

inline int Percent(double done, double total) {
    if (total <= 0)
        return 0;
    const double p = done * 100 / total;
    return p < 0 ? 0 : p > 100 ? 100 : static_cast<int>(p);
}

inline std::string Bar(int percent, int width) {
    const int filled = percent * width / 100;
    return "[" + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(width - filled), '-') + "]";
}

inline TProgressLine::TProgressLine(std::FILE* out) : out_(out), terminal_(::isatty(::fileno(out)) != 0) {}

inline void TProgressLine::ClearLine() {
    if (terminal_ && !shown_.empty())
        std::fprintf(out_, "\r%*s\r", static_cast<int>(shown_.size()), "");
}

inline void TProgressLine::Status(const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    if (terminal_) {
        ClearLine();
        std::fprintf(out_, "%s", text.c_str());
        shown_ = text;
    } else {
        std::fprintf(out_, "%s\n", text.c_str());
    }
    std::fflush(out_);
}

inline void TProgressLine::Message(std::FILE* stream, const std::string& text) {
    std::lock_guard<std::mutex> g(lock_);
    ClearLine();
    std::fflush(out_);
    std::fprintf(stream, "%s\n", text.c_str());
    std::fflush(stream);
    if (terminal_ && !shown_.empty()) {
        std::fprintf(out_, "%s", shown_.c_str());
        std::fflush(out_);
    }
}

inline void TProgressLine::Finish() {
    std::lock_guard<std::mutex> g(lock_);
    if (terminal_ && !shown_.empty())
        std::fprintf(out_, "\n");
    shown_.clear();
    std::fflush(out_);
}

} // namespace vemor::cli
