#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "events.h"
#include "platform/status_line.h"

namespace quorcap::test {

// Keeps every text shown and every clear, in order ("" stands for a clear), and
// every warning.
class RecordingStatusLine final : public platform::StatusLine {
public:
    void show(std::string_view utf8_text) override {
        events.emplace_back(utf8_text);
        record("status: " + std::string(utf8_text));
    }
    void clear() override {
        events.emplace_back();
        record("status: clear");
    }
    void warn(std::string_view text) override {
        warnings.emplace_back(text);
        record(warned(text));
    }
    std::vector<std::string> events;
    std::vector<std::string> warnings;  // without the "quorcap: " prefix
};

}  // namespace quorcap::test
