/*
 * Formats the countdown and time-acquiring texts and feeds them to a status line through
 * ProgressLine. same_second caches the clock kind and whole second last shown, and update clears
 * that cache, so each show method saves the cache and puts it back around its update call.
 */
#include "run/progress.h"

#include <algorithm>
#include <cstdio>

namespace quorcap::run {

std::string format_duration(std::int64_t seconds) {
    // Negative input prints as 00:00:00; hours do not wrap, so 360000 seconds prints 100:00:00.
    seconds = std::max<std::int64_t>(seconds, 0);
    char text[32];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    return text;
}

namespace {

std::int64_t countdown_seconds(std::int64_t ms_left) {
    // Rounds up: 1 ms and 1000 ms both give 1 second, and 1001 ms gives 2, so 00:00:00 shows only
    // once the start is reached.
    return ms_left <= 0 ? 0 : ms_left / 1000 + (ms_left % 1000 != 0 ? 1 : 0);
}

}  // namespace

std::string countdown_text(std::int64_t ms_left) {
    const std::int64_t seconds = countdown_seconds(ms_left);
    return "\xe8\xb7\x9d\xe5\xbc\x80\xe5\xa7\x8b " + format_duration(seconds);  // 距开始
}

std::string acquiring_text(std::int64_t ms_elapsed) {
    return "\xe9\x87\x87\xe9\x9b\x86\xe4\xb8\xad " + format_duration(ms_elapsed / 1000);  // 采集中
}

std::string stdout_failure_text(const std::string& reason) {
    return "cannot write standard output (" + reason +
           "); later messages are lost: free space where it goes or send it elsewhere";
}

void ProgressLine::update(const std::string& text) {
    shown_clock_ = Clock::none;
    if (text == shown_) return;
    shown_ = text;
    line_.show(text);
}

bool ProgressLine::same_second(Clock clock, std::int64_t seconds) {
    if (shown_clock_ == clock && shown_seconds_ == seconds) return true;
    shown_clock_ = clock;
    shown_seconds_ = seconds;
    return false;
}

void ProgressLine::show_countdown(std::int64_t ms_left) {
    if (same_second(Clock::countdown, countdown_seconds(ms_left))) return;
    // update resets shown_clock_ to none; putting it back stops the next call within the same
    // second from formatting again.
    const Clock kept = shown_clock_;
    update(countdown_text(ms_left));
    shown_clock_ = kept;
}

void ProgressLine::show_acquiring(std::int64_t ms_elapsed) {
    if (same_second(Clock::acquiring, ms_elapsed / 1000)) return;
    const Clock kept = shown_clock_;
    update(acquiring_text(ms_elapsed));
    shown_clock_ = kept;
}

void ProgressLine::warn(std::string_view text) {
    // With shown_ emptied, the next update draws its text even when that text is unchanged.
    shown_.clear();
    shown_clock_ = Clock::none;
    line_.warn(text);
}

void ProgressLine::clear() {
    shown_clock_ = Clock::none;
    // Nothing shown: nothing to erase.
    if (shown_.empty()) return;
    shown_.clear();
    line_.clear();
}

}  // namespace quorcap::run
