#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"
#include "events.h"

namespace quorcap::test {

class RecordingConsole final : public platform::Console {
public:
    void write_line(std::string_view gbk_text) override { record("console: " + std::string(gbk_text)); }
};

}  // namespace quorcap::test
