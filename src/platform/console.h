#pragma once

#include <string_view>

namespace quorcap::platform {

// Where the run's messages go. Texts are GBK bytes.
class Console {
public:
    virtual ~Console() = default;
    // One line: the text, a newline, a flush.
    virtual void write_line(std::string_view gbk_text) = 0;
};

// Standard output. Redirected, it receives the GBK bytes unchanged; a terminal
// is shown the same text readable in its own encoding.
class StdoutConsole final : public Console {
public:
    void write_line(std::string_view gbk_text) override;
};

}  // namespace quorcap::platform
