#pragma once

#include <string_view>

#include "platform/output_writer.h"

namespace quorcap::platform {

// Where the run's messages go. Texts are GBK bytes.
class Console {
public:
    virtual ~Console() = default;
    virtual void write_line(std::string_view gbk_text) = 0;
};

// Never waits for the stream. Redirected, the GBK bytes go unchanged; a
// terminal is shown the text in its own encoding.
class StdoutConsole final : public Console {
public:
    explicit StdoutConsole(OutputWriter& writer) : writer_(writer) {}
    void write_line(std::string_view gbk_text) override;

private:
    OutputWriter& writer_;
};

}  // namespace quorcap::platform
