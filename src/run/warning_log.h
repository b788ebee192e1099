#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status_line.h"

namespace quorcap::run {

// The one warning path: standard error as the run uses it, keeping a copy of
// every "quorcap: " line for the run record. Everything is passed on to `line`
// unchanged.
class WarningLog final : public platform::StatusLine {
public:
    explicit WarningLog(platform::StatusLine& line) : line_(line) {}
    // Main thread only, as the status line they draw on.
    void show(std::string_view utf8_text) override { line_.show(utf8_text); }
    void clear() override { line_.clear(); }
    // Kept and passed on under one lock, as keep_and_say: the record holds the
    // lines in the order standard error gets them.
    void warn(std::string_view text) override {
        {
            const std::lock_guard lock(mutex_);
            warnings_.emplace_back(text);
            line_.warn(text);
        }
        tell_kept();
    }
    // A line said from another thread, as platform::KeepAndSay: kept, and
    // said by `say` before any other line is kept.
    void keep_and_say(std::string_view text, const std::function<void()>& say) {
        {
            const std::lock_guard lock(mutex_);
            warnings_.emplace_back(text);
            say();
        }
        tell_kept();
    }
    // Called after each line is kept, outside the lock, on the thread that
    // said it; an empty function stops it, and returns only once a call still
    // under way on another thread has ended, so that what it reaches may go.
    void on_each_kept(std::function<void()> kept) {
        const std::lock_guard lock(kept_mutex_);
        kept_ = std::move(kept);
    }
    // As printed, without "quorcap: ".
    std::vector<std::string> warnings() const {
        const std::lock_guard lock(mutex_);
        return warnings_;
    }

private:
    // Never called with `mutex_` held: `kept` reads the warnings.
    void tell_kept() {
        const std::lock_guard lock(kept_mutex_);
        if (kept_) kept_();
    }

    platform::StatusLine& line_;
    std::mutex kept_mutex_;  // held while `kept_` is replaced or called
    std::function<void()> kept_;
    mutable std::mutex mutex_;
    std::vector<std::string> warnings_;
};

}  // namespace quorcap::run
