#pragma once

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
    void warn(std::string_view text) override {
        keep(text);
        line_.warn(text);
    }
    // A line that the output writer or the interrupt handling prints from a
    // thread of its own, where it keeps its place among their texts: `text`
    // as it is to be printed after "quorcap: ", kept here and handed back.
    std::string said_aside(std::string_view text) {
        keep(text);
        return std::string(text);
    }
    // As printed, without "quorcap: ".
    std::vector<std::string> warnings() const {
        const std::lock_guard lock(mutex_);
        return warnings_;
    }

private:
    void keep(std::string_view text) {
        const std::lock_guard lock(mutex_);
        warnings_.emplace_back(text);
    }

    platform::StatusLine& line_;
    mutable std::mutex mutex_;
    std::vector<std::string> warnings_;
};

}  // namespace quorcap::run
