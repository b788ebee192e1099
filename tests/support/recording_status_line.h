#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "events.h"
#include "status_line.h"

namespace quorcap::test {

// Keeps every text shown and every clear, in order ("" stands for a clear).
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
    std::vector<std::string> events;
};

}  // namespace quorcap::test
