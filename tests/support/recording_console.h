/*
 * A console double that keeps each written line in lines and also adds it to the shared event
 * record, prefixed "console: ".
 */
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "events.h"

namespace quorcap::test {

class RecordingConsole final : public platform::Console {
public:
    void write_line(std::string_view gbk_text) override {
        lines.emplace_back(gbk_text);
        record("console: " + std::string(gbk_text));
    }

    std::vector<std::string> lines;
};

}  // namespace quorcap::test
