#pragma once

#include <string>
#include <string_view>

#include "platform/output_writer.h"

namespace quorcap::platform {

// Standard error as the operator sees it: one self-updating status line, shown
// only on an interactive terminal, and warning lines, written wherever standard
// error goes.
class StatusLine {
public:
    virtual ~StatusLine() = default;
    virtual void show(std::string_view utf8_text) = 0;
    virtual void clear() = 0;
    // ASCII; printed after "quorcap: ".
    virtual void warn(std::string_view text) = 0;
};

// Standard error, through the writer: nothing here waits for the stream (a
// terminal stopped with Ctrl+S). The line is drawn only while this process has
// the terminal's foreground: a background job would draw over the operator's
// typing.
class StderrStatusLine final : public StatusLine {
public:
    explicit StderrStatusLine(OutputWriter& writer) : writer_(writer) {}
    void show(std::string_view utf8_text) override;
    void clear() override;
    void warn(std::string_view text) override;

private:
    bool may_draw();

    OutputWriter& writer_;
    bool shown_ = false;
};

// The erase leaves the cursor at the line's start.
std::string status_frame(std::string_view utf8_text);
std::string status_erase();

}  // namespace quorcap::platform
