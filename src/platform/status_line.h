#pragma once

#include <string_view>

namespace quorcap::platform {

// One self-updating line for an operator watching the run.
class StatusLine {
public:
    virtual ~StatusLine() = default;
    // Replaces the line's text (UTF-8).
    virtual void show(std::string_view utf8_text) = 0;
    // Removes the line, so that the next message starts on a clean line.
    virtual void clear() = 0;
};

// Standard error, when it is an interactive terminal; otherwise it writes nothing.
class StderrStatusLine final : public StatusLine {
public:
    StderrStatusLine();
    void show(std::string_view utf8_text) override;
    void clear() override;

private:
    bool interactive_ = false;
    bool shown_ = false;
};

}  // namespace quorcap::platform
