#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/status_line.h"

namespace quorcap::run {

// Standard error as the run uses it, keeping a copy of every warning line for
// the run record. Everything is passed on to `line` unchanged. Main thread only.
class WarningLog final : public platform::StatusLine {
public:
    explicit WarningLog(platform::StatusLine& line) : line_(line) {}
    void show(std::string_view utf8_text) override { line_.show(utf8_text); }
    void clear() override { line_.clear(); }
    void warn(std::string_view text) override {
        warnings_.emplace_back(text);
        line_.warn(text);
    }
    // Every warning so far, as printed without "quorcap: ".
    const std::vector<std::string>& warnings() const { return warnings_; }

private:
    platform::StatusLine& line_;
    std::vector<std::string> warnings_;
};

}  // namespace quorcap::run
