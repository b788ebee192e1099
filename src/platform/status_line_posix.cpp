/*
 * Draws the status line with blocking writes to standard error, only when it is a terminal. Each
 * text is redrawn in place with a carriage return and erase-to-end-of-line, and shown_ lets clear
 * skip when nothing is drawn.
 */
#include <unistd.h>

#include <string>

#include "status_line.h"
#include "terminal_text_posix.h"

namespace quorcap::platform {
namespace {

void write_stderr(const std::string& text) {
    const char* data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t n = write(STDERR_FILENO, data, left);
        // An error or a zero-byte write drops the rest of the text without trying again.
        if (n <= 0) return;
        data += n;
        left -= static_cast<std::size_t>(n);
    }
}

}  // namespace

StderrStatusLine::StderrStatusLine() : interactive_(isatty(STDERR_FILENO) == 1) {}

void StderrStatusLine::show(std::string_view utf8_text) {
    if (!interactive_) return;
    std::string text = to_terminal_charset(utf8_text, "UTF-8");
    // An empty conversion means it failed, and the raw UTF-8 bytes are written instead.
    if (text.empty()) text.assign(utf8_text);
    // Carriage return, the text, then erase what an older, longer text left.
    write_stderr("\r" + text + "\x1b[K");
    shown_ = true;
}

void StderrStatusLine::clear() {
    if (!interactive_ || !shown_) return;
    write_stderr("\r\x1b[K");
    shown_ = false;
}

}  // namespace quorcap::platform
