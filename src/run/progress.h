#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/status_line.h"

namespace quorcap::run {

// H:MM:SS-style duration: at least two hour digits, more when needed.
std::string format_duration(std::int64_t seconds);

// "距开始 01:02:03": time left to the start, whole seconds rounded up (UTF-8).
std::string countdown_text(std::int64_t ms_left);
// "采集中 00:00:12": time since acquisition began, whole seconds (UTF-8).
std::string acquiring_text(std::int64_t ms_elapsed);

// Said once on standard error when standard output fails for `reason` (a
// full disk): the run goes on, its later messages are lost.
std::string stdout_failure_text(const std::string& reason);

// Feeds the status line from the poll loops; the line is rewritten only when
// its text changes, so at most once a second.
class ProgressLine {
public:
    explicit ProgressLine(platform::StatusLine& line) : line_(line) {}
    void update(const std::string& text);
    // The countdown and the time acquiring, formatted only when their whole
    // second changes: the start wait polls ten times a second.
    void show_countdown(std::int64_t ms_left);
    void show_acquiring(std::int64_t ms_elapsed);
    void clear();
    // A warning line on standard error; the status line is drawn again after it.
    void warn(std::string_view text);

private:
    enum class Clock { none, countdown, acquiring };
    bool same_second(Clock clock, std::int64_t seconds);

    platform::StatusLine& line_;
    std::string shown_;
    Clock shown_clock_ = Clock::none;
    std::int64_t shown_seconds_ = 0;
};

}  // namespace quorcap::run
