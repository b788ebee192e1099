#pragma once

#include <string>
#include <string_view>

namespace quorcap::platform {

// Standard error as the operator sees it: one self-updating status line, shown
// only on an interactive terminal, and warning lines, written wherever standard
// error goes.
class StatusLine {
public:
    virtual ~StatusLine() = default;
    // Replaces the line's text (UTF-8).
    virtual void show(std::string_view utf8_text) = 0;
    // Removes the line, so that the next message starts on a clean line.
    virtual void clear() = 0;
    // One warning line, "quorcap: " and the text (ASCII), on standard error.
    virtual void warn(std::string_view text) = 0;
};

// Standard error. On a terminal the status line and warnings never block the
// run's poll loops (a terminal stopped with Ctrl+S): a frame that cannot be
// written now is skipped, a warning waits for the next chance, at the latest
// the end of the run.
class StderrStatusLine final : public StatusLine {
public:
    StderrStatusLine();
    ~StderrStatusLine() override;
    StderrStatusLine(const StderrStatusLine&) = delete;
    StderrStatusLine& operator=(const StderrStatusLine&) = delete;
    void show(std::string_view utf8_text) override;
    void clear() override;
    void warn(std::string_view text) override;

private:
    bool interactive_ = false;
    bool shown_ = false;
    int terminal_ = -1;      // POSIX: a non-blocking descriptor of the terminal, its own
    std::string pending_;   // warning text not written yet
};

}  // namespace quorcap::platform
