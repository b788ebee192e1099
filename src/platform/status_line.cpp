/*
 * Draws the status line through the output writer, so nothing here waits on standard error.
 * may_draw gates every draw, and shown_ records whether a line is on screen so clear erases only
 * then.
 */
#include "platform/status_line.h"

namespace quorcap::platform {

bool StderrStatusLine::may_draw() {
    const OutputStream& err = writer_.stream(Stream::err);
    if (!err.terminal) return false;
    // When in_foreground is unset, the terminal check alone decides.
    if (err.in_foreground && !err.in_foreground()) {
        // The shell has taken the terminal back and moved on from our line.
        shown_ = false;
        return false;
    }
    return true;
}

void StderrStatusLine::show(std::string_view utf8_text) {
    if (!may_draw()) return;
    writer_.post_frame(Stream::err, status_frame(utf8_text));
    shown_ = true;
}

void StderrStatusLine::clear() {
    if (!shown_ || !may_draw()) return;
    writer_.post(Stream::err, status_erase());
    shown_ = false;
}

void StderrStatusLine::warn(std::string_view text) {
    // The drawn line is erased first, so the warning starts at the line's beginning.
    clear();
    std::string line("quorcap: ");
    line.append(text).push_back('\n');
    writer_.post(Stream::err, std::move(line));
}

}  // namespace quorcap::platform
